#include "config/stt_config.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "config/model_ref.hpp"

namespace orvel::config {

double vad_silence_seconds(VADPreset preset) {
    switch (preset) {
        case VADPreset::Fast: return 0.8;
        case VADPreset::Balanced: return 1.5;
        case VADPreset::Accurate: return 2.5;
    }
    return 1.5;
}

float vad_amplitude_threshold(VADPreset preset) {
    switch (preset) {
        case VADPreset::Fast: return 0.03f;
        case VADPreset::Balanced: return 0.02f;
        case VADPreset::Accurate: return 0.01f;
    }
    return 0.02f;
}

std::uint64_t TranscriptionTimeoutConfig::min_seconds_for(STTMode mode) const {
    return mode == STTMode::Local ? timeout_min_seconds_local : timeout_min_seconds_cloud;
}

double TranscriptionTimeoutConfig::bound_seconds(double seconds, STTMode mode) const {
    const auto lo = static_cast<double>(min_seconds_for(mode));
    const auto hi = static_cast<double>(timeout_max_seconds);
    if (std::isnan(seconds)) return hi;
    // Lower bound first, then the upper one, so an inverted pair resolves to
    // the maximum instead of depending on std::clamp's precondition.
    return std::min(std::max(seconds, lo), hi);
}

namespace {
bool is_known_cloud_speech_provider(std::string_view lower) {
    constexpr std::string_view kKnown[] = {"groq",       "openai",     "gemini", "deepgram",
                                           "assemblyai", "elevenlabs", "xai",    "orvel_cloud"};
    return std::find(std::begin(kKnown), std::end(kKnown), lower) != std::end(kKnown);
}
}  // namespace

STTConfig merge_stt_config_for_voice(STTConfig base, const ModeModelRef& voice) {
    if (voice.is_default()) {
        base.mode = STTMode::Cloud;
        base.provider = "groq";
        base.cloud_transcription_model.reset();
        base.local_model.reset();
        return base;
    }
    const std::string provider(text::trim(voice.provider));
    const std::string model(text::trim(voice.model_id));
    const std::string lower = text::to_ascii_lower(provider);
    base.local_model.reset();
    if (lower == "local") {
        base.mode = STTMode::Local;
        base.provider = "local";
        base.local_model = model.empty() ? std::string("sensevoice") : model;
        base.cloud_transcription_model.reset();
        return base;
    }
    base.mode = STTMode::Cloud;
    base.provider = provider;
    if (!model.empty())
        base.cloud_transcription_model = model;
    else if (is_known_cloud_speech_provider(lower))
        base.cloud_transcription_model.reset();
    return base;
}

}  // namespace orvel::config
