#include "audio/voice_presence.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace orvel::audio {
namespace {

constexpr std::size_t kDecimation = 6;  // 48 kHz -> 8 kHz
constexpr std::size_t kStep = VoiceProbabilityEstimator::kFrameSize / kDecimation;  // 80
constexpr std::size_t kWindow = 256;           // 32 ms at 8 kHz
constexpr std::size_t kMinLag = 20;            // 400 Hz
constexpr std::size_t kMaxLag = 133;           // 60 Hz
constexpr std::size_t kBandLo = 4;             // 125 Hz (31.25 Hz bins)
constexpr std::size_t kBandHi = 112;           // 3500 Hz
constexpr std::size_t kFloorFrames = 150;      // 1.5 s of minimum tracking
constexpr std::size_t kModulationFrames = 40;  // 400 ms of level movement
constexpr float kAssumedFloorDb = -60.0f;      // before any history exists
constexpr float kSilenceDb = -62.0f;           // below this nothing is voice
constexpr float kFullScale = 32768.0f;
constexpr float kPreEmphasis = 0.98f;  // flattens rumble and brown noise

// 0.98^(i + 1) for every sample of a frame.
const std::array<float, VoiceProbabilityEstimator::kFrameSize>& glide_factors() {
    static const auto factors = [] {
        std::array<float, VoiceProbabilityEstimator::kFrameSize> f{};
        double v = 1.0;
        for (auto& x : f) {
            v *= 0.98;
            x = static_cast<float>(v);
        }
        return f;
    }();
    return factors;
}

float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

}  // namespace

struct VoiceProbabilityEstimator::Impl {
    std::array<float, kWindow> window{};  // pre-emphasised 8 kHz history, newest last
    std::array<float, kWindow> hann{};
    std::array<float, kFloorFrames> levels{};
    std::size_t level_pos = 0;
    std::array<float, kModulationFrames> recent{};  // raw frame levels
    std::size_t recent_pos = 0;
    bool primed = false;
    float smoothed_level = kAssumedFloorDb;
    float last_decimated = 0.0f;
    float probability = 0.0f;
    float gain = 1.0f;
    kiss_fftr_cfg fft = nullptr;
    std::array<float, kWindow> fft_in{};
    std::array<kiss_fft_cpx, kWindow / 2 + 1> fft_out{};

    Impl() {
        for (std::size_t i = 0; i < kWindow; ++i) {
            hann[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / kWindow);
        }
        levels.fill(kAssumedFloorDb);
        fft = kiss_fftr_alloc(static_cast<int>(kWindow), 0, nullptr, nullptr);
    }
    ~Impl() { kiss_fftr_free(fft); }

    float periodicity() const {
        float mean = 0.0f;
        for (float v : window) mean += v;
        mean /= static_cast<float>(kWindow);
        std::array<float, kWindow> x{};
        for (std::size_t i = 0; i < kWindow; ++i) x[i] = window[i] - mean;
        std::array<float, kWindow + 1> energy{};
        for (std::size_t i = 0; i < kWindow; ++i) energy[i + 1] = energy[i] + x[i] * x[i];
        float best = 0.0f;
        for (std::size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
            const std::size_t len = kWindow - lag;
            // Sixteen partial sums: independent adds the compiler can keep in
            // vector registers.
            float lanes[16] = {};
            std::size_t n = 0;
            for (; n + 16 <= len; n += 16) {
                for (std::size_t k = 0; k < 16; ++k) lanes[k] += x[n + k] * x[n + k + lag];
            }
            float num = 0.0f;
            for (std::size_t k = 0; k < 8; ++k) num += lanes[k] + lanes[k + 8];
            for (; n < len; ++n) num += x[n] * x[n + lag];
            const float den =
                std::sqrt((energy[len] - energy[0]) * (energy[kWindow] - energy[lag]));
            if (den > 1e-3f) best = std::max(best, num / den);
        }
        return best;
    }

    void spectrum(float& flatness, float& peak_share) {
        for (std::size_t i = 0; i < kWindow; ++i) fft_in[i] = window[i] * hann[i];
        kiss_fftr(fft, fft_in.data(), fft_out.data());
        std::array<float, kWindow / 2 + 1> power{};
        for (std::size_t k = 0; k <= kWindow / 2; ++k) {
            power[k] = fft_out[k].r * fft_out[k].r + fft_out[k].i * fft_out[k].i;
        }
        double sum = 0.0;
        std::size_t peak_bin = kBandLo;
        for (std::size_t k = kBandLo; k <= kBandHi; ++k) {
            sum += power[k];
            if (power[k] > power[peak_bin]) peak_bin = k;
        }
        const double count = static_cast<double>(kBandHi - kBandLo + 1);
        const double mean = sum / count;
        if (mean <= 1e-12) {
            flatness = 1.0f;
            peak_share = 0.0f;
            return;
        }
        // The floor keeps empty bins from driving the geometric mean to zero.
        const double eps = mean * 1e-6;
        double log_sum = 0.0;
        for (std::size_t k = kBandLo; k <= kBandHi; ++k) log_sum += std::log(power[k] + eps);
        flatness = static_cast<float>(std::exp(log_sum / count) / mean);
        double near = 0.0;
        for (std::size_t k = std::max(kBandLo, peak_bin - 2); k <= std::min(kBandHi, peak_bin + 2);
             ++k) {
            near += power[k];
        }
        peak_share = sum > 0.0 ? static_cast<float>(near / sum) : 0.0f;
    }
};

VoiceProbabilityEstimator::VoiceProbabilityEstimator() : impl_(std::make_unique<Impl>()) {}
VoiceProbabilityEstimator::~VoiceProbabilityEstimator() = default;

float VoiceProbabilityEstimator::process_frame(std::span<float, kFrameSize> denoised,
                                               std::span<const float, kFrameSize> frame) {
    Impl& s = *impl_;

    // Level of the whole frame.
    float lanes[16] = {};
    for (std::size_t i = 0; i < kFrameSize; i += 16) {
        for (std::size_t k = 0; k < 16; ++k) {
            const float x = frame[i + k];
            const float v = std::isfinite(x) ? x : 0.0f;
            lanes[k] += v * v;
        }
    }
    double energy = 0.0;
    for (float l : lanes) energy += l;
    energy /= static_cast<double>(kFrameSize);
    const float level =
        static_cast<float>(10.0 * std::log10(energy / (kFullScale * kFullScale) + 1e-10));

    // 8 kHz, pre-emphasised, into the analysis window.
    std::copy(s.window.begin() + kStep, s.window.end(), s.window.begin());
    for (std::size_t j = 0; j < kStep; ++j) {
        float acc = 0.0f;
        for (std::size_t k = 0; k < kDecimation; ++k) {
            const float x = frame[j * kDecimation + k];
            acc += std::isfinite(x) ? x : 0.0f;
        }
        const float d = acc / (kDecimation * kFullScale);
        s.window[kWindow - kStep + j] = d - kPreEmphasis * s.last_decimated;
        s.last_decimated = d;
    }

    // Noise floor: the minimum of the smoothed level over the last 1.5 s.
    s.smoothed_level = 0.8f * s.smoothed_level + 0.2f * level;
    s.levels[s.level_pos] = s.smoothed_level;
    s.level_pos = (s.level_pos + 1) % kFloorFrames;
    const float floor_db = *std::min_element(s.levels.begin(), s.levels.end());

    // Level movement: speech rises and falls with its syllables, steady hum,
    // tones and fans do not.
    if (!s.primed) {
        s.recent.fill(level);
        s.primed = true;
    }
    s.recent[s.recent_pos] = level;
    s.recent_pos = (s.recent_pos + 1) % kModulationFrames;
    const auto [lo, hi] = std::minmax_element(s.recent.begin(), s.recent.end());
    const float modulation = *hi - std::max(*lo, kSilenceDb);

    features_.level_db = level;
    features_.modulation_db = modulation;
    features_.floor_db = floor_db;
    float raw = 0.0f;
    if (level > kSilenceDb) {
        features_.periodicity = s.periodicity();
        s.spectrum(features_.flatness, features_.peak_share);
        const float snr = level - floor_db;
        const float score = 10.0f * (features_.periodicity - 0.5f) +
                            0.15f * (std::min(snr, 20.0f) - 6.0f) -
                            6.0f * (features_.flatness - 0.3f) -
                            25.0f * std::max(0.0f, features_.peak_share - 0.6f) -
                            14.0f * std::max(0.0f, 1.0f - modulation / 8.0f);
        raw = sigmoid(score);
    } else {
        features_.periodicity = 0.0f;
        features_.flatness = 1.0f;
        features_.peak_share = 0.0f;
    }
    // A short hang-over: voice does not vanish between two 10 ms frames.
    s.probability = std::max(raw, 0.5f * s.probability + 0.5f * raw);

    // The gain glides towards its target by 2 % a sample: after i + 1 steps
    // it is target + (start - target) * 0.98^(i + 1).
    const float target_gain = 0.1f + 0.9f * s.probability;
    const float start_offset = s.gain - target_gain;
    const auto& glide = glide_factors();
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        const float x = std::isfinite(frame[i]) ? frame[i] : 0.0f;
        denoised[i] = x * (target_gain + start_offset * glide[i]);
    }
    s.gain = target_gain + start_offset * glide[kFrameSize - 1];
    return s.probability;
}

std::optional<std::uint32_t> voiced_ms(std::span<const float> samples, std::uint32_t rate) {
    if (rate != 16000) return std::nullopt;
    const std::size_t n = samples.size();
    if (n == 0) return 0u;

    VoiceProbabilityEstimator estimator;
    std::array<float, VoiceProbabilityEstimator::kFrameSize> frame{};
    std::array<float, VoiceProbabilityEstimator::kFrameSize> denoised{};
    const std::size_t frames = n / 160;
    std::uint32_t total = 0;
    std::size_t u = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t j = 0; j < frame.size(); ++j, ++u) {
            // Linear interpolation to 48 kHz; the position is a 32-bit float.
            const float p = static_cast<float>(u) / 3.0f;
            const std::size_t i = static_cast<std::size_t>(p);
            const float a = i < n ? samples[i] : 0.0f;
            const float b = i + 1 < n ? samples[i + 1] : a;
            frame[j] = (a + (b - a) * (p - static_cast<float>(i))) * 32768.0f;
        }
        const float probability = estimator.process_frame(denoised, frame);
        if (f > 0 && probability >= 0.8f) {
            total = total > std::numeric_limits<std::uint32_t>::max() - 10
                        ? std::numeric_limits<std::uint32_t>::max()
                        : total + 10;
        }
    }
    return total;
}

constexpr std::size_t kSafeMargin = 170;

// The loop of `voiced_ms`, resumable: frame f reads samples up to index
// 160 f + 160, and reads past the end only for the last frames.
void VoicedTimeMeter::judge(std::span<const float> samples, std::size_t limit_frames) {
    const std::size_t n = samples.size();
    std::array<float, VoiceProbabilityEstimator::kFrameSize> frame{};
    std::array<float, VoiceProbabilityEstimator::kFrameSize> denoised{};
    std::size_t u = frames_done_ * frame.size();
    for (std::size_t f = frames_done_; f < limit_frames; ++f) {
        for (std::size_t j = 0; j < frame.size(); ++j, ++u) {
            const float p = static_cast<float>(u) / 3.0f;
            const std::size_t i = static_cast<std::size_t>(p);
            const float a = i < n ? samples[i] : 0.0f;
            const float b = i + 1 < n ? samples[i + 1] : a;
            frame[j] = (a + (b - a) * (p - static_cast<float>(i))) * 32768.0f;
        }
        const float probability = estimator_.process_frame(denoised, frame);
        if (f > 0 && probability >= 0.8f) {
            total_ = total_ > std::numeric_limits<std::uint32_t>::max() - 10
                         ? std::numeric_limits<std::uint32_t>::max()
                         : total_ + 10;
        }
    }
    frames_done_ = std::max(frames_done_, limit_frames);
}

void VoicedTimeMeter::advance(std::span<const float> so_far) {
    // Frame f reads up to sample 160 f + 161 in exact arithmetic; the
    // interpolation's position is a 32-bit float, which in an hour-long
    // recording rounds by up to 2 samples. Frame f is judged once sample
    // 160 f + 169 exists, so it reads exactly what the whole run reads.
    const std::size_t n = so_far.size();
    if (n < kSafeMargin) return;
    judge(so_far, (n - kSafeMargin) / 160 + 1);
}

std::uint32_t VoicedTimeMeter::finish(std::span<const float> all) {
    judge(all, all.size() / 160);
    return total_;
}

}  // namespace orvel::audio
