/*
 * Decides whether dictation modes are usable and words the first obstacle for the user.
 * validate_mode_voice_issue is the base: mode cycling uses it as a yes or no, the health records
 * take its message and code, and the fix records turn its code into a button label.
 * validate_mode_ai judges the language model separately and does not block dictation or cycling.
 * No state is kept between calls, and only cycle_to_next_voice_ready changes the settings, once it
 * has found a mode to switch to.
 */
#include "voice/mode_health.hpp"

#include <array>

#include "audio/device.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/builtin_ensure.hpp"
#include "config/mode_catalog.hpp"
#include "config/mode_resolution.hpp"
#include "config/provider_keys.hpp"
#include "llm/resolution.hpp"
#include "stt/local/model_store.hpp"
#include "stt/local/runtime_installer.hpp"

namespace orvel::voice {

namespace {

// An id without a display name is returned as it is, so the message built from it still names the
// model.
std::string local_display_name(std::string_view model_id) {
    if (model_id == "sensevoice") return "SenseVoice";
    if (model_id == "whisper_base") return "Whisper Base";
    if (model_id == "parakeet_tdt_06b") return "Parakeet TDT 0.6B";
    if (model_id == "moonshine_small") return "Moonshine Small";
    return std::string(model_id);
}

// Speech providers that need an API key. validate_mode_voice_issue compares these ids exactly; a
// provider that is neither listed here nor "orvel_cloud" is reported as unknown.
constexpr std::array<std::string_view, 7> kKeyedProviders = {
    "openai", "groq", "xai", "gemini", "deepgram", "assemblyai", "elevenlabs"};

}  // namespace

// These strings leave the program's types through voice_code and NeedsFixInfo::code, so renaming
// one affects whoever matches on it. The switch has no default, which lets the compiler warn about
// a new enumerator; the last return covers a value outside the enum.
std::string_view to_text(VoiceIssueCode code) {
    switch (code) {
        case VoiceIssueCode::local_model_missing: return "local_model_missing";
        case VoiceIssueCode::local_runtime_missing: return "local_runtime_missing";
        case VoiceIssueCode::cloud_key_missing: return "cloud_key_missing";
        case VoiceIssueCode::no_provider: return "no_provider";
        case VoiceIssueCode::unknown_provider: return "unknown_provider";
    }
    return "unknown_provider";
}

// ordered_json keeps the keys in the order they are assigned. An absent value is written as null
// instead of being left out, so all four keys are present in each record.
nlohmann::ordered_json to_json(const ModeStackHealth& h) {
    auto opt = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out;
    out["mode_id"] = h.mode_id;
    out["voice_error"] = opt(h.voice_error);
    out["voice_code"] = opt(h.voice_code);
    out["ai_error"] = opt(h.ai_error);
    return out;
}

// The comparison ignores ASCII case, but an unmatched id keeps its own spelling: "GROQ" gives
// "Groq", while "deepgram" comes back unchanged.
std::string provider_display_name(std::string_view provider_id) {
    const std::string lower = text::to_ascii_lower(provider_id);
    if (lower == "openai") return "OpenAI";
    if (lower == "groq") return "Groq";
    if (lower == "xai") return "xAI";
    if (lower == "local") return "Local";
    if (lower == "orvel_cloud") return "Orvel Cloud";
    return std::string(provider_id);
}

// Works on the speech settings in effect for the mode, not on the mode's own fields, and returns
// at the first problem. For example, Local with a blank model and no files gives
// local_model_missing with "SenseVoice" in the message.
std::optional<VoiceIssue> validate_mode_voice_issue(const config::AppConfig& settings,
                                                    const config::DictationMode& mode) {
    const config::STTConfig stt = config::effective_stt_for_mode(settings, mode);
    if (stt.mode == config::STTMode::Local) {
        // A model of only spaces counts as unset, and both cases fall back to sensevoice, so the
        // checks below have a model id to work with.
        std::string model =
            stt.local_model ? std::string(text::trim(*stt.local_model)) : std::string();
        if (model.empty()) model = "sensevoice";
        const std::string quoted = "\"" + local_display_name(model) + "\"";
        // The model is checked before its runtime. If both are missing, the user hears about the
        // model first and about the runtime once the model is installed.
        if (!stt::is_installed(model)) {
            return VoiceIssue{"Voice recognition is not ready: local model " + quoted +
                                  " is not installed. Download it in Settings → Local providers.",
                              VoiceIssueCode::local_model_missing};
        }
        if (!stt::sidecar_installed_for_model(model)) {
            return VoiceIssue{"Voice recognition is not ready: install the runtime for " + quoted +
                                  " in Settings → Local providers.",
                              VoiceIssueCode::local_runtime_missing};
        }
        return std::nullopt;
    }
    const std::string provider(text::trim(stt.provider));
    if (provider.empty()) {
        return VoiceIssue{
            "Voice recognition is not ready: no speech provider is configured. Set Voice "
            "Recognition on this mode or the Plain mode.",
            VoiceIssueCode::no_provider};
    }
    // A listed provider is settled inside this loop: it is ready if a key is found and otherwise
    // reported as missing one. Only whether a key exists is tested, not whether the provider
    // accepts it.
    for (auto known : kKeyedProviders) {
        if (provider != known) continue;
        if (config::provider_api_key(settings, provider)) return std::nullopt;
        return VoiceIssue{"Voice recognition is not ready: add your " +
                              provider_display_name(provider) +
                              " API key in Settings → AI & Models.",
                          VoiceIssueCode::cloud_key_missing};
    }
    // Passes without a key lookup, so it has to be handled before the unknown provider answer
    // below.
    if (provider == "orvel_cloud") return std::nullopt;
    return VoiceIssue{
        "Voice recognition is not ready: unknown speech provider \"" + provider + "\".",
        VoiceIssueCode::unknown_provider};
}

// Being ready is defined as having no issue, so the mode cycle and the health messages cannot
// disagree about a mode.
bool mode_voice_ready(const config::AppConfig& settings, const config::DictationMode& mode) {
    return !validate_mode_voice_issue(settings, mode).has_value();
}

// Both parts must be present for the same model: the files of one model and the runtime of another
// do not count. The active mode plays no part, and a new built-in model has to be added to this
// list to be seen.
bool any_local_stt_ready() {
    static constexpr std::array<std::string_view, 4> kLocalModels = {
        "sensevoice", "whisper_base", "parakeet_tdt_06b", "moonshine_small"};
    for (auto model : kLocalModels)
        if (stt::is_installed(model) && stt::sidecar_installed_for_model(model)) return true;
    return false;
}

std::optional<std::string> next_voice_ready_mode_id(const config::AppConfig& settings,
                                                    std::string_view current_mode_id) {
    return next_voice_ready_mode_id(settings, current_mode_id, mode_voice_ready);
}

// An id that matches no mode leaves the start at 0, so the first mode is treated as the current
// one and the search begins with the second. An empty list or a single mode gives nullopt.
std::optional<std::string> next_voice_ready_mode_id(const config::AppConfig& settings,
                                                    std::string_view current_mode_id,
                                                    const ModeReadiness& ready) {
    const std::size_t n = settings.modes.size();
    if (n == 0) return std::nullopt;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (settings.modes[i].id == current_mode_id) {
            start = i;
            break;
        }
    }
    // Steps run from 1 to n - 1, which visits each other mode once and leaves out the start. With
    // three modes and start 2, step 1 gives index 0 and step 2 gives index 1.
    for (std::size_t step = 1; step < n; ++step) {
        const auto& mode = settings.modes[(start + step) % n];
        if (ready(settings, mode)) return mode.id;
    }
    return std::nullopt;
}

ModeCycleOutcome cycle_to_next_voice_ready(config::AppConfig& settings) {
    return cycle_to_next_voice_ready(settings, mode_voice_ready);
}

// The caller's readiness test is used for both the search and the final look through the list, so
// the three outcomes rest on one rule. Nothing is written to the settings unless the search finds
// a mode.
ModeCycleOutcome cycle_to_next_voice_ready(config::AppConfig& settings,
                                           const ModeReadiness& ready) {
    const std::string active = settings.active_mode_id;
    if (auto next = next_voice_ready_mode_id(settings, active, ready)) {
        // `next` owns its copy of the id, so it stays usable for the name lookup after the
        // settings have been changed.
        config::apply_user_selected_mode(settings, *next);
        std::string name;
        for (const auto& m : settings.modes)
            if (m.id == *next) {
                name = m.name;
                break;
            }
        return ModeSwitched{config::user_facing_mode_name(*next, name)};
    }
    // No other mode is ready at this point, so this loop normally finds the active mode or
    // nothing. A hit means there is nowhere else to go; no hit means dictation has no ready mode
    // at all.
    for (const auto& mode : settings.modes)
        if (ready(settings, mode)) return ModeUnchanged{};
    return NoReadyMode{active};
}

// The real resolution is tried first, and a reason is sought only when it fails. A mode with
// polishing off needs no model and therefore has no error.
std::optional<std::string> validate_mode_ai(const config::AppConfig& settings,
                                            const config::DictationMode& mode) {
    if (!mode.improve_enabled) return std::nullopt;
    if (llm::resolve_llm_for_dictation_mode(settings, mode)) return std::nullopt;
    const config::ModeModelRef ref = config::resolve_llm_ref(settings, mode);
    if (ref.is_default()) {
        return "AI assistant is not ready: set an AI model on this mode or the Plain mode.";
    }
    // Tested before the key message, because asking for an API key would not help with a provider
    // the program does not know.
    if (auto unknown = llm::unknown_llm_provider_message(ref.provider)) {
        return "AI assistant is not ready: " + *unknown + ".";
    }
    return "AI assistant is not ready: add your " +
           provider_display_name(text::trim(ref.provider)) +
           " API key in Settings → AI & Models, or pick a model on this mode.";
}

// Speech and AI are judged independently, so a mode can report both errors at once. voice_error
// and voice_code are set together or not at all.
ModeStackHealth evaluate_mode_stack_health(const config::AppConfig& settings,
                                           const config::DictationMode& mode) {
    ModeStackHealth h;
    h.mode_id = mode.id;
    if (auto issue = validate_mode_voice_issue(settings, mode)) {
        h.voice_error = issue->message;
        h.voice_code = std::string(to_text(issue->code));
    }
    h.ai_error = validate_mode_ai(settings, mode);
    return h;
}

// The records keep the order of settings.modes, one for each mode, ready or not.
std::vector<ModeStackHealth> evaluate_all_modes_stack_health(const config::AppConfig& settings) {
    std::vector<ModeStackHealth> out;
    out.reserve(settings.modes.size());
    for (const auto& mode : settings.modes)
        out.push_back(evaluate_mode_stack_health(settings, mode));
    return out;
}

// The two provider problems share one label because neither is solved by a single install or key.
// The codes from to_text still tell them apart.
std::string_view fix_label(VoiceIssueCode code) {
    switch (code) {
        case VoiceIssueCode::local_model_missing: return "Install the model";
        case VoiceIssueCode::local_runtime_missing: return "Install the runtime";
        case VoiceIssueCode::cloud_key_missing: return "Add API key";
        case VoiceIssueCode::no_provider:
        case VoiceIssueCode::unknown_provider: return "Can't use this mode";
    }
    return "Can't use this mode";
}

// The microphone answer is captured by value, so it is fixed at this call and outlives it. The
// local engines are looked up anew whenever the second function is called.
MachineReadiness kept_readiness(audio::InputDevicesSeen microphones) {
    return {[microphones] { return microphones != audio::InputDevicesSeen::none; },
            [] { return any_local_stt_ready(); }};
}

// The microphone comes first because no mode can dictate without one. An unset function skips that
// check, as calling an empty std::function would throw.
std::optional<NeedsFixInfo> idle_needs_fix(const config::AppConfig& settings,
                                           const MachineReadiness& machine) {
    if (machine.has_input_device && !machine.has_input_device())
        return NeedsFixInfo{"no_input_device", "No microphone", settings.active_mode_id};
    const config::DictationMode active = config::find_active_mode(settings);
    const auto issue = validate_mode_voice_issue(settings, active);
    if (!issue) return std::nullopt;
    // A missing cloud key, for instance, becomes the code "cloud_key_missing" with the label "Add
    // API key", tied to the mode that was actually checked.
    return NeedsFixInfo{std::string(to_text(issue->code)), std::string(fix_label(issue->code)),
                        active.id};
}

// The order decides which single problem is shown. The off switch comes first, so a user who has
// turned dictation off is not asked about microphones, models or keys.
std::optional<NeedsFixInfo> start_dictation_needs_fix(const config::AppConfig& settings,
                                                      bool sensitive_app,
                                                      const MachineReadiness& machine) {
    if (!settings.dictation_enabled)
        return NeedsFixInfo{"dictation_off", "Dictation is off", settings.active_mode_id};
    if (auto idle = idle_needs_fix(settings, machine)) return idle;
    // A cloud mode that passed the idle check is still stopped in a sensitive application when no
    // local engine is ready. An unset local_stt_ready counts as not ready, whereas an unset
    // has_input_device raises no objection.
    if (sensitive_app && !(machine.local_stt_ready && machine.local_stt_ready())) {
        return NeedsFixInfo{"sensitive_no_local", "Sensitive app — install local",
                            settings.active_mode_id};
    }
    return std::nullopt;
}

}  // namespace orvel::voice
