#pragma once
// The active-window query: which window the desktop reports as active, with
// its title, process id and executable. The X11 form keeps its own
// connection to the display named by DISPLAY between calls, made again when
// DISPLAY names another display or the server went away, so it never
// depends on a connection opened for another display earlier in the
// process. Blocking (a few round trips). The foreground application built
// from it lives with the privacy rules (focus/foreground.hpp).
#include <cstdint>
#include <optional>
#include <string>

namespace orvel::focus {

struct ActiveWindow {
    std::string window_id;  // the window id as text (decimal)
    std::string title;
    std::uint32_t pid = 0;  // 0 when the window has no _NET_WM_PID
    std::string exe_path;   // empty when unknown
};

// The desktop's query (the EWMH one below). None when it cannot tell which
// window is in front.
std::optional<ActiveWindow> query_active_window();

// None when there is no display, no _NET_ACTIVE_WINDOW or it names no window.
std::optional<ActiveWindow> query_active_window_x11();

}  // namespace orvel::focus
