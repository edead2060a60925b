#pragma once
// Runs an applet's command in the main program without waiting for it:
// most become a detached task, window work goes to the GUI thread, and the
// presence and chord-edge commands act at once.
#include "panel_bus/command.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app {

void handle_panel_command(ipc::AppHandle& app, panel_bus::PanelCommand command);

}  // namespace orvel::app
