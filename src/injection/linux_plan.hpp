#pragma once
// The insertion road of the session (platform/insert_plan), as the insertion
// steps use it.
#include "platform/desktop_session.hpp"
#include "platform/insert_plan.hpp"

namespace orvel::injection {

using platform::LinuxInsertPlan;
using platform::plan_linux_insert;
using platform::to_string;

// The insertion road chosen for the session the program started in, logged
// once by the one caller at start-up.
LinuxInsertPlan make_text_insertion(const platform::DesktopSession& session);

}  // namespace orvel::injection
