#pragma once
// The "orvel" URL scheme on the desktop: the per-user handler entry
// "<executable>-handler.desktop" that claims x-scheme-handler/orvel, given the
// program's name and icon and hidden once the program is gone (TryExec), the
// refreshed desktop database and the handler made the scheme's default. A
// packaged entry that claims the scheme is left to show alone. Runs on the blocking pool: the
// two desktop programs are started with an argument vector and a time-out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app::linux_protocol {

inline constexpr std::string_view kTarget = "orvel_voice::linux_protocol";
inline constexpr std::string_view kSchemeMime = "x-scheme-handler/orvel";

std::string decorate_handler_desktop(std::string_view entry, std::string_view name,
                                     std::string_view icon);
bool desktop_advertises_orvel_scheme(std::string_view entry);
std::string strip_mimetype_from_desktop(std::string_view entry);

// Whether a per-user "Orvel.desktop" is the copy of the packaged entry that
// earlier versions wrote (that entry without its MIME types).
bool is_own_packaged_copy(std::string_view copy, std::string_view packaged);

// XDG_DATA_HOME (else ~/.local/share) joined with "applications".
std::optional<std::filesystem::path> applications_folder();

// Writes the handler entry for `executable` (the deep-link receiver's
// registration of the scheme).
Result<void> register_scheme_handler(const std::filesystem::path& executable,
                                     const std::filesystem::path& applications);

struct PolishPaths {
    std::filesystem::path executable;
    std::filesystem::path applications;
    std::filesystem::path packaged_entry = "/usr/share/applications/Orvel.desktop";
};

// The polish on the calling thread; never fails (logs instead).
void polish_with(const PolishPaths& paths);

// Registration, then polish, on the blocking pool; returns at once.
void register_and_polish(ipc::AppHandle& app);

}  // namespace orvel::app::linux_protocol
