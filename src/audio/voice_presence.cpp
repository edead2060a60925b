#include "audio/voice_presence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// energy[i] = x[0]^2 + ... + x[i-1]^2, added in that order, for i up to kWindow.
void running_energy(const float* x, float* energy) {
    energy[0] = 0.0f;
    for (std::size_t i = 0; i < kWindow; ++i) energy[i + 1] = energy[i] + x[i] * x[i];
}

// The best normalised autocorrelation of the mean-free window `x` over the
// pitch lags; `energy` is left holding its running sum of squares. Each
// lag's sum is made of sixteen partial sums in a fixed order, whatever the
// width of the vectors that make them, so every form gives the same bits (no
// fused multiply-add anywhere: it would round differently).
float best_lag_correlation_plain(const float* x, float* energy) {
    running_energy(x, energy);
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
// One lag's numerator as best_lag_correlation_plain makes it.
__attribute__((target("avx2"))) float one_lag_numerator(const float* x, std::size_t lag) {
    __m256 low = _mm256_setzero_ps(), high = low;
    std::size_t n = 0;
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
    return num;
}

// c[j] lane i = r[i] lane j.
__attribute__((target("avx2"), always_inline)) inline void transpose_8x8(const __m256 (&r)[8],
                                                                         __m256 (&c)[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    c[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    c[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    c[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    c[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    c[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    c[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    c[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    c[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The sixteen partial sums of lags lag..lag+3 over `body` samples, each
// lag's partial k plus partial k + 8 in lane k of its register.
struct FourLagSums {
    __m256 p0, p1, p2, p3;
};

// The running sum of squares, made one addition at a time between other
// work: alone, its chain of additions would keep everything after waiting.
struct EnergyChain {
    const float* squares;
    float* energy;
    std::size_t summed = 0;
    float total = 0.0f;  // energy[summed]
};

// The chain's state in registers for the length of a loop: written back
// through the pointers, it would make every step wait for the last store.
struct EnergySteps {
    EnergyChain& chain;
    const float* const squares = chain.squares;
    float* const energy = chain.energy;
    std::size_t summed = chain.summed;
    float total = chain.total;

    void step() {
        if (summed == kWindow) return;
        total = total + squares[summed];
        energy[++summed] = total;
    }
    ~EnergySteps() {
        chain.summed = summed;
        chain.total = total;
    }
};

__attribute__((target("avx2"))) FourLagSums four_lag_bodies(const float* x, std::size_t lag,
                                                            std::size_t body, EnergyChain& chain) {
    __m256 l0 = _mm256_setzero_ps(), l1 = l0, l2 = l0, l3 = l0;
    __m256 h0 = l0, h1 = l0, h2 = l0, h3 = l0;
    EnergySteps steps{chain};
    for (std::size_t n = 0; n < body; n += 16) {
        steps.step();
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

// The numerators of eight lags with the same whole blocks into nums[0..7],
// one lag to a lane: the pair sums turned into columns by one transpose,
// then lane j's tail while n < kWindow - lag - j.
__attribute__((target("avx2"))) void eight_lag_numerators(const float* x, std::size_t lag,
                                                          std::size_t body, float* nums,
                                                          EnergyChain& chain) {
    const FourLagSums a = four_lag_bodies(x, lag, body, chain);
    const FourLagSums b = four_lag_bodies(x, lag + 4, body, chain);
    const __m256 rows[8] = {a.p0, a.p1, a.p2, a.p3, b.p0, b.p1, b.p2, b.p3};
    __m256 columns[8];
    transpose_8x8(rows, columns);
    __m256 num = _mm256_add_ps(_mm256_setzero_ps(), columns[0]);
    for (std::size_t k = 1; k < 8; ++k) num = _mm256_add_ps(num, columns[k]);
    const std::size_t longest = kWindow - lag;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (std::size_t n = body; n < longest; ++n) {
        const __m256 product =
            _mm256_mul_ps(_mm256_broadcast_ss(x + n), _mm256_loadu_ps(x + n + lag));
        const __m256 active = _mm256_castsi256_ps(
            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(longest - n)), lanes));
        num = _mm256_blendv_ps(num, _mm256_add_ps(num, product), active);
    }
    _mm256_storeu_ps(nums, num);
}

__attribute__((target("avx2"))) void four_lag_numerators(const float* x, std::size_t lag,
                                                         std::size_t body, float* nums,
                                                         EnergyChain& chain) {
    __m128 num = four_lag_pair_sums(four_lag_bodies(x, lag, body, chain));
    for (std::size_t n = body; n < kWindow - lag; ++n) num = four_lag_tail_step(x, lag, n, num);
    _mm_storeu_ps(nums, num);
}

// What running_energy and best_lag_correlation_plain give: the numerators
// eight lanes to a register and, where they have as many whole blocks, four
// or eight lags at a time; the running sum's chain of additions laid between
// them so that it does not hold them up; the ratios eight at a time at the
// end.
__attribute__((target("avx2"))) float best_lag_correlation_avx2(const float* x, float* energy) {
    constexpr std::size_t kLags = kMaxLag - kMinLag + 1;
    alignas(32) float squares[kWindow];
    for (std::size_t i = 0; i < kWindow; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        _mm256_store_ps(squares + i, _mm256_mul_ps(v, v));
    }
    energy[0] = 0.0f;
    EnergyChain chain{squares, energy};
    alignas(32) float nums[kLags + 8];
    auto blocks_of = [](std::size_t lag) { return (kWindow - lag) / 16; };
    for (std::size_t lag = kMinLag; lag <= kMaxLag;) {
        const std::size_t blocks = blocks_of(lag);
        float* at = nums + (lag - kMinLag);
        if (lag + 7 <= kMaxLag && blocks_of(lag + 7) == blocks) {
            eight_lag_numerators(x, lag, blocks * 16, at, chain);
            lag += 8;
        } else if (lag + 3 <= kMaxLag && blocks_of(lag + 3) == blocks) {
            four_lag_numerators(x, lag, blocks * 16, at, chain);
            lag += 4;
        } else {
            *at = one_lag_numerator(x, lag);
            ++lag;
        }
    }
    {
        EnergySteps steps{chain};
        while (steps.summed < kWindow) steps.step();
    }
    // Lanes past the last lag hold 0, which never beats the best.
    std::fill(nums + kLags, nums + kLags + 8, 0.0f);

    const __m256i backwards = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256 total = _mm256_set1_ps(energy[kWindow]), start = _mm256_set1_ps(energy[0]);
    const __m256 least = _mm256_set1_ps(1e-3f);
    __m256 best = _mm256_setzero_ps();
    for (std::size_t lag = kMinLag; lag <= kMaxLag; lag += 8) {
        // energy[kWindow - lag - j] for lane j.
        const __m256 span = _mm256_sub_ps(
            _mm256_permutevar8x32_ps(_mm256_loadu_ps(energy + kWindow - lag - 7), backwards),
            start);
        const __m256 rest = _mm256_sub_ps(total, _mm256_loadu_ps(energy + lag));
        const __m256 den = _mm256_sqrt_ps(_mm256_mul_ps(span, rest));
        const __m256 kept = _mm256_cmp_ps(den, least, _CMP_GT_OQ);
        const __m256 ratio =
            _mm256_and_ps(_mm256_div_ps(_mm256_loadu_ps(nums + (lag - kMinLag)), den), kept);
        best = _mm256_max_ps(best, ratio);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, best);
    float most = 0.0f;
    for (float v : lanes) most = std::max(most, v);
    return most;
}

bool voice_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

float best_lag_correlation(const float* x, float* energy) {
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

// The power spectrum of the 256-value analysis window, bins kBandLo to
// kBandHi: the 128-point complex transform of the even and odd values
// (radix 2, decimation in frequency, twiddles made in double precision),
// then the split into the real input's bins. The vector form makes the same
// operations on every value in the same order as the plain one, so the same
// bits; no fused multiply-add anywhere.
constexpr std::size_t kSpectrumHalf = kWindow / 2;  // 128
// Bin k reads z[k] and z[128 - k]; the vector form bins k..k+7.
static_assert(kBandLo >= 1 && kBandHi + 7 < kSpectrumHalf);

struct SpectrumTables {
    alignas(32) std::array<float, kSpectrumHalf / 2> wr{}, wi{};  // W128^t
    // The twiddles of the stages with 8 or more butterflies per group, stage
    // by stage (64, 32, 16, 8 values), so that each is read in order.
    alignas(32) std::array<float, kSpectrumHalf> stage_r{}, stage_i{};
    alignas(32) std::array<float, kSpectrumHalf + 8> split_r{}, split_i{};  // W256^k
    std::array<std::uint8_t, kSpectrumHalf> bit_reversed{};

    SpectrumTables() {
        for (std::size_t t = 0; t < kSpectrumHalf / 2; ++t) {
            const double a = -2.0 * std::numbers::pi * static_cast<double>(t) / kSpectrumHalf;
            wr[t] = static_cast<float>(std::cos(a));
            wi[t] = static_cast<float>(std::sin(a));
        }
        for (std::size_t h = kSpectrumHalf / 2, step = 1, at = 0; h >= 8;
             at += h, h /= 2, step *= 2) {
            for (std::size_t j = 0; j < h; ++j) {
                stage_r[at + j] = wr[j * step];
                stage_i[at + j] = wi[j * step];
            }
        }
        for (std::size_t k = 0; k <= kSpectrumHalf; ++k) {
            const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / kWindow;
            split_r[k] = static_cast<float>(std::cos(a));
            split_i[k] = static_cast<float>(std::sin(a));
        }
        for (std::size_t i = 0; i < kSpectrumHalf; ++i) {
            std::size_t r = 0;
            for (std::size_t b = 0; b < 7; ++b)
                if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (6 - b);
            bit_reversed[i] = static_cast<std::uint8_t>(r);
        }
    }
};

const SpectrumTables& spectrum_tables() {
    static const SpectrumTables tables;
    return tables;
}

// One butterfly: a + b, and (a - b) times the twiddle w.
struct SpectrumButterfly {
    float ar, ai, br, bi;
};
inline SpectrumButterfly spectrum_butterfly(float ar, float ai, float br, float bi, float wr,
                                            float wi) {
    const float dr = ar - br, di = ai - bi;
    return {ar + br, ai + bi, dr * wr - di * wi, dr * wi + di * wr};
}

// Bin k of the real input from the complex transform z (natural order): with
// P = z[k] and Q = conj(z[128 - k]), X = ((P + Q) + W256^k (-i (P - Q))) / 2.
inline float spectrum_split_power(const float* zr, const float* zi, std::size_t k) {
    const SpectrumTables& t = spectrum_tables();
    const float pr = zr[k], pi = zi[k], qr = zr[kSpectrumHalf - k], qi = -zi[kSpectrumHalf - k];
    const float er = pr + qr, ei = pi + qi;
    const float fr = pi - qi, fi = -(pr - qr);
    const float xr = er + (fr * t.split_r[k] - fi * t.split_i[k]);
    const float xi = ei + (fr * t.split_i[k] + fi * t.split_r[k]);
    const float hr = 0.5f * xr, hi = 0.5f * xi;
    return hr * hr + hi * hi;
}

// power[k] for k in kBandLo..kBandHi (the vector form also writes up to
// seven bins past kBandHi, which `power` has room for).
void spectrum_band_plain(const float* x, float* power) {
    const SpectrumTables& t = spectrum_tables();
    std::array<float, kSpectrumHalf> re{}, im{};
    for (std::size_t m = 0; m < kSpectrumHalf; ++m) {
        re[m] = x[2 * m];
        im[m] = x[2 * m + 1];
    }
    for (std::size_t h = kSpectrumHalf / 2, step = 1; h >= 1; h /= 2, step *= 2) {
        for (std::size_t s = 0; s < kSpectrumHalf; s += 2 * h) {
            for (std::size_t j = 0; j < h; ++j) {
                const auto b = spectrum_butterfly(re[s + j], im[s + j], re[s + j + h],
                                                  im[s + j + h], t.wr[j * step], t.wi[j * step]);
                re[s + j] = b.ar;
                im[s + j] = b.ai;
                re[s + j + h] = b.br;
                im[s + j + h] = b.bi;
            }
        }
    }
    std::array<float, kSpectrumHalf + 1> zr{}, zi{};
    for (std::size_t i = 0; i < kSpectrumHalf; ++i) {
        zr[t.bit_reversed[i]] = re[i];
        zi[t.bit_reversed[i]] = im[i];
    }
    for (std::size_t k = kBandLo; k <= kBandHi; ++k)
        power[k] = spectrum_split_power(zr.data(), zi.data(), k);
}

#if defined(__x86_64__)
__attribute__((target("avx2"), always_inline)) inline void spectrum_butterfly8(
    __m256& ar, __m256& ai, __m256& br, __m256& bi, __m256 wr, __m256 wi) {
    const __m256 dr = _mm256_sub_ps(ar, br), di = _mm256_sub_ps(ai, bi);
    ar = _mm256_add_ps(ar, br);
    ai = _mm256_add_ps(ai, bi);
    br = _mm256_sub_ps(_mm256_mul_ps(dr, wr), _mm256_mul_ps(di, wi));
    bi = _mm256_add_ps(_mm256_mul_ps(dr, wi), _mm256_mul_ps(di, wr));
}

// z[bit_reversed[i]] = v[i] for the 128 values, moved as whole registers:
// single values read back from registers just stored wait for each store.
// Index i = 16 b + m goes to 8 rev4(m) + rev3(b), so the eight blocks of
// sixteen, taken in rev3 order, are the rows of two 8 x 8 transposes.
__attribute__((target("avx2"))) void spectrum_bit_reverse_avx2(const float* v, float* z) {
    constexpr std::size_t kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    constexpr std::size_t kRev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (std::size_t half = 0; half < 16; half += 8) {
        __m256 r[8], c[8];
        for (std::size_t p = 0; p < 8; ++p) r[p] = _mm256_load_ps(v + 16 * kRev3[p] + half);
        transpose_8x8(r, c);
        for (std::size_t j = 0; j < 8; ++j) _mm256_store_ps(z + 8 * kRev4[half + j], c[j]);
    }
}

__attribute__((target("avx2"))) void spectrum_band_avx2(const float* x, float* power) {
    const SpectrumTables& t = spectrum_tables();
    alignas(32) float re[kSpectrumHalf], im[kSpectrumHalf];
    for (std::size_t m = 0; m < kSpectrumHalf; m += 8) {
        const __m256 v0 = _mm256_loadu_ps(x + 2 * m), v1 = _mm256_loadu_ps(x + 2 * m + 8);
        // Even and odd values of each 128-bit half, then the halves in order.
        const __m256 even = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 odd = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_store_ps(re + m,
                        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xD8)));
        _mm256_store_ps(im + m,
                        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xD8)));
    }
    for (std::size_t h = kSpectrumHalf / 2, at = 0; h >= 8; at += h, h /= 2) {
        for (std::size_t s = 0; s < kSpectrumHalf; s += 2 * h) {
            for (std::size_t j = 0; j < h; j += 8) {
                __m256 ar = _mm256_load_ps(re + s + j), ai = _mm256_load_ps(im + s + j);
                __m256 br = _mm256_load_ps(re + s + j + h), bi = _mm256_load_ps(im + s + j + h);
                spectrum_butterfly8(ar, ai, br, bi, _mm256_load_ps(t.stage_r.data() + at + j),
                                    _mm256_load_ps(t.stage_i.data() + at + j));
                _mm256_store_ps(re + s + j, ar);
                _mm256_store_ps(im + s + j, ai);
                _mm256_store_ps(re + s + j + h, br);
                _mm256_store_ps(im + s + j + h, bi);
            }
        }
    }
    // The last three stages (4, 2 and 1 butterflies a group) on 16 values at
    // a time, each stage's pairs brought into two registers by shuffles.
    const auto& wr = t.wr;
    const auto& wi = t.wi;
    const __m256 w4r = _mm256_setr_ps(wr[0], wr[16], wr[32], wr[48], wr[0], wr[16], wr[32], wr[48]);
    const __m256 w4i = _mm256_setr_ps(wi[0], wi[16], wi[32], wi[48], wi[0], wi[16], wi[32], wi[48]);
    const __m256 w2r = _mm256_setr_ps(wr[0], wr[32], wr[0], wr[32], wr[0], wr[32], wr[0], wr[32]);
    const __m256 w2i = _mm256_setr_ps(wi[0], wi[32], wi[0], wi[32], wi[0], wi[32], wi[0], wi[32]);
    const __m256 w1r = _mm256_set1_ps(wr[0]), w1i = _mm256_set1_ps(wi[0]);
    for (std::size_t s = 0; s < kSpectrumHalf; s += 16) {
        __m256 r0 = _mm256_load_ps(re + s), r1 = _mm256_load_ps(re + s + 8);
        __m256 i0 = _mm256_load_ps(im + s), i1 = _mm256_load_ps(im + s + 8);
        __m256 ar = _mm256_permute2f128_ps(r0, r1, 0x20), br = _mm256_permute2f128_ps(r0, r1, 0x31);
        __m256 ai = _mm256_permute2f128_ps(i0, i1, 0x20), bi = _mm256_permute2f128_ps(i0, i1, 0x31);
        spectrum_butterfly8(ar, ai, br, bi, w4r, w4i);
        r0 = _mm256_permute2f128_ps(ar, br, 0x20);
        r1 = _mm256_permute2f128_ps(ar, br, 0x31);
        i0 = _mm256_permute2f128_ps(ai, bi, 0x20);
        i1 = _mm256_permute2f128_ps(ai, bi, 0x31);
        ar = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0));
        br = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
        ai = _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(1, 0, 1, 0));
        bi = _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 2, 3, 2));
        spectrum_butterfly8(ar, ai, br, bi, w2r, w2i);
        r0 = _mm256_shuffle_ps(ar, br, _MM_SHUFFLE(1, 0, 1, 0));
        r1 = _mm256_shuffle_ps(ar, br, _MM_SHUFFLE(3, 2, 3, 2));
        i0 = _mm256_shuffle_ps(ai, bi, _MM_SHUFFLE(1, 0, 1, 0));
        i1 = _mm256_shuffle_ps(ai, bi, _MM_SHUFFLE(3, 2, 3, 2));
        ar = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
        br = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
        ai = _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(2, 0, 2, 0));
        bi = _mm256_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 1, 3, 1));
        spectrum_butterfly8(ar, ai, br, bi, w1r, w1i);
        _mm256_store_ps(re + s, _mm256_unpacklo_ps(ar, br));
        _mm256_store_ps(re + s + 8, _mm256_unpackhi_ps(ar, br));
        _mm256_store_ps(im + s, _mm256_unpacklo_ps(ai, bi));
        _mm256_store_ps(im + s + 8, _mm256_unpackhi_ps(ai, bi));
    }
    alignas(32) float zr[kSpectrumHalf + 8], zi[kSpectrumHalf + 8];
    spectrum_bit_reverse_avx2(re, zr);
    spectrum_bit_reverse_avx2(im, zi);
    // spectrum_split_power() eight bins at a time; Q's eight values read backwards.
    const __m256i backwards = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256 half = _mm256_set1_ps(0.5f), sign = _mm256_set1_ps(-0.0f);
    for (std::size_t k = kBandLo; k <= kBandHi; k += 8) {
        const __m256 pr = _mm256_loadu_ps(zr + k), pi = _mm256_loadu_ps(zi + k);
        const __m256 qr =
            _mm256_permutevar8x32_ps(_mm256_loadu_ps(zr + kSpectrumHalf - k - 7), backwards);
        const __m256 qi = _mm256_xor_ps(
            _mm256_permutevar8x32_ps(_mm256_loadu_ps(zi + kSpectrumHalf - k - 7), backwards), sign);
        const __m256 er = _mm256_add_ps(pr, qr), ei = _mm256_add_ps(pi, qi);
        const __m256 fr = _mm256_sub_ps(pi, qi), fi = _mm256_xor_ps(_mm256_sub_ps(pr, qr), sign);
        const __m256 sr = _mm256_loadu_ps(t.split_r.data() + k);
        const __m256 si = _mm256_loadu_ps(t.split_i.data() + k);
        const __m256 xr =
            _mm256_add_ps(er, _mm256_sub_ps(_mm256_mul_ps(fr, sr), _mm256_mul_ps(fi, si)));
        const __m256 xi =
            _mm256_add_ps(ei, _mm256_add_ps(_mm256_mul_ps(fr, si), _mm256_mul_ps(fi, sr)));
        const __m256 hr = _mm256_mul_ps(half, xr), hi = _mm256_mul_ps(half, xi);
        _mm256_storeu_ps(power + k, _mm256_add_ps(_mm256_mul_ps(hr, hr), _mm256_mul_ps(hi, hi)));
    }
}
#endif

void spectrum_band_power(const float* x, float* power) {
#if defined(__x86_64__)
    if (voice_has_avx2()) return spectrum_band_avx2(x, power);
#endif
    spectrum_band_plain(x, power);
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
    std::array<float, kWindow> fft_in{};

    Impl() {
        for (std::size_t i = 0; i < kWindow; ++i) {
            hann[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / kWindow);
        }
        levels.fill(kAssumedFloorDb);
    }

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
        return best_lag_correlation(centred.data(), energy.data());
    }

    void spectrum(float& flatness, float& peak_share) {
        for (std::size_t i = 0; i < kWindow; ++i) fft_in[i] = window[i] * hann[i];
        alignas(32) std::array<float, kBandHi + 8> power;
        spectrum_band_power(fft_in.data(), power.data());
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

namespace {
#if defined(__x86_64__)
// The frame with what is not a number made 0 into `clean`, and in lane k of
// `lanes` the sum of the squares of its values i with i % 16 == k, in order.
// A value less itself is 0 exactly when it is finite.
__attribute__((target("avx2"))) void clean_frame_avx2(const float* frame, float* clean,
                                                      float* lanes) {
    const __m256 zero = _mm256_setzero_ps();
    __m256 low = zero, high = zero;
    for (std::size_t i = 0; i < VoiceProbabilityEstimator::kFrameSize; i += 16) {
        const __m256 a = _mm256_loadu_ps(frame + i), b = _mm256_loadu_ps(frame + i + 8);
        const __m256 va = _mm256_and_ps(a, _mm256_cmp_ps(_mm256_sub_ps(a, a), zero, _CMP_EQ_OQ));
        const __m256 vb = _mm256_and_ps(b, _mm256_cmp_ps(_mm256_sub_ps(b, b), zero, _CMP_EQ_OQ));
        _mm256_storeu_ps(clean + i, va);
        _mm256_storeu_ps(clean + i + 8, vb);
        low = _mm256_add_ps(low, _mm256_mul_ps(va, va));
        high = _mm256_add_ps(high, _mm256_mul_ps(vb, vb));
    }
    _mm256_storeu_ps(lanes, low);
    _mm256_storeu_ps(lanes + 8, high);
}

// denoised[i] = clean[i] * (target + offset * glide[i]).
__attribute__((target("avx2"))) void glide_frame_avx2(const float* clean, const float* glide,
                                                      float target_gain, float start_offset,
                                                      float* denoised) {
    const __m256 target = _mm256_set1_ps(target_gain), offset = _mm256_set1_ps(start_offset);
    for (std::size_t i = 0; i < VoiceProbabilityEstimator::kFrameSize; i += 8) {
        const __m256 g = _mm256_add_ps(target, _mm256_mul_ps(offset, _mm256_loadu_ps(glide + i)));
        _mm256_storeu_ps(denoised + i, _mm256_mul_ps(_mm256_loadu_ps(clean + i), g));
    }
}
#endif
}  // namespace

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
    if (voice_has_avx2()) {
        clean_frame_avx2(frame.data(), clean.data(), lanes);
    } else {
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
    static_assert(kFrameSize % 8 == 0);
    if (voice_has_avx2()) {
        glide_frame_avx2(clean.data(), glide.data(), target_gain, start_offset, denoised.data());
    } else {
        const __m128 target = _mm_set1_ps(target_gain), offset = _mm_set1_ps(start_offset);
        for (std::size_t i = 0; i < kFrameSize; i += 4) {
            const __m128 v = _mm_load_ps(clean.data() + i);
            const __m128 g = _mm_add_ps(target, _mm_mul_ps(offset, _mm_loadu_ps(glide.data() + i)));
            _mm_storeu_ps(denoised.data() + i, _mm_mul_ps(v, g));
        }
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
