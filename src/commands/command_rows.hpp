#pragma once
// The program's command surface: one row per command name, with how it runs
// and its body. Each area adds its rows here, next to its header; the window
// bridge (ipc/dispatcher) looks names up in the table built from them.
#include <vector>

#include "ipc/dispatcher.hpp"

namespace orvel::commands {

std::vector<ipc::CommandSpec> command_rows();
// The table of command_rows(), built on first use.
const ipc::CommandTable& program_commands();
// dispatch_with(program_commands(), call): false when no row has the name.
bool dispatch_command(ipc::IpcCall& call);

}  // namespace orvel::commands
