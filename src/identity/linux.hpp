#pragma once
// Open windows and running applications for the settings window's pickers,
// and whether the program can see the focused application at all.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/desktop_session.hpp"

struct _XDisplay;

namespace orvel::identity {

struct WaylandToplevelSnap {
    std::string id;  // "a:N" for applet reports, "c:N" / "f:N" from the watcher
    std::string app_id;
    std::string title;
    bool activated = false;
};

struct IdentityWindowRow {
    std::string title;
    std::string window_id;
    std::string process_name;
    std::vector<std::string> identity_keys;
    std::uint32_t pid = 0;
    bool not_active = true;
};

struct LinuxIdentityStatus {
    bool identity_available = false;
    bool wayland = false;
    std::string message;
    // {"identity_available":…,"wayland":…,"message":…} in this key order.
    std::string to_json() const;
};

inline constexpr const char* kWaylandIdentityUnavailableMessage =
    "On this Wayland session, Orvel cannot see which app is focused, so auto-activate holds the "
    "current profile. The open-windows list is empty. Browse all still saves a Linux rule that "
    "will fire when identity is available.";

namespace linux {

void store_applet_toplevels(const std::vector<std::string>& app_ids,
                            const std::vector<std::string>& titles);
void clear_applet_toplevels();
std::vector<WaylandToplevelSnap> applet_toplevel_snaps();

std::string process_name_from_app_id(const std::string& app_id);
std::vector<std::string> wayland_running_app_stems();
std::vector<IdentityWindowRow> collect_open_windows_wayland();
// Error "X11 display unavailable" without the shared display connection.
Result<std::vector<IdentityWindowRow>> collect_open_windows_x11(std::uint32_t own_pid);
// Window ids stored in a WINDOW property of `window`; empty on any failure.
std::vector<unsigned long> x11_get_window_list(_XDisplay* display, unsigned long window,
                                               unsigned long atom);
// Whether the window names are available in `session`: always under X11;
// under Wayland once the toplevel watcher runs.
LinuxIdentityStatus status(const platform::DesktopSession& session);

}  // namespace linux

// (process name, title) of the focused Wayland window.
std::optional<std::pair<std::string, std::string>> wayland_identity_foreground();

}  // namespace orvel::identity
