#include "commands/hotkey_cmds.hpp"

#include "hotkey/desktop.hpp"
#include "hotkey/edges.hpp"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;

Answer ui_hold_edge(Invocation& call) {
    ORVEL_ARG(down, call.args().required<bool>("down"));
    hotkey::focused_window_hold_edge(down);
    return Reply::null();
}

Answer get_desktop_environment(Invocation&) {
    return Reply::value(ipc::json(hotkey::detect_desktop_environment()));
}

}  // namespace orvel::commands
