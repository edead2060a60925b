#pragma once
// The plain road of a dictation in the program: the polish of the active
// mode (pipeline/polish), the local formatting with the previous insertion,
// the fidelity question about a kept polish and the opt-in capture record.
#include <chrono>

#include "app_state/app_state.hpp"
#include "pipeline/session_hooks.hpp"
#include "runtime/runtime.hpp"

namespace orvel::pipeline {

// The longest the insertion waits for the fidelity answer about a kept
// polish; an answer that comes later leaves the polish not checked.
inline constexpr std::chrono::milliseconds kFidelityWait{1500};

// The decide service's fidelity answer about a kept polish, or false when
// it is off, not allowed (a sensitive session) or fails; none when no answer
// came within `limit`: the polish was not checked.
runtime::Task<std::optional<bool>> fidelity_flag_within(config::AppConfig settings, std::string raw,
                                                        std::string polished, std::string language,
                                                        bool sensitive,
                                                        std::chrono::milliseconds limit);

runtime::Task<pipeline::PolishedText> polish_dictation(app_state::AppState& state,
                                                       pipeline::SessionHooks& hooks,
                                                       pipeline::PolishRequest request);

}  // namespace orvel::pipeline
