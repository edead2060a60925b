#pragma once
// Tasks that run for the life of the program: the audio-state watchdog, the
// start-up and periodic cloud sync, and the command notch's Escape.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/runtime.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::app {

using Sleeper = std::function<runtime::Task<void>(std::chrono::steady_clock::duration)>;
// The run time's timer.
Sleeper real_sleeper();

// What the watchdog remembers between checks: since when it has seen a take
// claim Starting or Recording while nothing records.
struct WatchdogMemory {
    std::optional<std::chrono::steady_clock::time_point> suspicious_since;
};

// One watchdog check at `now`. A state stuck for 10 s or more is repaired
// through the dictation's cancel path (media resumed, overlay reset); only
// when that leaves it stuck is it forced to Idle. True when it repaired.
runtime::Task<bool> audio_state_watchdog_check(std::shared_ptr<app_state::AppState> state,
                                               WatchdogMemory& memory,
                                               std::chrono::steady_clock::time_point now);

// Checks every 2 s until the state is gone.
runtime::Task<void> audio_state_watchdog(std::weak_ptr<app_state::AppState> state, Sleeper sleep);
// 25 s after start: one sync cycle and one statistics upload.
runtime::Task<void> startup_sync_task(std::weak_ptr<app_state::AppState> state, Sleeper sleep);
// One round of the periodic task: sync cycle, then statistics.
runtime::Task<void> periodic_sync_round(std::shared_ptr<app_state::AppState> state);
// A round every 300 s (the first 5 minutes after start), until the state is gone.
runtime::Task<void> periodic_sync_task(std::weak_ptr<app_state::AppState> state, Sleeper sleep);
// Escape while the command notch is open: closes it and drops its review
// and pending result.
runtime::Task<void> command_notch_dismiss_task(std::shared_ptr<app_state::AppState> state);

// Starts the watchdog and both sync tasks. Called once by start-up.
void spawn_background_tasks(const std::shared_ptr<app_state::AppState>& state);
// Registers the notch's Escape with the key listener: each Escape starts one
// dismissal task.
void register_command_notch_dismissal(const std::shared_ptr<app_state::AppState>& state);

}  // namespace orvel::app
