#pragma once
// The setup sequence: run once on the GUI thread when the shell is ready,
// before any other event. Creates and registers the application state,
// brings the main window into its start-up state and starts every service,
// thread and background task in a fixed order. Only creating the state,
// showing or focusing the main window and building the tray can fail it.
#include "app_state/app_state.hpp"
#include "common/error.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::shell {
class Shell;
}

namespace orvel::app {

// `desktop` is the session detected once at start-up.
Result<void> run_setup(shell::Shell& shell, const platform::DesktopSession& desktop,
                       app_state::AppStateParts parts = {});

}  // namespace orvel::app
