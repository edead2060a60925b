#include "injection/linux_plan.hpp"

#include "log/log.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::injection {
namespace {
constexpr std::string_view kLinuxPlanLog = "orvel_voice::injection";
}  // namespace

std::string_view to_string(LinuxInsertPlan plan) {
    switch (plan) {
        case LinuxInsertPlan::X11Xtest: return "X11Xtest";
        case LinuxInsertPlan::WaylandVirtualKeyboard: return "WaylandVirtualKeyboard";
        case LinuxInsertPlan::WaylandLibei: return "WaylandLibei";
        case LinuxInsertPlan::WaylandUnsupported: return "WaylandUnsupported";
    }
    return "WaylandUnsupported";
}

LinuxInsertPlan plan_linux_insert(std::string_view desktop, bool wayland) {
    if (!wayland) return LinuxInsertPlan::X11Xtest;
    if (desktop == "gnome" || desktop == "kde") return LinuxInsertPlan::WaylandLibei;
    if (desktop == "cosmic") return LinuxInsertPlan::WaylandVirtualKeyboard;
    if (desktop == "xfce" || desktop == "mate" || desktop == "cinnamon")
        return LinuxInsertPlan::X11Xtest;
    return LinuxInsertPlan::WaylandUnsupported;
}

LinuxInsertPlan plan_linux_insert(const platform::DesktopSession& session) {
    return plan_linux_insert(session.desktop, session.wayland);
}

LinuxInsertPlan make_text_insertion(const platform::DesktopSession& session) {
    const auto plan = plan_linux_insert(session);
    log::info(kLinuxPlanLog, "Text insertion: {} ({})", to_string(plan), session.desktop);
    return plan;
}

LinuxInsertPlan current_insert_plan() {
    return plan_linux_insert(platform::detect_desktop_session());
}

}  // namespace orvel::injection
