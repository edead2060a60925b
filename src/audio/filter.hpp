#pragma once
// The recording clean-up chain: high-pass against rumble, a soft noise gate,
// a compressor and a peak normaliser, run in place before transcription and on
// the microphone test's recording.
#include <algorithm>
#include <cstdint>
#include <span>

#include "config/audio_filter_config.hpp"

namespace orvel::audio {

// One-pole smoothing coefficient of a time constant t (seconds) at `rate`:
// 1 - exp(-1 / max(rate * t, 1)).
double smoothing_coefficient(std::uint32_t rate, double seconds);

// The values the chain actually uses after clamping the settings.
struct FilterCoefficients {
    float highpass_alpha;
    float gate_threshold;  // linear
    float gate_attack;
    float gate_release;
    float compressor_ratio;
    float compressor_threshold;  // linear
    float compressor_attack;
    float compressor_release;
    float normalize_target;  // linear peak
};
FilterCoefficients filter_coefficients(const config::AudioFilterConfig& config, std::uint32_t rate);

// The four stages, in chain order, each one pass in place with fresh state.
void highpass_stage(std::span<float> samples, float alpha);
void noise_gate_stage(std::span<float> samples, float threshold, float attack, float release);
void compressor_stage(std::span<float> samples, float ratio, float threshold, float attack,
                      float release);
// Scales to the target peak (linear) and clamps to -1..1; silence (peak under
// 1e-9) is left alone.
void normalize_stage(std::span<float> samples, float target);
// One sample through the normaliser's scaling.
inline float normalized(float x, float gain) {
    return std::clamp(x * gain, -1.0f, 1.0f);
}

// Filters the samples in place. Does nothing for an empty array, a zero rate,
// `enabled` false or the preset Off. Samples that are not finite are set to 0
// first, so one bad sample cannot poison the envelopes and the normaliser.
void apply_filter_chain(std::span<float> samples, const config::AudioFilterConfig& config,
                        std::uint32_t rate);

// The same chain fed piece by piece while a recording arrives: `push` runs
// the three stages with state carried from piece to piece and keeps the
// running peak, `finish` scales the whole result. For any split of a
// recording the outcome equals `apply_filter_chain` on it whole.
class FilterChainStream {
public:
    FilterChainStream(const config::AudioFilterConfig& config, std::uint32_t rate);

    // Whether the chain runs at all (a disabled chain leaves samples alone).
    bool active() const { return active_; }
    // Filters the next piece in place.
    void push(std::span<float> piece);
    // Normalises everything pushed, given whole and in order; gives the
    // largest absolute value of the result (peak_after()).
    float finish(std::span<float> all) const;
    // The normaliser's gain for everything pushed so far: 1 for silence and
    // for a chain that does not run (scaling by 1 changes no sample there).
    float gain() const;
    // The largest absolute value after normalisation (what a pass over the
    // result would find: scaling by a positive gain keeps the order).
    float peak_after() const;

private:
    bool active_ = false;
    bool started_ = false;
    FilterCoefficients k_{};
    float hp_y_ = 0.0f, hp_x_ = 0.0f;
    float gate_env_ = 0.0f, gate_gain_ = 1.0f;
    float comp_env_ = 0.0f, comp_gain_ = 1.0f;
    float peak_ = 0.0f;
};

}  // namespace orvel::audio
