/*
 * Holds the process-wide pause flag as an atomic, false at start.
 */
#include "hotkey/paused.hpp"

namespace orvel::hotkey {

std::atomic<bool>& hotkeys_paused() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace orvel::hotkey
