#include "audio/live_prep.hpp"

#include <cmath>

namespace orvel::audio {
namespace {

float peak_of(std::span<const float> samples, float peak) {
    for (float s : samples) {
        const float a = std::fabs(s);
        if (a > peak) peak = a;  // false for NaN
    }
    return peak;
}

}  // namespace

Result<LivePrep> LivePrep::create(std::uint32_t rate,
                                  std::optional<config::AudioFilterConfig> filter) {
    auto resampler = Resampler::create(rate, 16000);
    if (!resampler) return fail(std::move(resampler.error()));
    return LivePrep(std::move(*resampler), std::move(filter));
}

LivePrep::LivePrep(Resampler resampler, std::optional<config::AudioFilterConfig> filter)
    : resampler_(std::move(resampler)),
      filter_(std::move(filter)),
      voiced_(std::make_unique<VoicedTimeMeter>()) {
    if (filter_) chain_.emplace(*filter_, 16000);
}

// The measures of the 16 kHz samples from `from` on, as they are added.
void LivePrep::take(std::size_t from) {
    const std::span<const float> fresh = std::span<const float>(samples_).subspan(from);
    raw_peak_ = peak_of(fresh, raw_peak_);
    voiced_->advance(samples_);
    if (chain_ && chain_->active()) {
        filtered_.insert(filtered_.end(), fresh.begin(), fresh.end());
        chain_->push(std::span<float>(filtered_).subspan(from));
    }
}

Result<void> LivePrep::push(std::span<const float> device_samples) {
    if (done_) return fail("live preparation already finished");
    const std::size_t before = samples_.size();
    if (auto r = resampler_.push(device_samples, samples_); !r) {
        done_ = true;
        return r;
    }
    if (samples_.size() > before) take(before);
    return {};
}

Result<LiveResult> LivePrep::finish() {
    if (done_) return fail("live preparation already finished");
    done_ = true;
    const std::size_t before = samples_.size();
    if (auto r = resampler_.finish(samples_); !r) return fail(std::move(r.error()));
    if (samples_.size() > before) take(before);

    auto prepared = std::make_shared<PreparedAudio>();
    prepared->length = samples_.size();
    prepared->raw_peak = raw_peak_;
    prepared->voiced_ms = voiced_->finish(samples_);
    LiveResult out;
    if (filter_) {
        prepared->filter = *filter_;
        if (chain_->active()) {
            // The peak comes with the scaling: no second pass over the take.
            prepared->filtered_peak = chain_->finish(filtered_);
            prepared->filtered = std::make_shared<const std::vector<float>>(std::move(filtered_));
        } else {
            // The chain does not run: the gate would hand on the recording.
            prepared->filtered_peak = raw_peak_;
            prepared->filtered = std::make_shared<const std::vector<float>>(samples_);
        }
        out.prepared = std::move(prepared);
    }
    out.samples = std::move(samples_);
    return out;
}

}  // namespace orvel::audio
