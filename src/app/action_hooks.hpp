#pragma once
// What the hotkey actions, the background tasks and the auto-activation loop
// need of the areas around them: the dictation control, the windows and the
// overlay, the tray, the foreground application, mode readiness and cloud
// sync. Every call has an owner (no call may quietly do nothing). The
// application state holds the ones it was built with (AppStateParts): the
// program's own from make_session_action_hooks(), or a test's recorders.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio/audio.hpp"
#include "common/error.hpp"
#include "config/app_config.hpp"
#include "pipeline/session_hooks.hpp"
#include "runtime/runtime.hpp"
#include "session/session.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::app {

using pipeline::ForegroundApp;
using pipeline::OverlayEvent;
using session::RecordingActive;

class ActionHooks {
public:
    virtual ~ActionHooks() = default;

    // Dictation control (the session area).
    virtual runtime::Task<void> start_dictation(std::shared_ptr<app_state::AppState>,
                                                RecordingActive) = 0;
    virtual runtime::Task<void> stop_dictation(std::shared_ptr<app_state::AppState>,
                                               RecordingActive) = 0;
    virtual runtime::Task<void> cancel_dictation(std::shared_ptr<app_state::AppState>,
                                                 RecordingActive) = 0;
    virtual runtime::Task<void> toggle_dictation(std::shared_ptr<app_state::AppState>,
                                                 RecordingActive) = 0;
    // A take in Ask-assistant mode; ignored when busy or dictation is off.
    virtual runtime::Task<void> start_ask_orvel(std::shared_ptr<app_state::AppState>) = 0;

    // Windows: "settings_updated" with the saved record, and the overlay.
    virtual void emit_settings_updated(app_state::AppState&, const config::AppConfig&) = 0;
    virtual void emit_overlay_event(app_state::AppState&, const OverlayEvent&) = 0;
    virtual void reset_overlay_state(app_state::AppState&) = 0;
    virtual void schedule_overlay_idle_peek(app_state::AppState&, std::string text) = 0;
    virtual bool overlay_window_exists(app_state::AppState&) = 0;

    // Tray: the dictation on/off item and the tooltip for the state.
    virtual Result<void> apply_tray_menu_state(app_state::AppState&, bool dictation_enabled,
                                               audio::AudioState) = 0;

    // Foreground application (blocking reads; cheap on X11).
    // Refreshes the foreground cache; the cached external one when the live
    // one is this program.
    virtual std::optional<ForegroundApp> capture_and_resolve_external_foreground(
        app_state::AppState&) = 0;
    // The foreground as the auto-activation sees it, never this program.
    virtual std::optional<ForegroundApp> foreground_for_auto_activate(app_state::AppState&) = 0;
    // A count of the changes heard to what the external foreground is read
    // from (focus::x11_active_window_changes); none when no change can be
    // heard and every tick must read.
    virtual std::optional<std::uint64_t> foreground_changes(app_state::AppState&) {
        return std::nullopt;
    }

    // Mode readiness: the problem text of the mode's speech set-up, none when
    // ready.
    virtual std::optional<std::string> validate_mode_voice_issue(const config::AppConfig&,
                                                                 const config::DictationMode&) = 0;
    bool mode_voice_ready(const config::AppConfig& settings, const config::DictationMode& mode) {
        return !validate_mode_voice_issue(settings, mode).has_value();
    }
    // Whether some local speech engine is installed and ready.
    virtual bool any_local_stt_ready() = 0;

    // Cloud sync: one cycle (manual false from the background) and the
    // statistics upload.
    virtual runtime::Task<Result<void>> run_sync_cycle_with_options(app_state::AppState&,
                                                                    bool manual) = 0;
    virtual runtime::Task<void> maybe_push_stats(app_state::AppState&) = 0;
};

// Hooks that reach the owners of the running program: the session's
// dictation control, the overlay, the tray, the foreground, readiness, sync.
std::shared_ptr<ActionHooks> make_session_action_hooks();

// Sends an event to every window; nothing without an application handle.
// Failures to send are the shell's business.
void emit_to_windows(app_state::AppState& state, std::string_view event,
                     const nlohmann::json& payload);

}  // namespace orvel::app
