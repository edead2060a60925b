#pragma once
// Energy-based voice-activity detection on 16 kHz mono recordings: cuts a
// recording into speech segments so only speech is sent to the engine.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "config/stt_config.hpp"

namespace orvel::audio {

// The speech settings' `vad_preset`.
enum class VADPreset : std::uint8_t { Fast = 0, Balanced = 1, Accurate = 2 };

struct VADConfig {
    double silence_secs = 1.5;
    double min_speech_secs = 0.25;
    double end_pad_secs = 0.3;
    float threshold = 0.02f;

    static VADConfig for_preset(VADPreset preset);
    bool operator==(const VADConfig&) const = default;
};

// The settings for the speech settings' preset.
VADConfig vad_config_for(config::VADPreset preset);

// [start, end): start inclusive, end exclusive.
struct SpeechSegment {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const SpeechSegment&) const = default;
};

class VADProcessor {
public:
    explicit VADProcessor(VADConfig config) : config_(config) {}

    // Segments in ascending order; an empty recording gives none.
    std::vector<SpeechSegment> process(std::span<const float> samples) const;

    const VADConfig& config() const { return config_; }

private:
    VADConfig config_;
};

}  // namespace orvel::audio
