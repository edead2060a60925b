#include "audio/voice_presence.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

[[maybe_unused]] float voice_finite_or_zero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// The smallest and largest of a few levels (never NaN), four at a time.
template <std::size_t N>
float voice_lowest(const std::array<float, N>& v) {
    float m[4] = {v[0], v[0], v[0], v[0]};
    std::size_t i = 0;
    for (; i + 4 <= N; i += 4)
        for (std::size_t k = 0; k < 4; ++k) m[k] = std::min(m[k], v[i + k]);
    for (; i < N; ++i) m[0] = std::min(m[0], v[i]);
    return std::min(std::min(m[0], m[1]), std::min(m[2], m[3]));
}
template <std::size_t N>
float voice_highest(const std::array<float, N>& v) {
    float m[4] = {v[0], v[0], v[0], v[0]};
    std::size_t i = 0;
    for (; i + 4 <= N; i += 4)
        for (std::size_t k = 0; k < 4; ++k) m[k] = std::max(m[k], v[i + k]);
    for (; i < N; ++i) m[0] = std::max(m[0], v[i]);
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// The best normalised autocorrelation of the mean-free window `x` over the
// pitch lags, with `energy` its running sum of squares. Each lag's sum is
// made of sixteen partial sums in a fixed order, whatever the width of the
// vectors that make them, so every form gives the same bits (no fused
// multiply-add anywhere: it would round differently).
float best_lag_correlation_plain(const float* x, const float* energy) {
    float best = 0.0f;
    for (std::size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
        const std::size_t len = kWindow - lag;
        float lanes[16] = {};
        std::size_t n = 0;
        for (; n + 16 <= len; n += 16) {
            for (std::size_t k = 0; k < 16; ++k) lanes[k] += x[n + k] * x[n + k + lag];
        }
        float num = 0.0f;
        for (std::size_t k = 0; k < 8; ++k) num += lanes[k] + lanes[k + 8];
        for (; n < len; ++n) num += x[n] * x[n + lag];
        const float den = std::sqrt((energy[len] - energy[0]) * (energy[kWindow] - energy[lag]));
        if (den > 1e-3f) best = std::max(best, num / den);
    }
    return best;
}

#if defined(__x86_64__)
// The rest of one lag's sum from sample n on, its sixteen partial sums
// already in `low` (lanes 0-7) and `high` (8-15): as best_lag_correlation_plain.
__attribute__((target("avx2"))) float finish_one_lag(const float* x, const float* energy,
                                                     std::size_t lag, std::size_t n, __m256 low,
                                                     __m256 high) {
    const std::size_t len = kWindow - lag;
    for (; n + 16 <= len; n += 16) {
        low =
            _mm256_add_ps(low, _mm256_mul_ps(_mm256_loadu_ps(x + n), _mm256_loadu_ps(x + n + lag)));
        high = _mm256_add_ps(
            high, _mm256_mul_ps(_mm256_loadu_ps(x + n + 8), _mm256_loadu_ps(x + n + lag + 8)));
    }
    alignas(32) float pairs[8];
    _mm256_store_ps(pairs, _mm256_add_ps(low, high));
    float num = 0.0f;
    for (float v : pairs) num += v;
    for (; n < len; ++n) num += x[n] * x[n + lag];
    const float den = std::sqrt((energy[len] - energy[0]) * (energy[kWindow] - energy[lag]));
    return den > 1e-3f ? num / den : 0.0f;
}

// The sixteen partial sums of lags lag..lag+3 over `body` samples, each
// lag's partial k plus partial k + 8 in lane k of its register.
struct FourLagSums {
    __m256 p0, p1, p2, p3;
};

__attribute__((target("avx2"))) FourLagSums four_lag_bodies(const float* x, std::size_t lag,
                                                            std::size_t body) {
    __m256 l0 = _mm256_setzero_ps(), l1 = l0, l2 = l0, l3 = l0;
    __m256 h0 = l0, h1 = l0, h2 = l0, h3 = l0;
    for (std::size_t n = 0; n < body; n += 16) {
        const __m256 a = _mm256_loadu_ps(x + n), b = _mm256_loadu_ps(x + n + 8);
        const float* y = x + n + lag;
        l0 = _mm256_add_ps(l0, _mm256_mul_ps(a, _mm256_loadu_ps(y)));
        l1 = _mm256_add_ps(l1, _mm256_mul_ps(a, _mm256_loadu_ps(y + 1)));
        l2 = _mm256_add_ps(l2, _mm256_mul_ps(a, _mm256_loadu_ps(y + 2)));
        l3 = _mm256_add_ps(l3, _mm256_mul_ps(a, _mm256_loadu_ps(y + 3)));
        h0 = _mm256_add_ps(h0, _mm256_mul_ps(b, _mm256_loadu_ps(y + 8)));
        h1 = _mm256_add_ps(h1, _mm256_mul_ps(b, _mm256_loadu_ps(y + 9)));
        h2 = _mm256_add_ps(h2, _mm256_mul_ps(b, _mm256_loadu_ps(y + 10)));
        h3 = _mm256_add_ps(h3, _mm256_mul_ps(b, _mm256_loadu_ps(y + 11)));
    }
    return {_mm256_add_ps(l0, h0), _mm256_add_ps(l1, h1), _mm256_add_ps(l2, h2),
            _mm256_add_ps(l3, h3)};
}

// Each lag's eight pair sums added in their order, one lag to a lane.
__attribute__((target("avx2"))) __m128 four_lag_pair_sums(const FourLagSums& s) {
    __m128 c0 = _mm256_castps256_ps128(s.p0), c1 = _mm256_castps256_ps128(s.p1);
    __m128 c2 = _mm256_castps256_ps128(s.p2), c3 = _mm256_castps256_ps128(s.p3);
    __m128 c4 = _mm256_extractf128_ps(s.p0, 1), c5 = _mm256_extractf128_ps(s.p1, 1);
    __m128 c6 = _mm256_extractf128_ps(s.p2, 1), c7 = _mm256_extractf128_ps(s.p3, 1);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _MM_TRANSPOSE4_PS(c4, c5, c6, c7);
    __m128 num = _mm_add_ps(_mm_setzero_ps(), c0);
    num = _mm_add_ps(num, c1);
    num = _mm_add_ps(num, c2);
    num = _mm_add_ps(num, c3);
    num = _mm_add_ps(num, c4);
    num = _mm_add_ps(num, c5);
    num = _mm_add_ps(num, c6);
    return _mm_add_ps(num, c7);
}

// One tail step: lane j of lags lag..lag+3 adds x[n] x[n + lag + j] while
// n < kWindow - lag - j.
__attribute__((target("avx2"))) __m128 four_lag_tail_step(const float* x, std::size_t lag,
                                                          std::size_t n, __m128 num) {
    const std::size_t longest = kWindow - lag;
    if (n >= longest) return num;
    const __m128 product = _mm_mul_ps(_mm_set1_ps(x[n]), _mm_loadu_ps(x + n + lag));
    const __m128 active = _mm_castsi128_ps(
        _mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(static_cast<int>(longest - n))));
    return _mm_blendv_ps(num, _mm_add_ps(num, product), active);
}

// The best ratio of lags lag..lag+3 whose numerators are `num`.
__attribute__((target("avx2"))) float four_lag_best_ratio(const float* energy, std::size_t lag,
                                                          __m128 num) {
    const std::size_t longest = kWindow - lag;
    const __m128 span = _mm_sub_ps(
        _mm_setr_ps(energy[longest], energy[longest - 1], energy[longest - 2], energy[longest - 3]),
        _mm_set1_ps(energy[0]));
    const __m128 rest = _mm_sub_ps(_mm_set1_ps(energy[kWindow]), _mm_loadu_ps(energy + lag));
    const __m128 den = _mm_sqrt_ps(_mm_mul_ps(span, rest));
    const __m128 kept = _mm_cmpgt_ps(den, _mm_set1_ps(1e-3f));
    alignas(16) float ratio[4];
    _mm_store_ps(ratio, _mm_and_ps(_mm_div_ps(num, den), kept));
    return std::max(std::max(ratio[0], ratio[1]), std::max(ratio[2], ratio[3]));
}

// Eight lags with the same whole blocks: two groups of four whose tails,
// the longest part of the wait, run side by side.
__attribute__((target("avx2"))) float eight_lag_correlation(const float* x, const float* energy,
                                                            std::size_t lag, std::size_t body) {
    __m128 first = four_lag_pair_sums(four_lag_bodies(x, lag, body));
    __m128 second = four_lag_pair_sums(four_lag_bodies(x, lag + 4, body));
    for (std::size_t n = body; n < kWindow - lag; ++n) {
        first = four_lag_tail_step(x, lag, n, first);
        second = four_lag_tail_step(x, lag + 4, n, second);
    }
    return std::max(four_lag_best_ratio(energy, lag, first),
                    four_lag_best_ratio(energy, lag + 4, second));
}

__attribute__((target("avx2"))) float four_lag_correlation(const float* x, const float* energy,
                                                           std::size_t lag, std::size_t body) {
    __m128 num = four_lag_pair_sums(four_lag_bodies(x, lag, body));
    for (std::size_t n = body; n < kWindow - lag; ++n) num = four_lag_tail_step(x, lag, n, num);
    return four_lag_best_ratio(energy, lag, num);
}

// What best_lag_correlation_plain does, eight lanes to a register and, where
// they have as many whole blocks, four or eight lags at a time.
__attribute__((target("avx2"))) float best_lag_correlation_avx2(const float* x,
                                                                const float* energy) {
    float best = 0.0f;
    auto blocks_of = [](std::size_t lag) { return (kWindow - lag) / 16; };
    for (std::size_t lag = kMinLag; lag <= kMaxLag;) {
        const std::size_t blocks = blocks_of(lag);
        if (lag + 7 <= kMaxLag && blocks_of(lag + 7) == blocks) {
            best = std::max(best, eight_lag_correlation(x, energy, lag, blocks * 16));
            lag += 8;
        } else if (lag + 3 <= kMaxLag && blocks_of(lag + 3) == blocks) {
            best = std::max(best, four_lag_correlation(x, energy, lag, blocks * 16));
            lag += 4;
        } else {
            best = std::max(
                best, finish_one_lag(x, energy, lag, 0, _mm256_setzero_ps(), _mm256_setzero_ps()));
            ++lag;
        }
    }
    return best;
}

bool voice_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

float best_lag_correlation(const float* x, const float* energy) {
#if defined(__x86_64__)
    if (voice_has_avx2()) return best_lag_correlation_avx2(x, energy);
#endif
    return best_lag_correlation_plain(x, energy);
}

// Sample u of the recording seen at 48 kHz: linear interpolation at the
// position u / 3, a 32-bit float, on the 16-bit scale.
float upsampled_voice_sample(std::span<const float> samples, std::size_t u) {
    const std::size_t n = samples.size();
    const float p = static_cast<float>(u) / 3.0f;
    const std::size_t i = static_cast<std::size_t>(p);
    const float a = i < n ? samples[i] : 0.0f;
    const float b = i + 1 < n ? samples[i + 1] : a;
    return (a + (b - a) * (p - static_cast<float>(i))) * 32768.0f;
}

using VoiceFrameSpan = std::span<float, VoiceProbabilityEstimator::kFrameSize>;

#if defined(__x86_64__)
// Index arithmetic in 32 bits is exact below 2^31.
bool voice_frame_fits_32_bits(std::size_t u0) {
    return u0 + VoiceProbabilityEstimator::kFrameSize < (std::size_t{1} << 31);
}

// Eight values at a time while the eight positions and their neighbours lie
// in one run of eight samples of the recording; where the values stopped.
__attribute__((target("avx2"))) std::size_t fill_voice_frame_avx2(std::span<const float> samples,
                                                                  std::size_t u0,
                                                                  VoiceFrameSpan frame) {
    const std::size_t n = samples.size();
    const __m256 three = _mm256_set1_ps(3.0f), scale = _mm256_set1_ps(32768.0f);
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i one = _mm256_set1_epi32(1), six = _mm256_set1_epi32(6);
    std::size_t j = 0;
    for (; j + 8 <= frame.size(); j += 8) {
        const __m256i u = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(u0 + j)), steps);
        const __m256 p = _mm256_div_ps(_mm256_cvtepi32_ps(u), three);
        const __m256i i = _mm256_cvttps_epi32(p);
        const auto first = static_cast<std::size_t>(_mm256_cvtsi256_si32(i));
        if (first + 8 > n) break;
        const __m256i at = _mm256_sub_epi32(i, _mm256_set1_epi32(static_cast<int>(first)));
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(at, six)) != 0) break;
        const __m256 run = _mm256_loadu_ps(samples.data() + first);
        const __m256 a = _mm256_permutevar8x32_ps(run, at);
        const __m256 b = _mm256_permutevar8x32_ps(run, _mm256_add_epi32(at, one));
        const __m256 frac = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i));
        const __m256 v =
            _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), frac)), scale);
        _mm256_storeu_ps(frame.data() + j, v);
    }
    return j;
}

// Four values at a time where every position and its neighbour lie inside
// the recording; where the values stopped.
std::size_t fill_voice_frame_sse2(std::span<const float> samples, std::size_t u0,
                                  VoiceFrameSpan frame) {
    const std::size_t n = samples.size();
    const __m128 three = _mm_set1_ps(3.0f), scale = _mm_set1_ps(32768.0f);
    std::size_t j = 0;
    for (; j + 4 <= frame.size(); j += 4) {
        const std::size_t last = (u0 + j + 3) / 3;  // an upper bound of the group's i
        if (last + 1 >= n) break;
        const __m128i u =
            _mm_add_epi32(_mm_set1_epi32(static_cast<int>(u0 + j)), _mm_setr_epi32(0, 1, 2, 3));
        const __m128 p = _mm_div_ps(_mm_cvtepi32_ps(u), three);
        const __m128i i = _mm_cvttps_epi32(p);
        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
        const __m128 a =
            _mm_setr_ps(samples[at[0]], samples[at[1]], samples[at[2]], samples[at[3]]);
        const __m128 b = _mm_setr_ps(samples[at[0] + 1], samples[at[1] + 1], samples[at[2] + 1],
                                     samples[at[3] + 1]);
        const __m128 frac = _mm_sub_ps(p, _mm_cvtepi32_ps(i));
        const __m128 v = _mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac)), scale);
        _mm_storeu_ps(frame.data() + j, v);
    }
    return j;
}
#endif

// One 480-value frame from up-sampled index u0 on. The vector forms make
// the same operations in the same order as upsampled_voice_sample(), so the same bits.
void fill_voice_frame(std::span<const float> samples, std::size_t u0, VoiceFrameSpan frame) {
    std::size_t j = 0;
#if defined(__x86_64__)
    if (voice_frame_fits_32_bits(u0))
        j = voice_has_avx2() ? fill_voice_frame_avx2(samples, u0, frame)
                             : fill_voice_frame_sse2(samples, u0, frame);
#endif
    for (; j < frame.size(); ++j) frame[j] = upsampled_voice_sample(samples, u0 + j);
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

    // The frame being judged, what is not a number made 0.
    alignas(16) std::array<float, kFrameSize> clean{};
    // Scratch of periodicity(), kept between frames; the vector forms read
    // a few values past the window's end, which stay 0.
    std::array<float, kWindow + 8> centred{};
    std::array<float, kWindow + 1> energy{};

    float periodicity() {
        // The mean from eight partial sums, then their sum in order.
        float part[8] = {};
        for (std::size_t i = 0; i < kWindow; i += 8)
            for (std::size_t k = 0; k < 8; ++k) part[k] += window[i + k];
        float mean = 0.0f;
        for (float p : part) mean += p;
        mean /= static_cast<float>(kWindow);
        for (std::size_t i = 0; i < kWindow; ++i) centred[i] = window[i] - mean;
        energy[0] = 0.0f;
        for (std::size_t i = 0; i < kWindow; ++i)
            energy[i + 1] = energy[i] + centred[i] * centred[i];
        return best_lag_correlation(centred.data(), energy.data());
    }

    void spectrum(float& flatness, float& peak_share) {
        for (std::size_t i = 0; i < kWindow; ++i) fft_in[i] = window[i] * hann[i];
        kiss_fftr(fft, fft_in.data(), fft_out.data());
        std::array<float, kWindow / 2 + 1> power{};
        for (std::size_t k = 0; k <= kWindow / 2; ++k) {
            power[k] = fft_out[k].r * fft_out[k].r + fft_out[k].i * fft_out[k].i;
        }
        // Sums and products in four parts that do not wait on each other
        // (kBandHi - kBandLo + 1 = 109: 27 steps of four and one more).
        static_assert((kBandHi - kBandLo + 1) % 4 == 1);
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (std::size_t k = kBandLo; k + 3 <= kBandHi; k += 4) {
            s0 += power[k];
            s1 += power[k + 1];
            s2 += power[k + 2];
            s3 += power[k + 3];
        }
        s0 += power[kBandHi];
        const double sum = (s0 + s1) + (s2 + s3);
        std::size_t peak_bin = kBandLo;
        for (std::size_t k = kBandLo; k <= kBandHi; ++k)
            if (power[k] > power[peak_bin]) peak_bin = k;
        const double count = static_cast<double>(kBandHi - kBandLo + 1);
        const double mean = sum / count;
        if (mean <= 1e-12) {
            flatness = 1.0f;
            peak_share = 0.0f;
            return;
        }
        // The floor keeps empty bins from driving the geometric mean to zero.
        const double eps = mean * 1e-6;
        // The sum of the logarithms as the logarithm of the product, whose
        // exponent is taken out every eight factors to keep it in range.
        double q0 = 1.0, q1 = 1.0, q2 = 1.0, q3 = 1.0;
        int exponent = 0;
        auto take_exponent = [&exponent](double& q) {
            int e = 0;
            q = std::frexp(q, &e);
            exponent += e;
        };
        for (std::size_t k = kBandLo; k + 3 <= kBandHi; k += 4) {
            q0 *= power[k] + eps;
            q1 *= power[k + 1] + eps;
            q2 *= power[k + 2] + eps;
            q3 *= power[k + 3] + eps;
            if ((k - kBandLo) % 32 == 28) {
                take_exponent(q0);
                take_exponent(q1);
                take_exponent(q2);
                take_exponent(q3);
            }
        }
        q0 *= power[kBandHi] + eps;
        const double log_sum = std::log(q0) + std::log(q1) + std::log(q2) + std::log(q3) +
                               exponent * std::numbers::ln2;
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

    // The frame with what is not a number as 0, then its level in sixteen
    // partial sums.
    auto& clean = s.clean;
    alignas(16) float lanes[16] = {};
#if defined(__x86_64__)
    {
        // A value less itself is 0 exactly when it is finite.
        const __m128 zero = _mm_setzero_ps();
        __m128 acc[4] = {zero, zero, zero, zero};
        for (std::size_t i = 0; i < kFrameSize; i += 16) {
            for (std::size_t q = 0; q < 4; ++q) {
                const __m128 x = _mm_loadu_ps(frame.data() + i + 4 * q);
                const __m128 v = _mm_and_ps(x, _mm_cmpeq_ps(_mm_sub_ps(x, x), zero));
                _mm_store_ps(clean.data() + i + 4 * q, v);
                acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(v, v));
            }
        }
        for (std::size_t q = 0; q < 4; ++q) _mm_store_ps(lanes + 4 * q, acc[q]);
    }
#else
    for (std::size_t i = 0; i < kFrameSize; i += 16) {
        for (std::size_t k = 0; k < 16; ++k) {
            const float v = clean[i + k] = voice_finite_or_zero(frame[i + k]);
            lanes[k] += v * v;
        }
    }
#endif
    double energy = 0.0;
    for (float l : lanes) energy += l;
    energy /= static_cast<double>(kFrameSize);
    const float level =
        static_cast<float>(10.0 * std::log10(energy / (kFullScale * kFullScale) + 1e-10));

    // 8 kHz, pre-emphasised, into the analysis window.
    std::copy(s.window.begin() + kStep, s.window.end(), s.window.begin());
    alignas(16) float decimated[kStep];
    const float divisor = kDecimation * kFullScale;
#if defined(__x86_64__)
    static_assert(kStep % 4 == 0);
    for (std::size_t j = 0; j < kStep; j += 4) {
        // Four outputs side by side, each summed in its own order.
        const float* c = clean.data() + j * kDecimation;
        __m128 acc = _mm_setzero_ps();
        for (std::size_t k = 0; k < kDecimation; ++k)
            acc = _mm_add_ps(acc, _mm_setr_ps(c[k], c[k + kDecimation], c[k + 2 * kDecimation],
                                              c[k + 3 * kDecimation]));
        _mm_store_ps(decimated + j, _mm_div_ps(acc, _mm_set1_ps(divisor)));
    }
#else
    for (std::size_t j = 0; j < kStep; ++j) {
        float acc = 0.0f;
        for (std::size_t k = 0; k < kDecimation; ++k) acc += clean[j * kDecimation + k];
        decimated[j] = acc / divisor;
    }
#endif
    for (std::size_t j = 0; j < kStep; ++j) {
        s.window[kWindow - kStep + j] = decimated[j] - kPreEmphasis * s.last_decimated;
        s.last_decimated = decimated[j];
    }

    // Noise floor: the minimum of the smoothed level over the last 1.5 s.
    s.smoothed_level = 0.8f * s.smoothed_level + 0.2f * level;
    s.levels[s.level_pos] = s.smoothed_level;
    s.level_pos = (s.level_pos + 1) % kFloorFrames;
    const float floor_db = voice_lowest(s.levels);

    // Level movement: speech rises and falls with its syllables, steady hum,
    // tones and fans do not.
    if (!s.primed) {
        s.recent.fill(level);
        s.primed = true;
    }
    s.recent[s.recent_pos] = level;
    s.recent_pos = (s.recent_pos + 1) % kModulationFrames;
    const float modulation = voice_highest(s.recent) - std::max(voice_lowest(s.recent), kSilenceDb);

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
#if defined(__x86_64__)
    static_assert(kFrameSize % 4 == 0);
    const __m128 target = _mm_set1_ps(target_gain), offset = _mm_set1_ps(start_offset);
    for (std::size_t i = 0; i < kFrameSize; i += 4) {
        const __m128 v = _mm_load_ps(clean.data() + i);
        const __m128 g = _mm_add_ps(target, _mm_mul_ps(offset, _mm_loadu_ps(glide.data() + i)));
        _mm_storeu_ps(denoised.data() + i, _mm_mul_ps(v, g));
    }
#else
    for (std::size_t i = 0; i < kFrameSize; ++i)
        denoised[i] = clean[i] * (target_gain + start_offset * glide[i]);
#endif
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
    for (std::size_t f = 0; f < frames; ++f) {
        fill_voice_frame(samples, f * frame.size(), frame);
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
    std::array<float, VoiceProbabilityEstimator::kFrameSize> frame{};
    std::array<float, VoiceProbabilityEstimator::kFrameSize> denoised{};
    for (std::size_t f = frames_done_; f < limit_frames; ++f) {
        fill_voice_frame(samples, f * frame.size(), frame);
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
