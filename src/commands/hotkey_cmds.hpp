#pragma once
// Hotkey commands of the web interface: the hold hotkey as the program's own
// focused window sees it, and the desktop the session runs.
#include "ipc/dispatcher.hpp"

namespace orvel::commands {

// ui_hold_edge {down: bool}: the window reports a press (true) or release.
ipc::Answer ui_hold_edge(ipc::Invocation& call);
// get_desktop_environment: "gnome", "kde", "cosmic", …, or "linux".
ipc::Answer get_desktop_environment(ipc::Invocation& call);
// check_hotkey_conflict {hotkey: text}: true when another X11 program holds
// the combination, false when it is free, null when that cannot be told.
ipc::Answer check_hotkey_conflict(ipc::Invocation& call);

}  // namespace orvel::commands
