#pragma once
// Panel service commands as the tests write them down.
#include <string>

#include "panel_bus/command.hpp"

namespace orvel::test {

// "SetOption(sounds,false)", "ToggleRecording", ...
std::string describe(const panel_bus::PanelCommand& command);

}  // namespace orvel::test
