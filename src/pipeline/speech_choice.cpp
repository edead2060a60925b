/*
 * Works out which speech settings a dictation uses, starting from the active mode and then
 * applying the privacy rule for sensitive applications. apply_sensitive_force_local either passes
 * settings through, switches them to an installed local model, or fails;
 * effective_stt_config_for_foreground turns that failure into local settings as well.
 * effective_stt_config is the entry that copes with an unknown foreground window.
 */
#include "pipeline/speech_choice.hpp"

#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "config/mode_resolution.hpp"
#include "config/privacy.hpp"
#include "focus/foreground.hpp"
#include "log/log.hpp"
#include "pipeline/speech_provider.hpp"
#include "stt/local/model_store.hpp"

namespace orvel::pipeline {
namespace {

bool is_local_provider(std::string_view provider) {
    return text::eq_ignore_ascii_case(provider, "local");
}

// The pointer refers into settings.modes and is valid only as long as that list is left alone. The
// first mode with the id wins; null means there is none.
const config::DictationMode* speech_mode_by_id(const config::AppConfig& settings,
                                               std::string_view id) {
    for (const auto& m : settings.modes)
        if (m.id == id) return &m;
    return nullptr;
}

// Keeps a model that is already named and fills in the default only for a missing or blank one. It
// does not check that the model is installed.
void force_local_speech(config::STTConfig& stt) {
    stt.mode = config::STTMode::Local;
    stt.provider = "local";
    if (!stt.local_model || text::is_blank(*stt.local_model))
        stt.local_model = std::string(pipeline::kDefaultLocalModel);
}

}  // namespace

Result<config::STTConfig> apply_sensitive_force_local(const config::AppConfig& settings,
                                                      config::STTConfig stt,
                                                      std::string_view process_name,
                                                      std::string_view window_title) {
    const auto& patterns = settings.privacy.sensitive_app_patterns;
    // Any one of these conditions leaves the settings untouched: detection off, no patterns, or no
    // match on process name and window title.
    if (!settings.privacy.sensitive_app_detection || patterns.empty() ||
        !config::foreground_matches_sensitive_patterns(patterns, process_name, window_title)) {
        return stt;
    }
    log::info(kSpeechChoiceLog, "Sensitive app detected ({}), forcing Local STT", process_name);
    // Candidates are tried in order: the configured local model (or the built-in default if
    // blank), then the model of the "default" mode if that mode is local. For example, if "a" is
    // configured but not installed and the default mode uses installed "b", the result is "b".
    std::string candidate = stt.local_model && !text::is_blank(*stt.local_model)
                                ? *stt.local_model
                                : std::string(pipeline::kDefaultLocalModel);
    if (!stt::is_installed(candidate)) {
        if (const auto* base = speech_mode_by_id(settings, "default");
            base && is_local_provider(base->voice_model.provider)) {
            candidate = std::string(text::trim(base->voice_model.model_id));
            // A blank model id in the default mode falls back to the built-in default, which must
            // then pass the install check below.
            if (candidate.empty()) candidate = std::string(pipeline::kDefaultLocalModel);
        }
        if (!stt::is_installed(candidate)) return fail("no usable local model is installed");
        stt.local_model = candidate;
    }
    force_local_speech(stt);
    return stt;
}

config::STTConfig effective_stt_config_for_foreground(const config::AppConfig& settings,
                                                      std::string_view process_name,
                                                      std::string_view window_title) {
    config::STTConfig base;
    if (const auto* mode = config::find_user_active_mode(settings)) {
        base = config::effective_stt_for_mode(settings, *mode);
    } else {
        // With no active mode, the stored settings serve as a base, but mode and provider are
        // overridden to cloud speech through Groq.
        base = settings.stt_config;
        base.mode = config::STTMode::Cloud;
        base.provider = "groq";
    }
    // base is passed as a copy, because the failure path below still needs it.
    auto forced = apply_sensitive_force_local(settings, base, process_name, window_title);
    if (forced) return std::move(*forced);
    // A sensitive application never gets cloud speech settings, even when
    // the dictation cannot succeed for want of a local model.
    force_local_speech(base);
    return base;
}

config::STTConfig effective_stt_config(const config::AppConfig& settings,
                                       const std::optional<focus::ForegroundPair>& front) {
    // The sensitive check needs a process name and a title, so it runs only when the foreground
    // pair is known.
    if (front) {
        return effective_stt_config_for_foreground(settings, front->first, front->second);
    }
    if (const auto* mode = config::find_user_active_mode(settings))
        return config::effective_stt_for_mode(settings, *mode);
    return settings.stt_config;
}

}  // namespace orvel::pipeline
