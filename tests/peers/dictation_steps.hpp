#pragma once
// A dictation started and stopped the way the hotkey does, as tasks a test
// blocks on.
#include <memory>

#include "session/session.hpp"

namespace orvel::test {

runtime::Task<void> run_start(std::shared_ptr<app_state::AppState> state);
runtime::Task<void> run_stop(std::shared_ptr<app_state::AppState> state);

}  // namespace orvel::test
