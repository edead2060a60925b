#pragma once
// Whether a dictation mode can be used right now (its speech engine and its
// language model) and what the user must fix before dictating. Reads of a
// settings copy, the model files and, for the fix records, the microphone
// fact the caller passes in; nothing here changes state or fails.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/device.hpp"
#include "config/app_config.hpp"

namespace orvel::voice {

enum class VoiceIssueCode {
    local_model_missing,
    local_runtime_missing,
    cloud_key_missing,
    no_provider,
    unknown_provider,
};
std::string_view to_text(VoiceIssueCode code);

struct VoiceIssue {
    std::string message;
    VoiceIssueCode code;
};

struct ModeStackHealth {
    std::string mode_id;
    std::optional<std::string> voice_error;
    std::optional<std::string> voice_code;
    std::optional<std::string> ai_error;
};
// {"mode_id", "voice_error", "voice_code", "ai_error"}, absent values null.
nlohmann::ordered_json to_json(const ModeStackHealth& health);

// "OpenAI", "Groq", "xAI", "Local", "Orvel Cloud"; other ids as given.
std::string provider_display_name(std::string_view provider_id);

std::optional<VoiceIssue> validate_mode_voice_issue(const config::AppConfig& settings,
                                                    const config::DictationMode& mode);
bool mode_voice_ready(const config::AppConfig& settings, const config::DictationMode& mode);

// Some built-in local speech model is installed together with its engine
// runtime (sensevoice, whisper_base, parakeet_tdt_06b, moonshine_small).
bool any_local_stt_ready();

// Whether a mode's speech engine is ready: mode_voice_ready, or what a
// caller that owns the readiness answer passes instead.
using ModeReadiness =
    std::function<bool(const config::AppConfig& settings, const config::DictationMode& mode)>;

// The next mode after `current_mode_id` (wrapping; the first mode when the id
// names none) whose speech engine is ready; never the starting mode itself.
std::optional<std::string> next_voice_ready_mode_id(const config::AppConfig& settings,
                                                    std::string_view current_mode_id);
std::optional<std::string> next_voice_ready_mode_id(const config::AppConfig& settings,
                                                    std::string_view current_mode_id,
                                                    const ModeReadiness& ready);

// What the selection step of a mode cycle did to a settings record.
struct ModeSwitched {
    std::string display_name;
};
// No other mode is ready, but some mode of the list is.
struct ModeUnchanged {};
// No mode of the list is ready; the id that was active.
struct NoReadyMode {
    std::string active_mode_id;
};
using ModeCycleOutcome = std::variant<ModeSwitched, ModeUnchanged, NoReadyMode>;

// The one cycle rule of the mode-cycle command and hotkey: makes the next
// ready mode after the active one the active and default mode; the record
// changes only when it switched.
ModeCycleOutcome cycle_to_next_voice_ready(config::AppConfig& settings);
ModeCycleOutcome cycle_to_next_voice_ready(config::AppConfig& settings, const ModeReadiness& ready);

// Why the mode's language model cannot run; none when polishing is off.
std::optional<std::string> validate_mode_ai(const config::AppConfig& settings,
                                            const config::DictationMode& mode);

ModeStackHealth evaluate_mode_stack_health(const config::AppConfig& settings,
                                           const config::DictationMode& mode);
std::vector<ModeStackHealth> evaluate_all_modes_stack_health(const config::AppConfig& settings);

// What the user must fix before dictating: the code the windows route to its
// fix, the fix button's label and the mode concerned.
struct NeedsFixInfo {
    std::string code;
    std::string label;
    std::string mode_id;
    bool operator==(const NeedsFixInfo&) const = default;
};

// "Install the model", "Install the runtime", "Add API key", "Can't use this
// profile".
std::string_view fix_label(VoiceIssueCode code);

// The machine's side of readiness, asked only when a check needs it.
struct MachineReadiness {
    std::function<bool()> has_input_device;
    std::function<bool()> local_stt_ready;
};
// The microphone as the last look found it (none known yet counts as there:
// a take then finds out when it opens the microphone) and the installed local
// engines. Starts no child program, so the io threads may ask it.
MachineReadiness kept_readiness(audio::InputDevicesSeen microphones);

// What the idle overlay and the panel ask the user to fix: no microphone,
// else the active mode's speech engine; none when both are fine.
std::optional<NeedsFixInfo> idle_needs_fix(const config::AppConfig& settings,
                                           const MachineReadiness& machine);

// What keeps a dictation from starting: dictation switched off, else the idle
// check, else a sensitive application with no local engine ready.
std::optional<NeedsFixInfo> start_dictation_needs_fix(const config::AppConfig& settings,
                                                      bool sensitive_app,
                                                      const MachineReadiness& machine);

}  // namespace orvel::voice
