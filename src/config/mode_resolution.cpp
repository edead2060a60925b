/*
 * Picks the speech model, language model and languages for a mode by walking from the mode's own
 * choice through the global and default-mode settings. The resolvers look the default mode up in
 * the settings record, and effective_stt_for_mode builds on the voice result.
 */
#include "config/mode_resolution.hpp"

namespace orvel::config {

namespace {

// Exact comparisons: a provider typed "Groq" is a user's choice, not the
// factory value.
bool is_fallback(const ModeModelRef& r) {
    return r.provider == "groq" && r.model_id.empty();
}

// Exactly one entry "en"; "EN" or a longer list counts as a user's choice.
bool is_default_list(const std::vector<std::string>& l) {
    return l.size() == 1 && l[0] == "en";
}

bool is_default_mode(const DictationMode& m) {
    return m.id == "default";
}

}  // namespace

const DictationMode* find_default_mode(const AppConfig& settings) {
    for (const auto& m : settings.modes)
        if (is_default_mode(m)) return &m;
    return nullptr;
}

// The default mode's own model does not win at once. With global "groq" and no model id, a default
// mode naming another provider is used; once the global choice differs from that, the global one
// wins.
ModeModelRef resolve_voice_ref(const AppConfig& settings, const DictationMode& mode) {
    if (!is_default_mode(mode) && !mode.voice_model.is_default()) return mode.voice_model;
    const DictationMode* def = find_default_mode(settings);
    // While the global choice is still the factory value, a default mode that
    // names its own model speaks for the user.
    if (def && !def->voice_model.is_default() && !is_fallback(def->voice_model) &&
        is_fallback(settings.voice_model))
        return def->voice_model;
    if (!settings.voice_model.is_default()) return settings.voice_model;
    if (def && !def->voice_model.is_default()) return def->voice_model;
    return fallback_voice_ref();
}

// Here the global choice always ranks above the default mode's, with no factory-value exception.
ModeModelRef resolve_llm_ref(const AppConfig& settings, const DictationMode& mode) {
    if (!mode.language_model.is_default()) return mode.language_model;
    if (!settings.language_model.is_default()) return settings.language_model;
    const DictationMode* def = find_default_mode(settings);
    if (def && !def->language_model.is_default()) return def->language_model;
    return ModeModelRef{};
}

// Same order as resolve_voice_ref, with {"en"} as factory value and an empty list meaning
// "inherit".
std::vector<std::string> resolve_languages(const AppConfig& settings, const DictationMode& mode) {
    if (!is_default_mode(mode) && !mode.languages.empty()) return mode.languages;
    const DictationMode* def = find_default_mode(settings);
    if (def && !def->languages.empty() && !is_default_list(def->languages) &&
        is_default_list(settings.languages))
        return def->languages;
    if (!settings.languages.empty()) return settings.languages;
    if (def && !def->languages.empty()) return def->languages;
    return {"en"};
}

STTConfig effective_stt_for_mode(const AppConfig& settings, const DictationMode& mode) {
    return merge_stt_config_for_voice(settings.stt_config, resolve_voice_ref(settings, mode));
}

}  // namespace orvel::config
