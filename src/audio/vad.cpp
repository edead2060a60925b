/*
 * Finds stretches of speech by loudness: each 20 ms frame is judged by how many samples exceed a
 * threshold, and a long enough quiet run closes the open segment. The stream keeps its state
 * between advance() calls and stores positions from the start of the recording, so callers pass
 * the whole recording each time. finish() judges the remainder, closes an open segment and applies
 * the end pad.
 */
#include "audio/vad.hpp"

#include <algorithm>
#include <cmath>

namespace orvel::audio {
namespace {

constexpr std::size_t kRate = 16000;
constexpr std::size_t kFrame = 320;          // 20 ms
constexpr std::size_t kVoicedPerFrame = 15;  // a frame needs more loud samples than this

std::size_t to_samples(double secs) {
    const double v = secs * static_cast<double>(kRate);
    if (!(v > 0.0)) return 0;  // negative and NaN give 0
    // Without the cap, converting a value too large for size_t would be undefined.
    if (v >= 1e15) return static_cast<std::size_t>(1e15);
    return static_cast<std::size_t>(v);
}

}  // namespace

VADConfig VADConfig::for_preset(VADPreset preset) {
    switch (preset) {
        case VADPreset::Fast: return {0.8, 0.25, 0.3, 0.03f};
        case VADPreset::Balanced: return {1.5, 0.25, 0.3, 0.02f};
        case VADPreset::Accurate: return {2.5, 0.25, 0.3, 0.01f};
    }
    return {};
}

VADConfig vad_config_for(config::VADPreset preset) {
    switch (preset) {
        case config::VADPreset::Fast: return VADConfig::for_preset(VADPreset::Fast);
        case config::VADPreset::Accurate: return VADConfig::for_preset(VADPreset::Accurate);
        case config::VADPreset::Balanced: break;
    }
    return VADConfig::for_preset(VADPreset::Balanced);
}

std::vector<SpeechSegment> VADProcessor::process(std::span<const float> samples) const {
    VADStream stream(config_);
    return stream.finish(samples);
}

// The minimum length is capped at 800 samples (50 ms), and the minimum of loud samples lies
// between 1 and 32: a setting of 0.25 s is 4000 samples, which gives 800 and 32.
VADStream::VADStream(VADConfig config)
    : silence_(to_samples(config.silence_secs)),
      min_len_(std::min<std::size_t>(to_samples(config.min_speech_secs), 800)),
      min_voiced_(std::min<std::size_t>(std::max<std::size_t>(min_len_, 1), 32)),
      pad_(to_samples(config.end_pad_secs)),
      threshold_(config.threshold) {}

// Measures from the first to the last loud sample, so trailing silence does not help a short noise
// reach the minimum length.
void VADStream::close() {
    const std::size_t len = last_voiced_ + 1 - seg_start_;
    if (len >= min_len_ && voiced_count_ >= min_voiced_)
        found_.push_back({seg_start_, last_voiced_ + 1});
}

void VADStream::frame(std::span<const float> all, std::size_t s, std::size_t e) {
    std::size_t count = 0, first = 0, last = 0;
    for (std::size_t i = s; i < e; ++i) {
        if (std::fabs(all[i]) > threshold_) {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    }
    if (count > kVoicedPerFrame) {
        if (!in_speech_) {
            seg_start_ = first;
            voiced_count_ = count;
        } else {
            voiced_count_ += count;
        }
        in_speech_ = true;
        last_voiced_ = last;
        // Silence counts from the sample after the last loud one: in a frame ending at 640 with
        // its last loud sample at 600, the run starts at 39.
        silence_run_ = e - (last_voiced_ + 1);
    } else if (in_speech_) {
        // A frame with 15 or fewer loud samples counts as silent in full.
        silence_run_ += e - s;
        if (silence_run_ >= silence_) {
            close();
            in_speech_ = false;
            silence_run_ = 0;
            voiced_count_ = 0;
        }
    }
}

void VADStream::advance(std::span<const float> so_far) {
    while (judged_ + kFrame <= so_far.size()) {
        frame(so_far, judged_, judged_ + kFrame);
        judged_ += kFrame;
    }
}

std::vector<SpeechSegment> VADStream::finish(std::span<const float> all) {
    advance(all);
    const std::size_t n = all.size();
    if (judged_ < n) {
        frame(all, judged_, n);
        judged_ = n;
    }
    if (in_speech_) close();
    in_speech_ = false;
    std::vector<SpeechSegment> segments = std::move(found_);
    found_.clear();
    for (auto& seg : segments) {
        // Guarded against overflow for absurd pad settings.
        seg.end = pad_ >= n ? n : std::min(seg.end + pad_, n);
    }
    return segments;
}

}  // namespace orvel::audio
