#pragma once
// Counts accepted dictation starts. Delayed clean-ups (overlay resets) note
// the count when scheduled and do nothing once a newer dictation has begun.
#include <chrono>
#include <cstdint>
#include <memory>

namespace orvel::pipeline {

class SessionHooks;

std::uint64_t session_generation();
// Counts an accepted start; answers its number.
std::uint64_t begin_session_generation();

// Resets the overlay after `delay` unless a newer dictation began meanwhile.
void spawn_overlay_reset(std::shared_ptr<SessionHooks> hooks, std::chrono::milliseconds delay,
                         std::uint64_t generation);

}  // namespace orvel::pipeline
