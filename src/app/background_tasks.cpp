#include "app/background_tasks.hpp"

#include "app/action_hooks.hpp"
#include "app_state/app_state.hpp"
#include "hotkey/registry.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

namespace {

constexpr std::string_view kBackgroundTasksLog = "orvel_voice";
constexpr auto kWatchdogPeriod = std::chrono::seconds(2);
constexpr auto kStuckAfter = std::chrono::seconds(10);
constexpr auto kStartupSyncDelay = std::chrono::seconds(25);
constexpr auto kSyncPeriod = std::chrono::seconds(300);

std::string_view state_name(audio::AudioState s) {
    switch (s) {
        case audio::AudioState::Idle: return "Idle";
        case audio::AudioState::Starting: return "Starting";
        case audio::AudioState::Recording: return "Recording";
        case audio::AudioState::Processing: return "Processing";
    }
    return "Unknown";
}

bool stuck_state(audio::AudioState s) {
    return s == audio::AudioState::Starting || s == audio::AudioState::Recording;
}

runtime::Task<audio::AudioState> read_audio_state(app_state::AppState& state) {
    auto guard = co_await state.audio_state->lock();
    co_return *guard;
}

bool dictation_enabled_now(app_state::AppState& state) {
    auto guard = state.config->try_lock();
    // A busy lock: the tray keeps showing dictation on, as the default is.
    return guard ? (*guard)->config().dictation_enabled : true;
}

}  // namespace

Sleeper real_sleeper() {
    return [](std::chrono::steady_clock::duration d) { return runtime::sleep_for(d); };
}

runtime::Task<bool> audio_state_watchdog_check(std::shared_ptr<app_state::AppState> state,
                                               WatchdogMemory& memory,
                                               std::chrono::steady_clock::time_point now) {
    const bool recording = state->is_recording->load();
    const auto current = co_await read_audio_state(*state);
    if (!stuck_state(current) || recording) {
        memory.suspicious_since.reset();
        co_return false;
    }
    if (!memory.suspicious_since) {
        memory.suspicious_since = now;
        co_return false;
    }
    if (now - *memory.suspicious_since < kStuckAfter) co_return false;

    memory.suspicious_since.reset();
    log::error(kBackgroundTasksLog,
               "audio-state watchdog: stuck in {} for >10s with is_recording=false; cancelling",
               state_name(current));
    auto hooks = state->actions;
    co_await hooks->cancel_dictation(state, state->is_recording);
    const auto after = co_await read_audio_state(*state);
    if (stuck_state(after) && !state->is_recording->load()) {
        // The cancel did not take: end the claim so the next press can start.
        {
            auto guard = co_await state->audio_state->lock();
            *guard = audio::AudioState::Idle;
        }
        (void)hooks->apply_tray_menu_state(*state, dictation_enabled_now(*state),
                                           audio::AudioState::Idle);
        hooks->reset_overlay_state(*state);
    }
    hotkey::reset_dictation_registrations();
    co_return true;
}

runtime::Task<void> audio_state_watchdog(std::weak_ptr<app_state::AppState> weak, Sleeper sleep) {
    WatchdogMemory memory;
    for (;;) {
        const std::chrono::steady_clock::duration period = kWatchdogPeriod;
        co_await sleep(period);
        auto state = weak.lock();
        if (!state) co_return;
        co_await audio_state_watchdog_check(state, memory, std::chrono::steady_clock::now());
    }
}

runtime::Task<void> periodic_sync_round(std::shared_ptr<app_state::AppState> state) {
    auto hooks = state->actions;
    auto synced = co_await hooks->run_sync_cycle_with_options(*state, false);
    if (!synced) log::debug(kBackgroundTasksLog, "Periodic sync: {}", synced.error().message());
    co_await hooks->maybe_push_stats(*state);
}

runtime::Task<void> startup_sync_task(std::weak_ptr<app_state::AppState> weak, Sleeper sleep) {
    const std::chrono::steady_clock::duration delay = kStartupSyncDelay;
    co_await sleep(delay);
    auto state = weak.lock();
    if (!state) co_return;
    auto hooks = state->actions;
    auto synced = co_await hooks->run_sync_cycle_with_options(*state, false);
    if (!synced) log::debug(kBackgroundTasksLog, "Startup sync: {}", synced.error().message());
    co_await hooks->maybe_push_stats(*state);
}

runtime::Task<void> periodic_sync_task(std::weak_ptr<app_state::AppState> weak, Sleeper sleep) {
    for (;;) {
        const std::chrono::steady_clock::duration period = kSyncPeriod;
        co_await sleep(period);
        auto state = weak.lock();
        if (!state) co_return;
        co_await periodic_sync_round(std::move(state));
    }
}

runtime::Task<void> command_notch_dismiss_task(std::shared_ptr<app_state::AppState> state) {
    state->command_notch_open->store(false);
    hotkey::set_command_notch_open(false);
    {
        auto review = co_await state->command_review.lock();
        *review = std::nullopt;
    }
    {
        auto paste = co_await state->pending_paste->lock();
        *paste = std::nullopt;
    }
    auto hooks = state->actions;
    emit_to_windows(*state, "command-notch-dismissed", nullptr);
    if (state->app && hooks->overlay_window_exists(*state))
        state->app->emit_to("overlay", "command-notch-dismissed", nullptr);
    hooks->reset_overlay_state(*state);
}

void spawn_background_tasks(const std::shared_ptr<app_state::AppState>& state) {
    std::weak_ptr<app_state::AppState> weak = state;
    runtime::spawn(audio_state_watchdog(weak, real_sleeper()), "audio-state-watchdog");
    runtime::spawn(startup_sync_task(weak, real_sleeper()), "startup-sync");
    runtime::spawn(periodic_sync_task(weak, real_sleeper()), "periodic-sync");
}

void register_command_notch_dismissal(const std::shared_ptr<app_state::AppState>& state) {
    std::weak_ptr<app_state::AppState> weak = state;
    hotkey::register_command_notch_dismiss([weak] {
        if (auto s = weak.lock()) runtime::spawn(command_notch_dismiss_task(s), "notch-dismiss");
    });
}

}  // namespace orvel::app
