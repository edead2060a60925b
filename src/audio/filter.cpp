/*
 * Cleans up recorded speech in place: high-pass, noise gate, compressor, then scaling to a target
 * peak. apply_filter_chain does this on a complete array, while FilterChainStream takes the
 * samples block by block and carries the filter state between calls. The final scaling needs the
 * peak of the whole take, so the stream tracks it in push and applies the gain in finish, after
 * the last block. Both get their constants from filter_coefficients and leave samples untouched
 * when the rate is 0 or filtering is off.
 */
#include "audio/filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvel::audio {
namespace {

// Decibels of amplitude: 0 dB gives 1, -20 dB gives 0.1.
float db_to_linear(float db) {
    return std::pow(10.0f, db / 20.0f);
}

// NaN settings fall to the low end of their range rather than slipping
// through std::clamp unchanged.
float clamp_setting(float v, float lo, float hi) {
    if (std::isnan(v)) return lo;
    return std::clamp(v, lo, hi);
}

}  // namespace

// Starting x_prev at the first sample makes the first output 0, so a constant offset causes no
// click. With alpha 0.9, the input 0.5, 0.5, 0.7 becomes 0, 0, 0.18.
void highpass_stage(std::span<float> s, float alpha) {
    if (s.empty()) return;
    float y_prev = 0.0f;
    float x_prev = s[0];
    for (float& x : s) {
        const float y = alpha * (y_prev + x - x_prev);
        x_prev = x;
        y_prev = y;
        x = y;
    }
}

// env follows the level and gain glides towards target. Below the threshold the target falls
// smoothly to a floor of 0.08, so quiet parts are lowered, not muted: at half the threshold it is
// about 0.59. The threshold is a divisor and must be above 0.
void noise_gate_stage(std::span<float> s, float threshold, float attack, float release) {
    float env = 0.0f;
    float gain = 1.0f;
    for (float& x : s) {
        const float v = std::fabs(x);
        env += (v - env) * (env < v ? attack : release);
        const float target =
            env >= threshold ? 1.0f : std::pow(env / threshold, 0.85f) * 0.92f + 0.08f;
        gain += (target - gain) * attack;
        x *= gain;
    }
}

void compressor_stage(std::span<float> s, float ratio, float threshold, float attack,
                      float release) {
    float env = 0.0f;
    float gain = 1.0f;
    for (float& x : s) {
        const float v = std::fabs(x);
        env += (v - env) * (env < v ? attack : release);
        float target = 1.0f;
        if (env > threshold) {
            // Only the excess over the threshold is divided by the ratio. With ratio 4, threshold
            // 0.1 and env 0.5, the wanted level is 0.2 and the target gain 0.4.
            target = std::min(((env - threshold) / ratio + threshold) / std::max(env, 1e-8f), 1.0f);
        }
        // The gain drops at the attack speed and recovers at the release speed.
        gain += (target - gain) * (target < gain ? attack : release);
        x *= gain;
    }
}

void normalize_stage(std::span<float> s, float target) {
    float peak = 0.0f;
    for (float x : s) {
        const float v = std::fabs(x);
        if (v > peak) peak = v;  // false for NaN, so NaN is skipped
    }
    // Near-silence is left alone; dividing by such a peak would give a huge or infinite gain.
    if (peak < 1e-9f) return;
    const float gain = target / peak;
    for (float& x : s) x = normalized(x, gain);
}

// The share of the remaining distance covered per sample. At 16000 Hz and 0.005 s that is 1 -
// exp(-1/80), about 0.0124; the lower bound of 1 avoids a division by zero and caps the share near
// 0.63.
double smoothing_coefficient(std::uint32_t rate, double seconds) {
    return 1.0 - std::exp(-1.0 / std::max(static_cast<double>(rate) * seconds, 1.0));
}

// The rate must not be 0, which both callers check first. Settings are clamped here, so the stages
// can rely on a ratio of at least 1 and thresholds above 0.
FilterCoefficients filter_coefficients(const config::AudioFilterConfig& c, std::uint32_t rate) {
    FilterCoefficients k{};
    const float fc = std::max(clamp_setting(c.highpass_cutoff_hz, 20.0f, 500.0f), 1.0f);
    const double rc = 1.0 / (2.0 * std::numbers::pi * fc);
    const double dt = 1.0 / static_cast<double>(rate);
    // An 80 Hz cutoff at 16000 Hz gives an alpha of about 0.97; a higher cutoff lowers it and
    // removes more.
    k.highpass_alpha = static_cast<float>(rc / (rc + dt));

    k.gate_threshold =
        std::max(db_to_linear(clamp_setting(c.noise_gate_threshold_db, -80.0f, 0.0f)), 1e-6f);
    k.gate_attack = static_cast<float>(smoothing_coefficient(rate, 0.005));
    k.gate_release = static_cast<float>(smoothing_coefficient(rate, 0.05));

    k.compressor_ratio = clamp_setting(c.compressor_ratio, 1.0f, 20.0f);
    k.compressor_threshold =
        std::max(db_to_linear(clamp_setting(c.compressor_threshold_db, -60.0f, 0.0f)), 1e-6f);
    k.compressor_attack = static_cast<float>(smoothing_coefficient(rate, 0.01));
    k.compressor_release = static_cast<float>(smoothing_coefficient(rate, 0.1));

    k.normalize_target =
        std::clamp(db_to_linear(clamp_setting(c.normalize_target_db, -24.0f, 0.0f)), 0.01f, 1.0f);
    return k;
}

void apply_filter_chain(std::span<float> samples, const config::AudioFilterConfig& config,
                        std::uint32_t rate) {
    if (rate == 0 || samples.empty() || !config.enabled ||
        config.preset == config::AudioFilterPreset::Off) {
        return;
    }
    // This has to come before the stages: their running values feed into every later sample, so
    // one NaN would spoil the rest of the take.
    for (float& x : samples) {
        if (!std::isfinite(x)) x = 0.0f;
    }
    const FilterCoefficients k = filter_coefficients(config, rate);
    highpass_stage(samples, k.highpass_alpha);
    noise_gate_stage(samples, k.gate_threshold, k.gate_attack, k.gate_release);
    compressor_stage(samples, k.compressor_ratio, k.compressor_threshold, k.compressor_attack,
                     k.compressor_release);
    normalize_stage(samples, k.normalize_target);
}

FilterChainStream::FilterChainStream(const config::AudioFilterConfig& config, std::uint32_t rate)
    : active_(rate != 0 && config.enabled && config.preset != config::AudioFilterPreset::Off) {
    if (active_) k_ = filter_coefficients(config, rate);
}

// Each stage's expressions are those of the whole-array stages above, so the
// results match to the bit.
void FilterChainStream::push(std::span<float> s) {
    if (!active_ || s.empty()) return;
    for (float& x : s) {
        if (!std::isfinite(x)) x = 0.0f;
    }
    // Done for the first non-empty block only. Repeating it per block would drop the step between
    // two blocks and make the result depend on where the take was cut.
    if (!started_) {
        hp_x_ = s[0];
        started_ = true;
    }
    // Each loop needs just the current sample and the carried state, so finishing one stage over
    // the block before the next begins gives the same values as a run over the whole take.
    for (float& x : s) {
        const float y = k_.highpass_alpha * (hp_y_ + x - hp_x_);
        hp_x_ = x;
        hp_y_ = y;
        x = y;
    }
    for (float& x : s) {
        const float v = std::fabs(x);
        gate_env_ += (v - gate_env_) * (gate_env_ < v ? k_.gate_attack : k_.gate_release);
        const float target = gate_env_ >= k_.gate_threshold
                                 ? 1.0f
                                 : std::pow(gate_env_ / k_.gate_threshold, 0.85f) * 0.92f + 0.08f;
        gate_gain_ += (target - gate_gain_) * k_.gate_attack;
        x *= gate_gain_;
    }
    for (float& x : s) {
        const float v = std::fabs(x);
        comp_env_ +=
            (v - comp_env_) * (comp_env_ < v ? k_.compressor_attack : k_.compressor_release);
        float target = 1.0f;
        if (comp_env_ > k_.compressor_threshold) {
            target = std::min(((comp_env_ - k_.compressor_threshold) / k_.compressor_ratio +
                               k_.compressor_threshold) /
                                  std::max(comp_env_, 1e-8f),
                              1.0f);
        }
        comp_gain_ += (target - comp_gain_) *
                      (target < comp_gain_ ? k_.compressor_attack : k_.compressor_release);
        x *= comp_gain_;
        const float a = std::fabs(x);
        if (a > peak_) peak_ = a;  // false for NaN, as in the normaliser
    }
}

// Final only once the last block is pushed, since a louder block still lowers it: with target 0.8,
// a peak rising from 0.4 to 0.8 takes the gain from 2 to 1.
float FilterChainStream::gain() const {
    if (!active_ || peak_ < 1e-9f) return 1.0f;
    return k_.normalize_target / peak_;
}

// The peak the take has once gain() is applied, capped at full scale.
float FilterChainStream::peak_after() const {
    if (!active_ || peak_ < 1e-9f) return peak_;
    return std::min(peak_ * gain(), 1.0f);
}

// Expects the samples that push already filtered, joined together, and must run once per take: a
// second call would apply the gain again. Returns the resulting peak, or the unscaled one when
// nothing was changed.
float FilterChainStream::finish(std::span<float> all) const {
    if (!active_ || all.empty() || peak_ < 1e-9f) return peak_;
    const float g = gain();
    for (float& x : all) x = normalized(x, g);
    return peak_after();
}

}  // namespace orvel::audio
