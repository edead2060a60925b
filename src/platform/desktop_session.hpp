#pragma once
// The desktop session the program runs in, read from the environment in one
// place: which desktop (XDG_CURRENT_DESKTOP, else DESKTOP_SESSION), whether
// the session is Wayland (XDG_SESSION_TYPE, else WAYLAND_DISPLAY) and whether
// an X display is set (DISPLAY). Every capability decides its road from this
// value; nothing else reads these variables.
#include <optional>
#include <string>
#include <string_view>

namespace orvel::platform {

struct DesktopSession {
    // One of "gnome", "kde", "cosmic", "xfce", "mate", "cinnamon", "lxqt",
    // "sway", "hyprland", "linux".
    std::string desktop = "linux";
    bool wayland = false;
    // WAYLAND_DISPLAY is set, even empty (a Wayland socket may be reachable,
    // even in an X11 session).
    bool wayland_display = false;
    // DISPLAY is set and not blank.
    bool x11_display = false;
    // The variables as read (valid UTF-8 only), for reports and desktop-entry
    // filtering.
    std::optional<std::string> session_type;
    std::optional<std::string> current_desktop;
    std::optional<std::string> desktop_session;
    bool operator==(const DesktopSession&) const = default;
};

// Reads the environment now.
DesktopSession detect_desktop_session();

// One desktop text ("ubuntu:GNOME", "X-Cinnamon") to a desktop name.
std::string_view parse_xdg_current_desktop(std::string_view text);
// XDG_SESSION_TYPE decides when it says "wayland" or "x11"; else a non-blank
// WAYLAND_DISPLAY means Wayland.
bool session_is_wayland(std::optional<std::string_view> session_type,
                        std::optional<std::string_view> wayland_display);
// An environment variable as text; none when unset or not valid UTF-8.
std::optional<std::string> env_var(const char* name);

// "desktop=gnome wayland=yes x11_display=no session_type=wayland", for the
// start-up log.
std::string describe(const DesktopSession& session);

}  // namespace orvel::platform
