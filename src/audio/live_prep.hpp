#pragma once
// The work a recording needs before transcription, done while it arrives:
// conversion to 16 kHz, the raw peak, the voiced time, the clean-up chain
// and the speech segments of the cleaned recording. A stop then only
// finishes the tail instead of running the whole recording through each
// step. Each result equals the whole-recording function's
// (resample_to_16k_mono, voiced_ms, apply_filter_chain, VADProcessor) exactly.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/filter.hpp"
#include "audio/resample.hpp"
#include "audio/vad.hpp"
#include "audio/voice_presence.hpp"
#include "common/error.hpp"
#include "config/audio_filter_config.hpp"

namespace orvel::audio {

// What the speech gate would work out from a 16 kHz recording, worked out
// already. `filtered` is the recording after the chain with `filter` (the
// recording itself when that chain does not run).
struct PreparedAudio {
    std::uint32_t sample_rate = 16000;
    std::size_t length = 0;  // samples of the 16 kHz recording it was made from
    float raw_peak = 0.0f;
    std::optional<std::uint32_t> voiced_ms;
    config::AudioFilterConfig filter;
    std::shared_ptr<const std::vector<float>> filtered;
    float filtered_peak = 0.0f;
    // The speech segments of `filtered` under `vad`, when worked out.
    std::optional<VADConfig> vad;
    std::shared_ptr<const std::vector<SpeechSegment>> segments;

    // Whether it stands for the gate's own work on `length` samples at
    // `rate` with `wanted` settings.
    bool fits(std::size_t samples, std::uint32_t rate,
              const config::AudioFilterConfig& wanted) const {
        return filtered && samples == length && rate == sample_rate && wanted == filter;
    }
};

struct LiveResult {
    std::vector<float> samples;  // the recording at 16 kHz
    std::shared_ptr<const PreparedAudio> prepared;
};

class LivePrep {
public:
    // `rate` is the device's; without `filter` the chain is left to the gate,
    // without `vad` the speech segments to the transcription.
    static Result<LivePrep> create(std::uint32_t rate,
                                   std::optional<config::AudioFilterConfig> filter,
                                   std::optional<VADConfig> vad = std::nullopt);

    // The next samples at the device's rate.
    Result<void> push(std::span<const float> device_samples);
    // The tail; afterwards the object takes nothing more.
    Result<LiveResult> finish();

    // Past this many 16 kHz samples (10 minutes) no normalised copy is kept
    // while recording: the stop normalises the whole take instead.
    static constexpr std::size_t kNormalisedLimit = 16000 * 600;

private:
    LivePrep(Resampler resampler, std::optional<config::AudioFilterConfig> filter,
             std::optional<VADConfig> vad);
    void take(std::size_t from);
    void keep_up(std::size_t budget);

    Resampler resampler_;
    std::optional<config::AudioFilterConfig> filter_;
    std::optional<VADConfig> vad_config_;
    std::optional<FilterChainStream> chain_;
    std::vector<float> samples_;   // 16 kHz so far
    std::vector<float> filtered_;  // the same through the chain's first stages
    // `filtered_` normalised with the gain of the peak so far, and its speech
    // segments; a louder peak changes the gain and starts both again, so the
    // stop finishes only the tail unless the take's loudest moment was in it.
    std::vector<float> normalised_;
    float normalised_gain_ = 0.0f;
    bool normalising_ = true;
    std::optional<VADStream> vad_;
    std::unique_ptr<VoicedTimeMeter> voiced_;
    float raw_peak_ = 0.0f;
    bool done_ = false;
};

}  // namespace orvel::audio
