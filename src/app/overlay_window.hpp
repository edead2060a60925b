#pragma once
// The overlay window on GTK: its creation (transparent, undecorated, above
// other windows, out of the task bar and pager, never taking the focus) and
// the window operations the overlay uses, each run on the GTK thread.
#include <memory>

#include "common/error.hpp"
#include "overlay_model/window_port.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::shell {
class Shell;
struct WindowConfig;
}  // namespace orvel::shell

namespace orvel::app {

// The configuration of the window labelled "overlay", showing overlay.html.
shell::WindowConfig overlay_window_config();

// Creates the overlay window, hidden. Runs on the GTK thread.
Result<void> create_overlay_window(shell::Shell& shell);

// The overlay's port onto the window labelled "overlay" of this shell; the
// window may come and go, every call looks it up afresh. In a Wayland
// session the X pointer is no guide even for an XWayland window (XWayland
// does not see the pointer over native windows), so clicks pass by the
// window's input region there.
std::shared_ptr<overlay::WindowPort> make_overlay_window_port(
    shell::Shell& shell, const platform::DesktopSession& session);

// Shows the main window at its minimum size and focuses it (any thread).
void focus_main_window(shell::Shell& shell);

}  // namespace orvel::app
