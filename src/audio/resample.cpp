#include "audio/resample.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvel::audio {
namespace {

constexpr std::size_t kTablePoints = SincEngine::kSincLen * SincEngine::kOversampling;  // 65536
constexpr std::size_t kHalf = SincEngine::kSincLen / 2;                                 // 128

// Blackman-Harris, squared, over the whole oversampled table.
double window_point(std::size_t i) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / kTablePoints;
    const double w =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    return w * w;
}

// Eight independent partial sums let the compiler use vector registers without
// reordering a single floating-point reduction.
inline float dot(const float* a, const float* b, std::size_t n) {
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < n; i += 8) {
        for (std::size_t k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

}  // namespace

SincEngine::SincEngine(std::uint64_t from_rate, std::uint64_t to_rate)
    : from_rate_(from_rate),
      to_rate_(to_rate),
      ratio_(static_cast<double>(to_rate) / static_cast<double>(from_rate)) {
    const double cutoff = ratio_ >= 1.0 ? 0.95 : 0.95 * ratio_;

    std::vector<double> raw(kTablePoints);
    double total = 0.0;
    for (std::size_t p = 0; p < kTablePoints; ++p) {
        // Table point p sits at (p - 32768) / 256 input samples from the centre.
        const double tau = (static_cast<double>(p) - kTablePoints / 2.0) / kOversampling;
        const double x = std::numbers::pi * cutoff * tau;
        const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
        raw[p] = sinc * window_point(p);
        total += raw[p];
    }
    const double scale = total / static_cast<double>(kOversampling);

    // Sub-table q holds, for tap j of the window, the point q + 256 * (255 - j):
    // tap 0 is the oldest input sample, furthest before the output position.
    table_.assign((kOversampling + 1) * kSincLen, 0.0f);
    for (std::size_t q = 0; q <= kOversampling; ++q) {
        for (std::size_t j = 0; j < kSincLen; ++j) {
            const std::size_t p = q + kOversampling * (kSincLen - 1 - j);
            table_[q * kSincLen + j] = p < kTablePoints ? static_cast<float>(raw[p] / scale) : 0.0f;
        }
    }
    history_.assign(kSincLen + kChunkFrames, 0.0f);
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
    return std::unique_ptr<SincEngine>(new SincEngine(from_rate, to_rate));
}

Result<void> SincEngine::process_chunk(std::span<const float> chunk, std::vector<float>& out) {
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
        const std::uint64_t num = next_output_ * from_rate_;
        const std::uint64_t centre = num / to_rate_;
        if (centre + kHalf >= seen) break;  // the window would reach past the input
        const std::uint64_t rem = num % to_rate_;
        const double q_exact =
            static_cast<double>(rem) * kOversampling / static_cast<double>(to_rate_);
        const std::size_t q0 =
            std::min<std::size_t>(static_cast<std::size_t>(q_exact), kOversampling - 1);
        const float a = static_cast<float>(q_exact - static_cast<double>(q0));

        const std::int64_t first =
            static_cast<std::int64_t>(centre) - static_cast<std::int64_t>(kHalf - 1);
        const float* x = history_.data() + (first - base);
        const float* t0 = table_.data() + q0 * kSincLen;
        float y = dot(x, t0, kSincLen);
        if (a != 0.0f) {
            const float y1 = dot(x, t0 + kSincLen, kSincLen);
            y = y + a * (y1 - y);
        }
        out.push_back(y);
        ++next_output_;
    }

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
        last.clear();
        auto r = engine_->process_chunk(chunk, last);
        if (!r) return fail("Resampler process: " + r.error().to_string());
        const std::uint64_t wanted = (m * to_rate_ + from_rate_ - 1) / from_rate_;
        const std::size_t keep =
            static_cast<std::size_t>(std::min<std::uint64_t>(wanted, last.size()));
        out.insert(out.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    return out;
}

Result<std::vector<float>> resample_to_16k_mono(std::span<const float> samples,
                                                std::uint32_t rate) {
    if (samples.empty()) return std::vector<float>{};
    if (rate == 16000) return std::vector<float>(samples.begin(), samples.end());
    auto resampler = Resampler::create(rate, 16000);
    if (!resampler) return fail(std::move(resampler.error()));
    return resampler->process(samples);
}

}  // namespace orvel::audio
