/*
 * Answers the window's calls about the hold hotkey and the session. Each runs to its reply without
 * suspending, and the two that need the desktop look it up through the app handle and pass a
 * failed lookup on as error text.
 */
#include "commands/hotkey_cmds.hpp"

#include "commands/settings_services.hpp"
#include "hotkey/edges.hpp"
#include "hotkey/parse.hpp"
#include "hotkey/x11_grab_probe.hpp"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;

Answer ui_hold_edge(Invocation& call) {
    ORVEL_ARG(down, call.args().required<bool>("down"));
    hotkey::focused_window_hold_edge(down);
    return Reply::null();
}

Answer get_desktop_environment(Invocation& call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) return std::unexpected(desktop.error().message());
    return Reply::value(ipc::json(desktop->desktop));
}

Answer check_hotkey_conflict(Invocation& call) {
    ORVEL_ARG(text, call.args().required<std::string>("hotkey"));
    auto parsed = hotkey::parse_hotkey(text);
    // Text that does not parse gives null, the same reply as a probe that cannot tell, so a
    // half-typed combination is no error.
    if (!parsed) return Reply::null();
    auto desktop = desktop_of(call.app);
    if (!desktop) return std::unexpected(desktop.error().message());
    const auto taken = hotkey::x11_hotkey_grabbed_elsewhere(*parsed, *desktop);
    return taken ? Reply::value(ipc::json(*taken)) : Reply::null();
}

}  // namespace orvel::commands
