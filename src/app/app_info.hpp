#pragma once
// An application's display name and icon from a process name or an
// executable path, found in the desktop entries of the standard application
// folders; without an entry, a readable name made from the process name.
// Nothing here fails or logs: what cannot be found is absent. Reads every
// entry of three folders: callers cache the result.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::app::app_info {

struct AppInfo {
    std::string process_name;
    std::string display_name;
    std::optional<std::vector<std::uint8_t>> icon_png;
};

// Icons larger than this, and anything that is not a regular file, are not read.
inline constexpr std::uintmax_t kMaxIconBytes = 4 * 1024 * 1024;

std::optional<AppInfo> resolve(std::string_view input);

std::vector<std::filesystem::path> desktop_dirs();
std::optional<std::filesystem::path> find_desktop_for_exe(const std::filesystem::path& exe);
std::optional<std::string> resolve_display_name(const std::filesystem::path& exe);
std::optional<std::vector<std::uint8_t>> resolve_icon(const std::filesystem::path& exe);

// The bytes of a regular file within the size cap.
std::optional<std::vector<std::uint8_t>> read_icon_file(const std::filesystem::path& path);

}  // namespace orvel::app::app_info
