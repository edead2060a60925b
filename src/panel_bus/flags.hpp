#pragma once
// Applet presence as the rest of the program reads it, lock-free. The
// menu-ready flag lives with the tray and the modifier-watch flag with the
// global hotkeys, their main readers; these are the panel service's own.
#include <atomic>

namespace orvel::panel_bus {

std::atomic<bool>& applet_connected_flag();       // at least one applet is connected
std::atomic<bool>& applet_reports_review_flag();  // an applet reports whether it shows the review
std::atomic<bool>& applet_review_visible_flag();  // an applet's menu shows the open answer
std::atomic<bool>& applet_update_pending_flag();  // an applet runs stale code
std::atomic<bool>& applet_menu_ready_flag();      // an applet confirmed its menu: the tray hides
std::atomic<bool>& shell_modifier_watch_flag();   // the hotkeys' SHELL_MODIFIER_WATCH

}  // namespace orvel::panel_bus
