#pragma once
// Speech settings: voice-activity preset, filter chain and transcription
// time-out, plus the provider fields that each dictation overwrites from the
// active mode's speech model (and that older files still carry).
#include <cstdint>
#include <optional>
#include <string>

#include "config/audio_filter_config.hpp"
#include "config/json_reader.hpp"

namespace orvel::config {

struct ModeModelRef;

enum class STTMode : std::uint8_t { Cloud, Local, Hybrid, Auto };

enum class VADPreset : std::uint8_t { Fast, Balanced, Accurate };

// Silence that ends a speech segment, in seconds: 0.8, 1.5, 2.5.
double vad_silence_seconds(VADPreset preset);
// Sample amplitude above which a sample counts as loud: 0.03, 0.02, 0.01.
float vad_amplitude_threshold(VADPreset preset);

struct TranscriptionTimeoutConfig {
    std::uint64_t timeout_min_seconds_cloud = 12;
    std::uint64_t timeout_min_seconds_local = 30;
    std::uint64_t timeout_max_seconds = 120;
    double timeout_multiplier = 2.0;
    std::uint64_t timeout_buffer_seconds = 10;

    // The lower bound that applies to a speech mode: the local one for
    // `Local` only.
    std::uint64_t min_seconds_for(STTMode mode) const;
    // `seconds` raised to the mode's minimum, then cut to the maximum. Files
    // may hold a minimum above the maximum; the maximum wins then. NaN gives
    // the maximum.
    double bound_seconds(double seconds, STTMode mode) const;

    bool operator==(const TranscriptionTimeoutConfig&) const = default;
};

struct STTConfig {
    STTMode mode = STTMode::Cloud;
    std::string provider = "groq";
    json::StringMap api_keys;  // legacy per-provider keys
    std::optional<std::string> api_key;
    std::optional<std::string> local_model;
    std::optional<std::string> cloud_transcription_model;
    VADPreset vad_preset = VADPreset::Balanced;
    AudioFilterConfig audio_filter;
    TranscriptionTimeoutConfig transcription_timeout;

    bool operator==(const STTConfig&) const = default;
};

// The speech settings in effect for a speech model reference: an inheriting
// reference gives the groq cloud default, "local" the local engine, any other
// provider that cloud provider with the reference's model. Never fails.
STTConfig merge_stt_config_for_voice(STTConfig base, const ModeModelRef& voice);

}  // namespace orvel::config
