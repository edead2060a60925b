#pragma once
// The X11 active-window query: which window the window manager reports as
// active, with its title, process id and executable, and the foreground
// application pair built from it. Each call opens its own connection to the
// display named by DISPLAY, so it never depends on a connection opened for
// another display earlier in the process. Blocking (a few round trips).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvel::focus {

struct ActiveWindow {
    std::string window_id;  // the window id as text (decimal)
    std::string title;
    std::uint32_t pid = 0;  // 0 when the window has no _NET_WM_PID
    std::string exe_path;   // empty when unknown
};

// None when there is no display, no _NET_ACTIVE_WINDOW or it names no window.
std::optional<ActiveWindow> query_active_window();

// (process name, window title) of the active window: the process table's
// name of its pid, else the executable's file name, else empty. None when the
// active-window query fails.
using ForegroundPair = std::pair<std::string, std::string>;
std::optional<ForegroundPair> get_foreground_app();

// This program's own process, by name (the identity neighbour services).
bool is_orvel_process(std::string_view name);

// The live pair unless it is absent or this program; else the remembered one.
std::optional<ForegroundPair> resolve_external_foreground_app(std::optional<ForegroundPair> live,
                                                              std::optional<ForegroundPair> cached);
// The live pair when its name is not blank and not this program.
std::optional<ForegroundPair> auto_activate_tick_from_live_foreground(
    std::optional<ForegroundPair> live);

}  // namespace orvel::focus
