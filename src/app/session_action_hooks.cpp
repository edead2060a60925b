// The bridge from the hotkey actions and background tasks to their owners:
// the session's dictation control, the overlay (its idle peek included), the
// tray, the windows' "settings_updated", the foreground application, mode
// readiness and cloud sync.
#include "app/action_hooks.hpp"
#include "app_state/app_state.hpp"
#include "commands/settings_updated.hpp"
#include "focus/external_foreground.hpp"
#include "ipc/call.hpp"
#include "overlay/core.hpp"
#include "overlay_model/state.hpp"
#include "pipeline/session_hooks.hpp"
#include "session/session.hpp"
#include "sync/cycle.hpp"
#include "sync/stats_push.hpp"
#include "voice/mode_health.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

namespace {

// An empty pair stays empty. The pair is taken by value, so its two strings can be moved out
// instead of copied.
std::optional<ForegroundApp> as_foreground(std::optional<focus::ForegroundPair> pair) {
    if (!pair) return std::nullopt;
    return ForegroundApp{std::move(pair->first), std::move(pair->second)};
}

// The live settings, the announcement and data.db as sync reaches them.
sync::SyncHost sync_host_of(app_state::AppState& state) {
    sync::SyncHost host;
    // A borrowed pointer: the configuration that state.config refers to has to outlive every use
    // of the host.
    host.config = &*state.config;
    // Copied out so that the callback captures the handle alone and holds no reference to the
    // state. With a null handle the announcement does nothing.
    ipc::AppHandle* handle = state.app;
    host.announce = [handle](const config::AppConfig& saved) {
        if (handle) commands::emit_settings_updated(*handle, saved);
    };
    return host;
}

// Has no fields of its own: what a call works on comes in with its arguments, mostly the
// application state, so one instance can serve every caller that shares the pointer.
class SessionActionHooks : public ActionHooks {
public:
    // The dictation hooks take the state as a shared pointer by value and move it on into the
    // session's coroutine. That ownership keeps the state alive while the work is suspended, even
    // if the caller has let go of its own pointer.
    runtime::Task<void> start_dictation(std::shared_ptr<app_state::AppState> state,
                                        RecordingActive active) override {
        co_await session::start_dictation(std::move(state), std::move(active));
    }
    runtime::Task<void> stop_dictation(std::shared_ptr<app_state::AppState> state,
                                       RecordingActive active) override {
        co_await session::stop_dictation(std::move(state), std::move(active));
    }
    runtime::Task<void> cancel_dictation(std::shared_ptr<app_state::AppState> state,
                                         RecordingActive active) override {
        co_await session::cancel_dictation(std::move(state), std::move(active));
    }
    runtime::Task<void> toggle_dictation(std::shared_ptr<app_state::AppState> state,
                                         RecordingActive active) override {
        co_await session::toggle_dictation(std::move(state), std::move(active));
    }
    runtime::Task<void> start_ask_orvel(std::shared_ptr<app_state::AppState> state) override {
        co_await session::start_ask_orvel(std::move(state));
    }
    void emit_overlay_event(app_state::AppState& state, const OverlayEvent& notice) override {
        // Overlay events and resets go through the session hooks kept on the state, while the idle
        // peek below calls the overlay directly.
        state.session_hooks->emit_overlay_event(notice);
    }
    void reset_overlay_state(app_state::AppState& state) override {
        state.session_hooks->reset_overlay_state();
    }
    void schedule_overlay_idle_peek(app_state::AppState& state, std::string text) override {
        overlay::schedule_overlay_idle_peek(state, std::move(text));
    }
    bool overlay_window_exists(app_state::AppState& state) override {
        // Reads the facts held by the overlay's window port; asking does not create the window.
        return state.overlay->window().facts().exists;
    }
    Result<void> apply_tray_menu_state(app_state::AppState& state, bool enabled,
                                       audio::AudioState s) override {
        // The tray's failure is handed back to the caller; nothing is logged here.
        return state.session_hooks->apply_tray_menu_state(enabled, s);
    }
    bool any_local_stt_ready() override { return voice::any_local_stt_ready(); }

    // Unlike the dictation hooks, this one and maybe_push_stats take the state by reference, and
    // the sync host points into it. The caller must keep the state alive until the task has
    // finished.
    runtime::Task<Result<void>> run_sync_cycle_with_options(app_state::AppState& state,
                                                            bool manual) override {
        // The task is first stored in a named local and then awaited, so it lives in this
        // coroutine's frame across the suspension rather than as a temporary of the await
        // expression.
        auto cycling = sync::run_sync_cycle_with_options(sync_host_of(state), manual);
        auto cycled = co_await std::move(cycling);
        co_return cycled;
    }
    runtime::Task<void> maybe_push_stats(app_state::AppState& state) override {
        auto pushing = sync::maybe_push_stats(sync_host_of(state));
        co_await std::move(pushing);
    }
    void emit_settings_updated(app_state::AppState& state,
                               const config::AppConfig& saved) override {
        // A state without an application handle has no windows to tell, so the announcement is
        // skipped, as it is in sync_host_of.
        if (state.app) commands::emit_settings_updated(*state.app, saved);
    }
    std::optional<ForegroundApp> capture_and_resolve_external_foreground(
        app_state::AppState& state) override {
        // Works on the state's foreground cache, the same one that foreground_for_auto_activate
        // uses, so the two lookups share what it holds.
        return as_foreground(
            focus::capture_and_resolve_external_foreground(*state.foreground_cache));
    }
    // The state is not consulted: the count comes from the X11 side, and an empty result is passed
    // on as it is.
    std::optional<std::uint64_t> foreground_changes(app_state::AppState&) override {
        return focus::x11_active_window_changes();
    }

    std::optional<ForegroundApp> foreground_for_auto_activate(app_state::AppState& state) override {
        return as_foreground(
            focus::foreground_for_auto_activate(*state.foreground_cache, state.desktop));
    }
    std::optional<std::string> validate_mode_voice_issue(
        const config::AppConfig& settings, const config::DictationMode& mode) override {
        auto issue = voice::validate_mode_voice_issue(settings, mode);
        if (!issue) return std::nullopt;
        // Only the message text crosses to the caller, and the rest of the issue is dropped. An
        // empty result therefore means that no issue was found.
        return std::move(issue->message);
    }
};

}  // namespace

// Each call makes a new instance. The setup sequence uses it when the parts it receives bring no
// actions of their own.
std::shared_ptr<ActionHooks> make_session_action_hooks() {
    return std::make_shared<SessionActionHooks>();
}

}  // namespace orvel::app
