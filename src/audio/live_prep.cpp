#include "audio/live_prep.hpp"

#include <cmath>

#include "runtime/runtime.hpp"

namespace orvel::audio {
namespace {

float peak_of(std::span<const float> samples, float peak) {
    for (float s : samples) {
        const float a = std::fabs(s);
        if (a > peak) peak = a;  // false for NaN
    }
    return peak;
}

// How far the normalised copy may catch up in one piece beyond the fresh
// samples (two seconds of audio): after a louder peak the copy is made anew
// over the following pieces, never in one long pause of the feeding thread.
constexpr std::size_t kCatchUpSamples = 32000;

}  // namespace

Result<LivePrep> LivePrep::create(std::uint32_t rate,
                                  std::optional<config::AudioFilterConfig> filter,
                                  std::optional<VADConfig> vad) {
    auto resampler = Resampler::create(rate, 16000);
    if (!resampler) return fail(std::move(resampler.error()));
    return LivePrep(std::move(*resampler), std::move(filter), vad);
}

LivePrep::LivePrep(Resampler resampler, std::optional<config::AudioFilterConfig> filter,
                   std::optional<VADConfig> vad)
    : resampler_(std::move(resampler)),
      filter_(std::move(filter)),
      vad_config_(vad),
      voiced_(std::make_unique<VoicedTimeMeter>()) {
    if (filter_) chain_.emplace(*filter_, 16000);
    // Segments are only worth finding for what the gate will hand on.
    if (filter_ && vad_config_) vad_.emplace(*vad_config_);
}

// The measures of the 16 kHz samples from `from` on, as they are added.
void LivePrep::take(std::size_t from) {
    const std::span<const float> fresh = std::span<const float>(samples_).subspan(from);
    raw_peak_ = peak_of(fresh, raw_peak_);
    voiced_->advance(samples_);
    if (chain_ && chain_->active()) {
        filtered_.insert(filtered_.end(), fresh.begin(), fresh.end());
        chain_->push(std::span<float>(filtered_).subspan(from));
        keep_up(fresh.size() + kCatchUpSamples);
    } else if (vad_) {
        // The chain does not run: the gate hands on the recording itself.
        vad_->advance(samples_);
    }
}

// Brings the normalised copy (and its segments) towards the filtered
// samples by at most `budget` samples.
void LivePrep::keep_up(std::size_t budget) {
    if (!normalising_) return;
    if (filtered_.size() > kNormalisedLimit) {
        normalising_ = false;
        std::vector<float>().swap(normalised_);
        vad_.reset();
        return;
    }
    const float gain = chain_->gain();
    if (gain != normalised_gain_) {
        normalised_gain_ = gain;
        normalised_.clear();
        if (vad_) vad_.emplace(*vad_config_);
    }
    const std::size_t from = normalised_.size();
    const std::size_t to = std::min(filtered_.size(), from + std::min(budget, filtered_.size()));
    if (to <= from) return;
    normalised_.resize(to);
    for (std::size_t i = from; i < to; ++i) normalised_[i] = normalized(filtered_[i], gain);
    if (vad_) vad_->advance(normalised_);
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
        // The gain is final now: only what the copy lacks is normalised, the
        // whole take only when the loudest moment came late.
        if (chain_->active()) keep_up(filtered_.size());
        if (chain_->active() && normalising_) {
            prepared->filtered_peak = chain_->peak_after();
            prepared->filtered = std::make_shared<const std::vector<float>>(std::move(normalised_));
            runtime::release_later(std::move(filtered_));
        } else if (chain_->active()) {
            // The peak comes with the scaling: no second pass over the take.
            prepared->filtered_peak = chain_->finish(filtered_);
            prepared->filtered = std::make_shared<const std::vector<float>>(std::move(filtered_));
        } else {
            // The chain does not run: the gate would hand on the recording.
            prepared->filtered_peak = raw_peak_;
            prepared->filtered = std::make_shared<const std::vector<float>>(samples_);
        }
        if (vad_) {
            prepared->vad = vad_config_;
            prepared->segments = std::make_shared<const std::vector<SpeechSegment>>(
                vad_->finish(*prepared->filtered));
        }
        out.prepared = std::move(prepared);
    }
    out.samples = std::move(samples_);
    return out;
}

}  // namespace orvel::audio
