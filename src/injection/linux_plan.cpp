/*
 * Picks the insertion road for the session by handing it to plan_linux_insert, and logs the
 * desktop and the chosen plan before returning it.
 */
#include "injection/linux_plan.hpp"

#include "log/log.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::injection {
namespace {
constexpr std::string_view kLinuxPlanLog = "orvel_voice::injection";
}  // namespace

LinuxInsertPlan make_text_insertion(const platform::DesktopSession& session) {
    const auto plan = plan_linux_insert(session);
    log::info(kLinuxPlanLog, "Text insertion on {}: {}", session.desktop, to_string(plan));
    return plan;
}

}  // namespace orvel::injection
