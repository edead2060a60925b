/*
 * Converts mono float samples between two rates by weighing 256 neighbouring input samples for
 * each output sample with taps from a precomputed windowed-sinc table. The engine takes input in
 * chunks of 1024 and keeps the last 256 samples, so a window may span two chunks. Its next output
 * position is an integer part plus a remainder, carried from chunk to chunk, so one engine serves
 * one recording, in order. The resampler above it cuts input into such chunks and zero-fills a
 * short last one. Equal rates bypass the engine and copy.
 */
#include "audio/resample.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvel::audio {
namespace {

constexpr std::size_t kTablePoints = SincEngine::kSincLen * SincEngine::kOversampling;  // 65536
constexpr std::size_t kHalf = SincEngine::kSincLen / 2;                                 // 128

// Blackman-Harris, squared, over the whole oversampled table.
double window_point(std::size_t i) {
    // The window runs from about 0.00006 at i = 0 to 1.0 at the centre point 32768; squaring it
    // pushes the edges further towards zero.
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / kTablePoints;
    const double w =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    return w * w;
}

constexpr std::size_t kTaps = SincEngine::kSincLen;
static_assert(kTaps % 32 == 0, "the tap loops work in blocks of 32");

// The tap loops: 16 independent partial sums keep the adds from waiting on
// each other and let the compiler use vector registers.
float dot_plain(const float* x, const float* t) {
    float acc[16] = {};
    for (std::size_t i = 0; i < kTaps; i += 16)
        for (std::size_t k = 0; k < 16; ++k) acc[k] += x[i + k] * t[i + k];
    float s = 0.0f;
    // Partial k is paired with k + 8. dot_pair_plain keeps 8 partials instead of 16, so the last
    // bits of its sums can differ from these.
    for (std::size_t k = 0; k < 8; ++k) s += acc[k] + acc[k + 8];
    return s;
}

// Two neighbouring sub-tables against the same input, read once.
void dot_pair_plain(const float* x, const float* t0, const float* t1, float* y0, float* y1) {
    float a0[8] = {}, a1[8] = {};
    for (std::size_t i = 0; i < kTaps; i += 8)
        for (std::size_t k = 0; k < 8; ++k) {
            a0[k] += x[i + k] * t0[i + k];
            a1[k] += x[i + k] * t1[i + k];
        }
    float s0 = 0.0f, s1 = 0.0f;
    for (std::size_t k = 0; k < 8; ++k) {
        s0 += a0[k];
        s1 += a1[k];
    }
    *y0 = s0;
    *y1 = s1;
}

#if defined(__x86_64__)
// Adds the eight lanes by halving: the upper four onto the lower four, then two pairs, then the
// last two.
__attribute__((target("avx2,fma"))) float hsum(__m256 v) {
    const __m128 q = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 h = _mm_add_ps(q, _mm_movehl_ps(q, q));
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
}

// Built for AVX2 and FMA whatever the build flags say, so it may run only after has_avx2_fma()
// says yes. The four registers take 32 taps a step, which is why the tap count must divide by 32;
// the loads are unaligned because a window can start at any sample.
__attribute__((target("avx2,fma"))) float dot_avx2(const float* x, const float* t) {
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    for (std::size_t i = 0; i < kTaps; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(t + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 8), _mm256_loadu_ps(t + i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 16), _mm256_loadu_ps(t + i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 24), _mm256_loadu_ps(t + i + 24), s3);
    }
    return hsum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
}

// Loads each input block once and feeds it to both sub-tables: a0 and a1 gather the sums for t0,
// b0 and b1 those for t1.
__attribute__((target("avx2,fma"))) void dot_pair_avx2(const float* x, const float* t0,
                                                       const float* t1, float* y0, float* y1) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    for (std::size_t i = 0; i < kTaps; i += 16) {
        const __m256 x0 = _mm256_loadu_ps(x + i), x1 = _mm256_loadu_ps(x + i + 8);
        a0 = _mm256_fmadd_ps(x0, _mm256_loadu_ps(t0 + i), a0);
        a1 = _mm256_fmadd_ps(x1, _mm256_loadu_ps(t0 + i + 8), a1);
        b0 = _mm256_fmadd_ps(x0, _mm256_loadu_ps(t1 + i), b0);
        b1 = _mm256_fmadd_ps(x1, _mm256_loadu_ps(t1 + i + 8), b1);
    }
    *y0 = hsum(_mm256_add_ps(a0, a1));
    *y1 = hsum(_mm256_add_ps(b0, b1));
}

bool has_avx2_fma() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

}  // namespace

// Relies on create() having refused zero rates, since both are divisors here.
SincEngine::SincEngine(std::uint64_t from_rate, std::uint64_t to_rate)
    : from_rate_(from_rate),
      to_rate_(to_rate),
      ratio_(static_cast<double>(to_rate) / static_cast<double>(from_rate)) {
    // The cutoff is a share of the input's Nyquist frequency. When the rate goes down it shrinks
    // with the ratio, or content above the output's Nyquist frequency would fold back as aliases:
    // 48000 to 16000 Hz gives 0.95 / 3, which is 7600 Hz.
    const double cutoff = ratio_ >= 1.0 ? 0.95 : 0.95 * ratio_;

    std::vector<double> raw(kTablePoints);
    double total = 0.0;
    for (std::size_t p = 0; p < kTablePoints; ++p) {
        // Table point p sits at (p - 32768) / 256 input samples from the centre.
        const double tau = (static_cast<double>(p) - kTablePoints / 2.0) / kOversampling;
        const double x = std::numbers::pi * cutoff * tau;
        // At the centre point, p = 32768, sin(x) / x would be 0 / 0; its limit is 1.
        const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
        raw[p] = sinc * window_point(p);
        total += raw[p];
    }
    // The mean tap sum of one of the 256 sub-tables. Dividing by it makes a sub-table sum to about
    // 1, so a constant input keeps its level.
    const double scale = total / static_cast<double>(kOversampling);

    // Sub-table q holds, for tap j of the window, the point q + 256 * (255 - j):
    // tap 0 is the oldest input sample, furthest before the output position.
    table_.assign((kOversampling + 1) * kSincLen, 0.0f);
    // One sub-table more than there are fractions: for q = 256, tap 0 falls on p = 65536, past the
    // table, and becomes 0, while tap j equals tap j - 1 of sub-table 0.
    for (std::size_t q = 0; q <= kOversampling; ++q) {
        for (std::size_t j = 0; j < kSincLen; ++j) {
            const std::size_t p = q + kOversampling * (kSincLen - 1 - j);
            table_[q * kSincLen + j] = p < kTablePoints ? static_cast<float>(raw[p] / scale) : 0.0f;
        }
    }
    history_.assign(kSincLen + kChunkFrames, 0.0f);
    // 44100 to 16000 Hz gives a whole step of 2 and a remainder of 12100.
    step_whole_ = from_rate_ / to_rate_;
    step_rem_ = from_rate_ % to_rate_;
    dot_ = dot_plain;
    dot_pair_ = dot_pair_plain;
#if defined(__x86_64__)
    if (has_avx2_fma()) {
        dot_ = dot_avx2;
        dot_pair_ = dot_pair_avx2;
    }
#endif
}

Result<std::unique_ptr<SincEngine>> SincEngine::create(std::uint64_t from_rate,
                                                       std::uint64_t to_rate) {
    if (from_rate == 0 || to_rate == 0) {
        return fail(
            fmt::format("sample rates must be positive (from {} Hz to {} Hz)", from_rate, to_rate));
    }
    // Keeps k * from_rate inside 64 bits for any recording length a stop can hold.
    if (from_rate > 10'000'000 || to_rate > 10'000'000) {
        return fail(
            fmt::format("sample rate out of range (from {} Hz to {} Hz)", from_rate, to_rate));
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<SincEngine>(new SincEngine(from_rate, to_rate));
}

Result<void> SincEngine::process_chunk(std::span<const float> chunk, std::vector<float>& out) {
    // Checked before anything is written, so a refused chunk leaves the engine's state as it was.
    if (chunk.size() != kChunkFrames) {
        return fail(
            fmt::format("expected a chunk of {} frames, got {}", kChunkFrames, chunk.size()));
    }
    // history_ = the last kSincLen input samples, then this chunk.
    std::copy(chunk.begin(), chunk.end(), history_.begin() + kSincLen);
    const std::uint64_t seen = consumed_ + kChunkFrames;
    // Input index of history_[0] is consumed_ - kSincLen (negative indices are
    // the zero history before the recording).
    const std::int64_t base =
        static_cast<std::int64_t>(consumed_) - static_cast<std::int64_t>(kSincLen);

    for (;;) {
        const std::uint64_t centre = next_centre_;
        // The window covers centre - 127 to centre + 128. In the first chunk, seen is 1024 and the
        // last usable centre is 895; later positions wait for the next chunk.
        if (centre + kHalf >= seen) break;  // the window would reach past the input
        // Sub-table and interpolation weight of the fractional position (none
        // for a whole position, which integer rate ratios always give).
        std::size_t q0 = 0;
        float a = 0.0f;
        if (next_rem_ != 0) {
            // The remainder scaled to 256 fractions. From 44100 to 16000 Hz the second output has
            // remainder 12100, so q_exact = 193.6, q0 = 193 and a = 0.6.
            const double q_exact =
                static_cast<double>(next_rem_) * kOversampling / static_cast<double>(to_rate_);
            // The clamp keeps q0 + 1 within the 257 sub-tables even if the division rounds up to
            // 256.
            q0 = std::min<std::size_t>(static_cast<std::size_t>(q_exact), kOversampling - 1);
            a = static_cast<float>(q_exact - static_cast<double>(q0));
        }

        const std::int64_t first =
            static_cast<std::int64_t>(centre) - static_cast<std::int64_t>(kHalf - 1);
        // first - base lies between 1 and 1024, so the 256 taps stay inside the 1280 values of
        // history_. For the very first output it is 129, which puts input sample 0 under tap 127,
        // the centre.
        const float* x = history_.data() + (first - base);
        const float* t0 = table_.data() + q0 * kSincLen;
        float y;
        if (a != 0.0f) {
            float y1 = 0.0f;
            dot_pair_(x, t0, t0 + kSincLen, &y, &y1);
            y = y + a * (y1 - y);
        } else {
            y = dot_(x, t0);
        }
        out.push_back(y);
        // Next position: (k + 1) * from / to.
        next_centre_ += step_whole_;
        next_rem_ += step_rem_;
        // Both terms were below to_rate_, so one subtraction is enough. Continuing from 44100 to
        // 16000 Hz, 12100 + 12100 = 24200 carries into the whole part and leaves 8200, position
        // 5.5125. Integer steps keep long recordings free of drift.
        if (next_rem_ >= to_rate_) {
            next_rem_ -= to_rate_;
            ++next_centre_;
        }
    }

    // The newest 256 samples become the left context of the next chunk. A waiting position lies at
    // most 128 samples before the end, so its window needs no older input.
    std::copy(history_.end() - kSincLen, history_.end(), history_.begin());
    consumed_ = seen;
    return {};
}

Result<Resampler> Resampler::create(std::uint64_t from_rate, std::uint64_t to_rate) {
    Resampler r;
    r.from_rate_ = from_rate;
    r.to_rate_ = to_rate;
    if (from_rate == to_rate) return r;
    auto engine = SincEngine::create(from_rate, to_rate);
    if (!engine) return fail("Resampler init: " + engine.error().to_string());
    r.engine_ = std::move(*engine);
    return r;
}

// The engine's history and position carry over between calls, so each recording needs a new
// Resampler. This path leaves pending_ and finished_ alone and must not be mixed with push().
Result<std::vector<float>> Resampler::process(std::span<const float> input) {
    if (!engine_) return std::vector<float>(input.begin(), input.end());

    const std::uint64_t n = input.size();
    std::vector<float> out;
    out.reserve(n * to_rate_ / from_rate_ + SincEngine::kChunkFrames);

    std::vector<float> last;
    std::vector<float> chunk(SincEngine::kChunkFrames, 0.0f);
    for (std::uint64_t offset = 0; offset < n; offset += SincEngine::kChunkFrames) {
        const std::uint64_t m = std::min<std::uint64_t>(SincEngine::kChunkFrames, n - offset);
        if (m == SincEngine::kChunkFrames) {
            auto r = engine_->process_chunk(input.subspan(offset, m), out);
            if (!r) return fail("Resampler process: " + r.error().to_string());
            continue;
        }
        // The final, short chunk: zero fill supplies the look-ahead, and only
        // the output that belongs to its real samples is kept.
        std::fill(chunk.begin(), chunk.end(), 0.0f);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), m, chunk.begin());
        // A separate vector, so that surplus output can be cut off before it reaches out.
        last.clear();
        auto r = engine_->process_chunk(chunk, last);
        if (!r) return fail("Resampler process: " + r.error().to_string());
        // Rounded up: 1000 samples from 48000 to 16000 Hz want 334. A first chunk yields just 299
        // at these rates, so the minimum below keeps the copy within last.
        const std::uint64_t wanted = (m * to_rate_ + from_rate_ - 1) / from_rate_;
        const std::size_t keep =
            static_cast<std::size_t>(std::min<std::uint64_t>(wanted, last.size()));
        out.insert(out.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    return out;
}

// Gathers input into chunks in arrival order. With 1000 samples waiting, a piece of 2000 gives 24
// to fill the chunk, 1024 go straight to the engine and 952 wait for the next call.
Result<void> Resampler::push(std::span<const float> input, std::vector<float>& out) {
    if (finished_) return fail("Resampler process: input after the end");
    if (!engine_) {
        out.insert(out.end(), input.begin(), input.end());
        return {};
    }
    constexpr std::size_t kChunk = SincEngine::kChunkFrames;
    // clear() keeps the capacity, so later pushes do not allocate for pending_.
    if (pending_.capacity() < kChunk) pending_.reserve(kChunk);
    while (!input.empty()) {
        // Whole chunks straight from the input when nothing waits.
        if (pending_.empty() && input.size() >= kChunk) {
            auto r = engine_->process_chunk(input.first(kChunk), out);
            if (!r) {
                // A failed chunk ends the stream: later calls to push() or finish() fail too
                // instead of continuing with a gap.
                finished_ = true;
                return fail("Resampler process: " + r.error().to_string());
            }
            input = input.subspan(kChunk);
            continue;
        }
        const std::size_t take = std::min(kChunk - pending_.size(), input.size());
        pending_.insert(pending_.end(), input.begin(), input.begin() + take);
        input = input.subspan(take);
        if (pending_.size() == kChunk) {
            auto r = engine_->process_chunk(pending_, out);
            pending_.clear();
            if (!r) {
                finished_ = true;
                return fail("Resampler process: " + r.error().to_string());
            }
        }
    }
    return {};
}

Result<void> Resampler::finish(std::vector<float>& out) {
    if (finished_) return fail("Resampler process: input after the end");
    // Set before the other checks, so a second finish() fails with or without an engine.
    finished_ = true;
    if (!engine_ || pending_.empty()) return {};
    // As in `process`: zero fill for the look-ahead, output of the real
    // samples only.
    const std::uint64_t m = pending_.size();
    // The real count m had to be taken first, because the size is 1024 from here on.
    pending_.resize(SincEngine::kChunkFrames, 0.0f);
    std::vector<float> last;
    auto r = engine_->process_chunk(pending_, last);
    pending_.clear();
    if (!r) return fail("Resampler process: " + r.error().to_string());
    // The same rounding as in process(), so both ways keep the same number of samples.
    const std::uint64_t wanted = (m * to_rate_ + from_rate_ - 1) / from_rate_;
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, last.size()));
    out.insert(out.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(keep));
    return {};
}

Result<std::vector<float>> resample_to_16k_mono(std::span<const float> samples,
                                                std::uint32_t rate) {
    // Checked before the rate, so an empty recording succeeds with any rate, even 0.
    if (samples.empty()) return std::vector<float>{};
    if (rate == 16000) return std::vector<float>(samples.begin(), samples.end());
    auto resampler = Resampler::create(rate, 16000);
    if (!resampler) return fail(std::move(resampler.error()));
    return resampler->process(samples);
}

}  // namespace orvel::audio
