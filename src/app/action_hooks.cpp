#include "app/action_hooks.hpp"

#include <atomic>
#include <mutex>

#include "app/app_state.hpp"
#include "config/mode_catalog.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

namespace {

constexpr std::string_view kActionHooksLog = "orvel_voice";

// The program installs the session's dictation control at start-up; only a
// test that installs no hooks gets here.
void warn_unwired(std::string_view what) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        log::warn(kActionHooksLog, "no dictation control was installed; ignoring {}", what);
}

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ActionHooks>& hooks_slot() {
    static std::shared_ptr<ActionHooks> hooks = std::make_shared<ActionHooks>();
    return hooks;
}

}  // namespace

runtime::Task<void> ActionHooks::start_dictation(std::shared_ptr<AppState>, RecordingActive) {
    warn_unwired("start_dictation");
    co_return;
}
runtime::Task<void> ActionHooks::stop_dictation(std::shared_ptr<AppState>, RecordingActive) {
    warn_unwired("stop_dictation");
    co_return;
}
runtime::Task<void> ActionHooks::cancel_dictation(std::shared_ptr<AppState>, RecordingActive) {
    warn_unwired("cancel_dictation");
    co_return;
}
runtime::Task<void> ActionHooks::toggle_dictation(std::shared_ptr<AppState>, RecordingActive) {
    warn_unwired("toggle_dictation");
    co_return;
}
runtime::Task<void> ActionHooks::start_ask_orvel(std::shared_ptr<AppState>) {
    warn_unwired("start_ask_orvel");
    co_return;
}

CycleOutcome ActionHooks::cycle_to_next_voice_ready(config::AppConfig& settings) {
    const auto& modes = settings.modes;
    const std::size_t n = modes.size();
    std::size_t p = 0;
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (modes[i].id == settings.active_mode_id) {
            p = i;
            found = true;
            break;
        }
    }
    for (std::size_t step = 1; step < n; ++step) {
        const auto& mode = modes[(p + step) % n];
        if (mode_voice_ready(settings, mode)) {
            const std::string id = mode.id;
            std::string name = config::user_facing_mode_name(mode.id, mode.name);
            settings.active_mode_id = id;
            settings.default_mode_id = id;
            return CycleSwitched{std::move(name)};
        }
    }
    if (found && mode_voice_ready(settings, modes[p])) return CycleNoOtherReady{};
    return CycleNoneReady{settings.active_mode_id};
}

runtime::Task<Result<void>> ActionHooks::run_sync_cycle_with_options(AppState&, bool) {
    co_return Result<void>{};
}

runtime::Task<void> ActionHooks::maybe_push_stats(AppState&) {
    co_return;
}

std::shared_ptr<ActionHooks> action_hooks() {
    std::lock_guard lock(hooks_mutex());
    return hooks_slot();
}

void set_action_hooks(std::shared_ptr<ActionHooks> hooks) {
    std::lock_guard lock(hooks_mutex());
    hooks_slot() = hooks ? std::move(hooks) : std::make_shared<ActionHooks>();
}

void emit_to_windows(AppState& state, std::string_view event, const nlohmann::json& payload) {
    if (state.app) state.app->emit(event, payload);
}

}  // namespace orvel::app
