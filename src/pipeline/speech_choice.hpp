#pragma once
// The speech settings a dictation gets for the application in front: the
// active mode's, forced to local speech when the application is marked
// sensitive (never cloud speech for it, even without a local model).
#include <string_view>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "focus/foreground.hpp"

namespace orvel::pipeline {

inline constexpr std::string_view kSpeechChoiceLog = "orvel_voice::config::privacy";

// Speech settings forced local for a sensitive application; fails when no
// usable local model is installed.
Result<config::STTConfig> apply_sensitive_force_local(const config::AppConfig& settings,
                                                      config::STTConfig stt,
                                                      std::string_view process_name,
                                                      std::string_view window_title);
config::STTConfig effective_stt_config_for_foreground(const config::AppConfig& settings,
                                                      std::string_view process_name,
                                                      std::string_view window_title);
// For the application in front, read beforehand (focus/foreground.hpp);
// none when it could not be told.
config::STTConfig effective_stt_config(const config::AppConfig& settings,
                                       const std::optional<focus::ForegroundPair>& front);

}  // namespace orvel::pipeline
