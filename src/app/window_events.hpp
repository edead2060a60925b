#pragma once
// The window-event handler: closing the main window hides it to the tray
// (explained once per process by a notification), resizes and scale changes
// go to the main-window sizing.
#include <string_view>

namespace orvel::shell {
class Shell;
}

namespace orvel::app {

inline constexpr std::string_view kCloseToTrayNotice =
    "Closing the window keeps Orvel in the system tray (near the clock). Open Orvel from the "
    "icon menu to reopen, or Quit Orvel to exit completely.";

// Connects the handler to every window the shell has now. GUI thread.
void install_window_event_handler(shell::Shell& shell);

// The main window's close request: notice once, hide, keep running.
void on_main_close_requested(shell::Shell& shell);

}  // namespace orvel::app
