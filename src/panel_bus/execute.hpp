#pragma once
// Runs an applet's command in the main program without waiting for it:
// most become a detached task, window work goes to the GUI thread, and the
// presence and chord-edge commands act at once.
#include "panel_bus/command.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::panel_bus {

void handle_panel_command(ipc::AppHandle& app, PanelCommand command);

}  // namespace orvel::panel_bus
