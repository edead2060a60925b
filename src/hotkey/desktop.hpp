#pragma once
// The COSMIC start-up fix that lets X11 clients see key combinations typed in Wayland
// windows, so hold-to-dictate works there too.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_session.hpp"

namespace orvel::hotkey {

inline constexpr std::string_view kPlatformHotkeyTarget = "orvel_voice::platform_hotkey";

// $XDG_CONFIG_HOME when set and not blank, else $HOME/.config.
std::optional<std::filesystem::path> config_home();

// The content written when the setting file has nothing worth keeping.
inline constexpr std::string_view kCosmicEavesdroppingDefault =
    "(\n    keyboard: Combinations,\n    pointer: false,\n)\n";

// The setting text with its keyboard field set to Combinations, every other
// byte kept; none when the keyboard already is Combinations or All. A text
// with no recognisable record is replaced by the default content.
std::optional<std::string> cosmic_eavesdropping_with_keyboard(std::string_view current);

// On COSMIC: makes the compositor's xwayland_eavesdropping keyboard setting
// Combinations (or keeps All). True only when it wrote the file now.
bool ensure_cosmic_xwayland_eavesdropping(const platform::DesktopSession& session);

// The roads the global hotkeys take on a session: the X server's RECORD
// extension where an X display is reachable (XWayland too), the desktop
// portal's GlobalShortcuts (asked on every session; absent where there is
// none), and on GNOME the shortcut list written for the portal so its confirm
// window need not appear.
struct HotkeyRoads {
    bool x11_record = false;
    bool portal = true;
    bool gnome_shortcuts = false;
    bool operator==(const HotkeyRoads&) const = default;
};
HotkeyRoads hotkey_roads_for(const platform::DesktopSession& session);
// The roads for the session the program started in, logged once.
HotkeyRoads make_hotkey_backend(const platform::DesktopSession& session);

}  // namespace orvel::hotkey
