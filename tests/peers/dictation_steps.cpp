/*
 * Each task builds its session call with the state's own recording flag, then moves the result
 * into co_await and finishes with it.
 */
#include "peers/dictation_steps.hpp"

#include "app_state/app_state.hpp"

namespace orvel::test {

runtime::Task<void> run_start(std::shared_ptr<app_state::AppState> state) {
    auto starting = session::start_dictation(state, state->is_recording);
    co_await std::move(starting);
}

runtime::Task<void> run_stop(std::shared_ptr<app_state::AppState> state) {
    auto stopping = session::stop_dictation(state, state->is_recording);
    co_await std::move(stopping);
}

}  // namespace orvel::test
