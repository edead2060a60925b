#pragma once
// How much of a recording is voice: a small voice-probability estimator that
// works on 10 ms frames at 48 kHz, and `voiced_ms`, which feeds a 16 kHz
// recording through it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace orvel::audio {

// Per-frame voice probability from signal cues: loudness above the tracked
// noise floor, periodicity in the pitch range and spectral shape. Frames are
// 480 samples at 48 kHz on the 16-bit scale (-32768..32767); the state carries
// over from frame to frame.
class VoiceProbabilityEstimator {
public:
    static constexpr std::size_t kFrameSize = 480;

    struct Features {
        float level_db = -100.0f;    // frame level, dB re full scale
        float floor_db = -100.0f;    // tracked noise floor
        float modulation_db = 0.0f;  // level range over the last 400 ms
        float periodicity = 0.0f;    // best normalised autocorrelation, 60-400 Hz
        float flatness = 1.0f;       // spectral flatness, 100-3500 Hz
        float peak_share = 0.0f;     // share of that band's energy near its strongest bin
    };

    VoiceProbabilityEstimator();
    ~VoiceProbabilityEstimator();
    VoiceProbabilityEstimator(const VoiceProbabilityEstimator&) = delete;
    VoiceProbabilityEstimator& operator=(const VoiceProbabilityEstimator&) = delete;

    // Returns the probability (0..1) that the frame holds voice and writes a
    // copy of the frame, attenuated where no voice is heard, to `denoised`.
    float process_frame(std::span<float, kFrameSize> denoised,
                        std::span<const float, kFrameSize> frame);

    const Features& last_features() const { return features_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Features features_;
};

// Milliseconds judged voice in a 16 kHz mono recording: none at any other
// rate, 0 for an empty recording. Each 10 ms frame after the first counts when
// the estimator's probability is 0.8 or more.
std::optional<std::uint32_t> voiced_ms(std::span<const float> samples, std::uint32_t rate);

// `voiced_ms` worked out while a 16 kHz recording grows: `advance` judges
// every 10 ms frame whose samples (with the one after, which the
// interpolation reads) are already there; `finish` judges the rest with the
// recording's true end. Gives what `voiced_ms` gives for the whole.
class VoicedTimeMeter {
public:
    // `so_far` is the whole recording up to now; it only ever grows.
    void advance(std::span<const float> so_far);
    std::uint32_t finish(std::span<const float> all);

private:
    void judge(std::span<const float> samples, std::size_t limit_frames);

    VoiceProbabilityEstimator estimator_;
    std::size_t frames_done_ = 0;
    std::uint32_t total_ = 0;
};

}  // namespace orvel::audio
