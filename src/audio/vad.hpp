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

// The same detection fed while a recording grows: `advance` judges every
// whole frame not judged yet, `finish` the last short frame, and the
// segments equal VADProcessor::process on the whole recording.
class VADStream {
public:
    explicit VADStream(VADConfig config);

    // `so_far` is the whole recording up to now; it only ever grows.
    void advance(std::span<const float> so_far);
    std::vector<SpeechSegment> finish(std::span<const float> all);
    // Samples judged so far (whole frames).
    std::size_t judged() const { return judged_; }

private:
    void frame(std::span<const float> all, std::size_t s, std::size_t e);
    void close();

    std::size_t silence_ = 0, min_len_ = 0, min_voiced_ = 0, pad_ = 0;
    float threshold_ = 0.0f;
    std::size_t judged_ = 0;
    bool in_speech_ = false;
    std::size_t seg_start_ = 0, last_voiced_ = 0, silence_run_ = 0, voiced_count_ = 0;
    // Accepted segments as (start, last voiced sample + 1): the end pad is
    // cut to the recording's length once that is known.
    std::vector<SpeechSegment> found_;
};

}  // namespace orvel::audio
