/*
 * Keeps the process-wide panel flags behind accessor functions, each local atomic starting out
 * false and shared by its callers.
 */
#include "panel_bus/flags.hpp"

#include "hotkey/registry.hpp"

namespace orvel::panel_bus {

std::atomic<bool>& applet_connected_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}
std::atomic<bool>& applet_reports_review_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}
std::atomic<bool>& applet_review_visible_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}
std::atomic<bool>& applet_update_pending_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}
std::atomic<bool>& applet_menu_ready_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}
// Passes on a reference to the hotkey module's atomic, so both accessors read and write the same
// flag.
std::atomic<bool>& shell_modifier_watch_flag() {
    return hotkey::shell_modifier_watch();
}

}  // namespace orvel::panel_bus
