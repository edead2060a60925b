#pragma once
// The program's neighbours of the voice-command actions: the desktop URL
// opener, the clipboard owner, the key injector, the overlay (status line
// and command notch), the panel applets, notifications and window events.
#include <memory>

#include "voice/command_ports.hpp"
#include "voice/executor.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::app {

std::shared_ptr<voice::CommandPorts> make_voice_command_ports(
    std::shared_ptr<app_state::AppState> state);

// The service roots the commands reach: the state's language-model
// endpoints, the web context services' own hosts.
voice::CommandServices voice_command_services(const app_state::AppState& state);

}  // namespace orvel::app
