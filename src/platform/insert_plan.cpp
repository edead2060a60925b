/*
 * Maps a desktop name and the Wayland flag to one insertion plan, and a plan to its printable
 * name. The names are compared exactly, so they must be the lower-case ones that DesktopSession
 * carries.
 */
#include "platform/insert_plan.hpp"

namespace orvel::platform {

std::string_view to_string(LinuxInsertPlan plan) {
    switch (plan) {
        case LinuxInsertPlan::X11Xtest: return "X11Xtest";
        case LinuxInsertPlan::WaylandVirtualKeyboard: return "WaylandVirtualKeyboard";
        case LinuxInsertPlan::WaylandLibei: return "WaylandLibei";
        case LinuxInsertPlan::WaylandUnsupported: return "WaylandUnsupported";
    }
    // Reached only by a value outside the enumerators.
    return "WaylandUnsupported";
}

LinuxInsertPlan plan_linux_insert(std::string_view desktop, bool wayland) {
    // Without Wayland the desktop name plays no part.
    if (!wayland) return LinuxInsertPlan::X11Xtest;
    if (desktop == "gnome" || desktop == "kde") return LinuxInsertPlan::WaylandLibei;
    if (desktop == "cosmic") return LinuxInsertPlan::WaylandVirtualKeyboard;
    if (desktop == "xfce" || desktop == "mate" || desktop == "cinnamon")
        return LinuxInsertPlan::X11Xtest;
    // On Wayland, "sway", "hyprland", "lxqt" and the general "linux" end here.
    return LinuxInsertPlan::WaylandUnsupported;
}

LinuxInsertPlan plan_linux_insert(const platform::DesktopSession& session) {
    return plan_linux_insert(session.desktop, session.wayland);
}

}  // namespace orvel::platform
