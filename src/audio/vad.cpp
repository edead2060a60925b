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
    std::vector<SpeechSegment> segments;
    const std::size_t n = samples.size();
    if (n == 0) return segments;

    const std::size_t silence = to_samples(config_.silence_secs);
    const std::size_t min_len = std::min<std::size_t>(to_samples(config_.min_speech_secs), 800);
    const std::size_t min_voiced = std::min<std::size_t>(std::max<std::size_t>(min_len, 1), 32);
    const std::size_t pad = to_samples(config_.end_pad_secs);
    const float threshold = config_.threshold;

    bool in_speech = false;
    std::size_t seg_start = 0, last_voiced = 0, silence_run = 0, voiced_count = 0;

    auto close = [&] {
        const std::size_t len = last_voiced + 1 - seg_start;
        if (len >= min_len && voiced_count >= min_voiced) {
            // Guarded against overflow for absurd pad settings.
            const std::size_t end = pad >= n ? n : std::min(last_voiced + 1 + pad, n);
            segments.push_back({seg_start, end});
        }
    };

    for (std::size_t s = 0; s < n; s += kFrame) {
        const std::size_t e = std::min(s + kFrame, n);
        std::size_t count = 0, first = 0, last = 0;
        for (std::size_t i = s; i < e; ++i) {
            if (std::fabs(samples[i]) > threshold) {
                if (count == 0) first = i;
                last = i;
                ++count;
            }
        }
        if (count > kVoicedPerFrame) {
            if (!in_speech) {
                seg_start = first;
                voiced_count = count;
            } else {
                voiced_count += count;
            }
            in_speech = true;
            last_voiced = last;
            silence_run = e - (last_voiced + 1);
        } else if (in_speech) {
            silence_run += e - s;
            if (silence_run >= silence) {
                close();
                in_speech = false;
                silence_run = 0;
                voiced_count = 0;
            }
        }
    }
    if (in_speech) close();
    return segments;
}

}  // namespace orvel::audio
