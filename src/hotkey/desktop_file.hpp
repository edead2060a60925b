#pragma once
// The application id under which the desktop portal and GNOME know this
// program: a desktop entry whose Exec line starts this very executable. The
// program writes a hidden entry named after its fixed id when none is current.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::hotkey {

inline constexpr std::string_view kPortalTarget = "orvel_voice::hotkey_portal";
inline constexpr std::string_view kAppId = "com.orvel.voice";
inline constexpr std::string_view kProgramName = "orvel-voice";

// The six lines of the hidden entry for an Exec value.
std::string dotted_desktop_entry(std::string_view exec_value);

// Writes ~/.local/share/applications/com.orvel.voice.desktop unless it is
// there and its Exec program still runs. Failures are logged only.
void ensure_dotted_desktop_file();

// The id of the first desktop entry (user folder, /usr/share, /usr/local/share)
// whose Exec program is this executable (or its AppImage); none without one.
std::optional<std::string> portal_app_id();

// (file name, Exec token) pairs of one folder.
using DesktopEntryPairs = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> portal_app_id_from_entries(const DesktopEntryPairs& entries,
                                                      std::string_view exe_name);

// The Exec value: "orvel-voice" when that name is on PATH, else the AppImage's
// or the executable's path, quoted where the Desktop Entry rules need it and
// with '%' doubled. None when the path holds a control character, which no
// Exec line can carry safely.
std::optional<std::string> dotted_launcher_exec(
    bool on_path, const std::optional<std::filesystem::path>& appimage,
    const std::filesystem::path& exe);

// The program token of the first usable Exec= line ("%%" read as '%').
std::optional<std::string> desktop_exec_token(std::string_view content);

// The token names an existing executable file: an absolute path, or a bare
// name found on `path_env`; relative paths with '/' never run.
bool desktop_exec_runs(std::string_view token, std::optional<std::string_view> path_env);

}  // namespace orvel::hotkey
