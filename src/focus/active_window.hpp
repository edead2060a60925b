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

// Changes to what the query reads, heard without asking the server: a
// connection of its own hears the root's active window and client list
// change, and the title and process of the window last found in front. A
// count that grows with every change heard (and when the display changed);
// none when nothing can be heard, and then every reading must ask. A
// reading that took the count before it asked stands while the count stays.
// Never waits for the server: the connection is opened by the first
// x11_watch_active_window(), and none is told until then.
std::optional<std::uint64_t> x11_active_window_changes();
// The window a reading found in front: its changes are heard from now on
// (the count grows once, so the next reading, made while it is heard, asks).
// 0, nothing in front: the watch opens on the root alone, and a window
// watched before stays watched.
void x11_watch_active_window(std::uint32_t window);

}  // namespace orvel::focus
