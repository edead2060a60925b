#pragma once
// HOTKEYS_PAUSED: while set, global hotkeys do not start dictations (the
// settings window sets it while the user records a new shortcut).
#include <atomic>

namespace orvel::hotkey {

std::atomic<bool>& hotkeys_paused();

}  // namespace orvel::hotkey
