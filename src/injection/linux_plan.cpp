#include "injection/linux_plan.hpp"

#include "log/log.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::injection {
namespace {
constexpr std::string_view kLinuxPlanLog = "orvel_voice::injection";
}  // namespace

LinuxInsertPlan make_text_insertion(const platform::DesktopSession& session) {
    const auto plan = plan_linux_insert(session);
    log::info(kLinuxPlanLog, "Text insertion: {} ({})", to_string(plan), session.desktop);
    return plan;
}

LinuxInsertPlan current_insert_plan() {
    return plan_linux_insert(platform::detect_desktop_session());
}

}  // namespace orvel::injection
