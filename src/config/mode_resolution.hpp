#pragma once
// Which speech model, language model and languages apply to a mode: the
// mode's own choice, the default mode's, the global one, or the fallback.
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace orvel::config {

// The first mode whose id is exactly "default", or null.
const DictationMode* find_default_mode(const AppConfig& settings);

// The speech model for `mode`; never an inheriting reference.
ModeModelRef resolve_voice_ref(const AppConfig& settings, const DictationMode& mode);

// The language model for `mode`; both texts empty when no level names one.
ModeModelRef resolve_llm_ref(const AppConfig& settings, const DictationMode& mode);

// The recognition languages for `mode`; never empty.
std::vector<std::string> resolve_languages(const AppConfig& settings, const DictationMode& mode);

// The settings' speech configuration with the mode's speech model applied.
STTConfig effective_stt_for_mode(const AppConfig& settings, const DictationMode& mode);

}  // namespace orvel::config
