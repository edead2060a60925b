// The bridge from the hotkey actions and background tasks to the session
// area. Kept in its own file: it is linked only where the program installs it.
#include "app/action_hooks.hpp"
#include "app/app_state.hpp"
#include "session/session.hpp"
#include "session/session_hooks.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

namespace {

class SessionActionHooks : public ActionHooks {
public:
    runtime::Task<void> start_dictation(std::shared_ptr<AppState> state,
                                        RecordingActive active) override {
        co_await session::start_dictation(std::move(state), std::move(active));
    }
    runtime::Task<void> stop_dictation(std::shared_ptr<AppState> state,
                                       RecordingActive active) override {
        co_await session::stop_dictation(std::move(state), std::move(active));
    }
    runtime::Task<void> cancel_dictation(std::shared_ptr<AppState> state,
                                         RecordingActive active) override {
        co_await session::cancel_dictation(std::move(state), std::move(active));
    }
    runtime::Task<void> toggle_dictation(std::shared_ptr<AppState> state,
                                         RecordingActive active) override {
        co_await session::toggle_dictation(std::move(state), std::move(active));
    }
    void emit_overlay_event(AppState&, const OverlayNotice& notice) override {
        session::session_hooks()->emit_overlay_event(notice);
    }
    void reset_overlay_state(AppState&) override {
        session::session_hooks()->reset_overlay_state();
    }
    Result<void> apply_tray_menu_state(AppState&, bool enabled, audio::AudioState s) override {
        return session::session_hooks()->apply_tray_menu_state(enabled, s);
    }
    bool any_local_stt_ready() override { return session::session_hooks()->local_stt_ready(); }
};

}  // namespace

std::shared_ptr<ActionHooks> make_session_action_hooks() {
    return std::make_shared<SessionActionHooks>();
}

}  // namespace orvel::app
