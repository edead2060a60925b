#pragma once
// What the hotkey actions, the background tasks and the auto-activation loop
// need of the areas around them: the dictation control, the windows and the
// overlay, the tray, the foreground application, mode readiness and cloud
// sync. Each call has an inert default so these tasks run
// before those areas are wired in; the program installs the real ones with
// set_action_hooks() (make_session_action_hooks() forwards the dictation
// control and the overlay to the session area), tests install recorders.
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
#include "runtime/runtime.hpp"
#include "session/session.hpp"
#include "session/session_hooks.hpp"

namespace orvel::app {

struct AppState;

using session::ForegroundApp;
using session::OverlayEvent;
using session::RecordingActive;

// What cycle_to_next_voice_ready did to a settings record.
struct CycleSwitched {
    std::string display_name;
};
struct CycleNoOtherReady {};
struct CycleNoneReady {
    std::string active_id;
};
using CycleOutcome = std::variant<CycleSwitched, CycleNoOtherReady, CycleNoneReady>;

class ActionHooks {
public:
    virtual ~ActionHooks() = default;

    // Dictation control (the session area); the defaults log that it is not
    // wired and do nothing.
    virtual runtime::Task<void> start_dictation(std::shared_ptr<AppState>, RecordingActive);
    virtual runtime::Task<void> stop_dictation(std::shared_ptr<AppState>, RecordingActive);
    virtual runtime::Task<void> cancel_dictation(std::shared_ptr<AppState>, RecordingActive);
    virtual runtime::Task<void> toggle_dictation(std::shared_ptr<AppState>, RecordingActive);
    // A take in Ask-assistant mode; ignored when busy or dictation is off.
    virtual runtime::Task<void> start_ask_orvel(std::shared_ptr<AppState>);

    // Windows: "settings_updated" with the saved record, and the overlay.
    virtual void emit_settings_updated(AppState&, const config::AppConfig&) {}
    virtual void emit_overlay_event(AppState&, const OverlayEvent&) {}
    virtual void reset_overlay_state(AppState&) {}
    virtual void schedule_overlay_idle_peek(AppState&, std::string /*text*/) {}
    virtual bool overlay_window_exists(AppState&) { return false; }

    // Tray: the dictation on/off item and the tooltip for the state.
    virtual Result<void> apply_tray_menu_state(AppState&, bool /*dictation_enabled*/,
                                               audio::AudioState) {
        return {};
    }

    // Foreground application (blocking reads; cheap on X11).
    // Refreshes the foreground cache; the cached external one when the live
    // one is this program.
    virtual std::optional<ForegroundApp> capture_and_resolve_external_foreground(AppState&) {
        return std::nullopt;
    }
    // The foreground as the auto-activation sees it, never this program.
    virtual std::optional<ForegroundApp> foreground_for_auto_activate(AppState&) {
        return std::nullopt;
    }

    // Mode readiness: the problem text of the mode's speech set-up, none when
    // ready. The default calls every mode ready.
    virtual std::optional<std::string> validate_mode_voice_issue(const config::AppConfig&,
                                                                 const config::DictationMode&) {
        return std::nullopt;
    }
    bool mode_voice_ready(const config::AppConfig& settings, const config::DictationMode& mode) {
        return !validate_mode_voice_issue(settings, mode).has_value();
    }
    // Whether some local speech engine is installed and ready.
    virtual bool any_local_stt_ready() { return false; }
    // Makes the next ready mode after the active one the active and default
    // mode (list order, wrapping round).
    virtual CycleOutcome cycle_to_next_voice_ready(config::AppConfig& settings);

    // Cloud sync: one cycle (manual false from the background) and the
    // statistics upload. The defaults do nothing and succeed.
    virtual runtime::Task<Result<void>> run_sync_cycle_with_options(AppState&, bool manual);
    virtual runtime::Task<void> maybe_push_stats(AppState&);
};

// The hooks in force; never null (the inert defaults until set).
std::shared_ptr<ActionHooks> action_hooks();
void set_action_hooks(std::shared_ptr<ActionHooks> hooks);

// Hooks that reach the session area: its dictation control and its overlay
// and tray hooks. The rest keep their defaults.
std::shared_ptr<ActionHooks> make_session_action_hooks();

// Sends an event to every window; nothing without an application handle.
// Failures to send are the shell's business.
void emit_to_windows(AppState& state, std::string_view event, const nlohmann::json& payload);

}  // namespace orvel::app
