#pragma once
// The program's state as the composition root makes it: the parts given,
// and the program's own action, settings and session ports for those left
// empty, and for notifications and media control ones that do nothing but
// say so (start-up always gives the real ones; tests pass their doubles in the
// same parts).
#include <memory>

#include "app_state/app_state.hpp"
#include "common/error.hpp"

namespace orvel::app {

Result<std::shared_ptr<app_state::AppState>> make_app_state(ipc::AppHandle* app,
                                                            app_state::AppStateParts parts = {});

}  // namespace orvel::app
