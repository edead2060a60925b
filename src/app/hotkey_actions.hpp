#pragma once
// The six dictation hotkeys: building their registrations from the settings
// and the handlers their press, release and cancel callbacks start. Every
// callback returns at once (the key listener calls it under the list's lock)
// and hands its work to the run time.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "hotkey/registry.hpp"
#include "runtime/runtime.hpp"
#include "session/session.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::app {

using session::RecordingActive;

inline constexpr std::string_view kRegistrationsTarget = "orvel_voice::registrations";

// The six hotkey texts of the settings, as configured.
struct DictationHotkeys {
    std::optional<std::string> hold;
    std::optional<std::string> toggle;
    std::optional<std::string> language_toggle;
    std::optional<std::string> ask_orvel;
    std::optional<std::string> voice_edit;
    std::optional<std::string> mode_cycle;

    static DictationHotkeys from_settings(const config::AppConfig& settings);
};

// One registration per configured hotkey that parses, in the order hold,
// toggle, language toggle, Ask, voice edit, mode cycle. Recording mode
// "Toggle" leaves out the hold key, "Hold" the toggle key. Every call builds
// fresh callbacks and shared state. Never fails: a key that does not parse
// is logged and left out.
std::vector<hotkey::HotkeyRegistration> create_registrations(
    std::weak_ptr<app_state::AppState> state, RecordingActive is_recording,
    const DictationHotkeys& hotkeys, std::optional<config::RecordingMode> recording_mode);

// Builds the list from these settings and installs it (which starts the key
// listener once the program has asked for it and the list is not empty).
// Installs the list (hotkey::apply_registrations) and tells the panel
// applets of its modifier-only chords.
void install_registrations(app_state::AppState& state,
                           std::vector<hotkey::HotkeyRegistration> list);

void register_dictation_hotkeys(const std::shared_ptr<app_state::AppState>& state,
                                const config::AppConfig& settings);
// The same from the live settings (blocking form: not on a run-time thread).
void register_dictation_hotkeys(const std::shared_ptr<app_state::AppState>& state);
// What saving the settings does with their hotkeys: while a take runs
// (`defer`) the new list is parked until the take ends; otherwise it is
// installed, the key listener is asked for and the desktop's shortcut
// storage is brought up to date (unless the list was just read back from it).
void install_saved_hotkeys(const std::shared_ptr<app_state::AppState>& state,
                           const config::AppConfig& settings, bool defer);

// The overlay's "Dictation is off" notice (nothing before onboarding ends),
// from the live settings the caller just read.
void emit_dictation_off_fix(app_state::AppState& state, const config::AppConfig& settings);

// The two push-to-talk keys differ only in their texts and in the value they
// give `voice_edit_active`.
enum class PushToTalk { Hold, VoiceEdit };

using MonoTime = std::chrono::steady_clock::time_point;

// Handlers of the hotkeys, each one asynchronous task. `press_at` is the
// instant the press callback saw; `released_at` the instant of the release.
runtime::Task<void> push_to_talk_press(std::shared_ptr<app_state::AppState> state,
                                       RecordingActive recording, PushToTalk key,
                                       std::optional<MonoTime> press_at);
runtime::Task<void> push_to_talk_release(std::shared_ptr<app_state::AppState> state,
                                         RecordingActive recording, PushToTalk key,
                                         MonoTime released_at);
runtime::Task<void> push_to_talk_cancel(std::shared_ptr<app_state::AppState> state,
                                        RecordingActive recording);
runtime::Task<void> toggle_press(std::shared_ptr<app_state::AppState> state,
                                 RecordingActive recording);
runtime::Task<void> language_toggle_press(std::shared_ptr<app_state::AppState> state);
runtime::Task<void> ask_orvel_press(std::shared_ptr<app_state::AppState> state,
                                    RecordingActive recording);
runtime::Task<void> mode_cycle_press(std::shared_ptr<app_state::AppState> state,
                                     RecordingActive recording);

}  // namespace orvel::app
