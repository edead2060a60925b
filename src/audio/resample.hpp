#pragma once
// Rate conversion of a mono recording by band-limited interpolation with an
// oversampled, windowed-sinc table: of a whole recording, or piece by piece
// beside the capture (never inside the capture callback).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace orvel::audio {

// The sinc engine: keeps its filter history between chunks of exactly
// `kChunkFrames` input frames.
class SincEngine {
public:
    static constexpr std::size_t kSincLen = 256;
    static constexpr std::size_t kOversampling = 256;
    static constexpr std::size_t kChunkFrames = 1024;

    static Result<std::unique_ptr<SincEngine>> create(std::uint64_t from_rate,
                                                      std::uint64_t to_rate);

    // Consumes one chunk of kChunkFrames samples and appends the output whose
    // sinc window lies inside the input seen so far.
    Result<void> process_chunk(std::span<const float> chunk, std::vector<float>& out);

    double ratio() const { return ratio_; }

private:
    SincEngine(std::uint64_t from_rate, std::uint64_t to_rate);

    std::uint64_t from_rate_;
    std::uint64_t to_rate_;
    double ratio_;
    // (kOversampling + 1) sub-tables of kSincLen taps; the last one is the first
    // shifted by one tap, so interpolation never reads past a table.
    std::vector<float> table_;
    // Input history: everything from (consumed - kSincLen) on; starts as zeros.
    std::vector<float> history_;
    std::uint64_t history_start_ = 0;  // input index of history_[0], offset by kSincLen
    std::uint64_t consumed_ = 0;       // input frames seen so far
    // Position of the next output frame in the input: k * from / to as a
    // whole part and a remainder over to_rate_, stepped without division.
    std::uint64_t next_centre_ = 0;
    std::uint64_t next_rem_ = 0;
    std::uint64_t step_whole_ = 0;
    std::uint64_t step_rem_ = 0;
    // The tap loops for this processor (wider vectors where it has them).
    float (*dot_)(const float* x, const float* t) = nullptr;
    void (*dot_pair_)(const float* x, const float* t0, const float* t1, float* y0,
                      float* y1) = nullptr;
};

class Resampler {
public:
    // Equal rates give a resampler without engine (a copy).
    static Result<Resampler> create(std::uint64_t from_rate, std::uint64_t to_rate);

    // Converts one whole recording.
    Result<std::vector<float>> process(std::span<const float> input);

    // The same conversion fed piece by piece while a recording runs: `push`
    // appends the output of every whole chunk the input completes, `finish`
    // the trimmed output of the last, short one. Pushing a recording in any
    // pieces and finishing gives exactly what `process` gives for it whole.
    // After `finish` (or an error) the resampler takes no more input.
    Result<void> push(std::span<const float> input, std::vector<float>& out);
    Result<void> finish(std::vector<float>& out);

    std::uint64_t from_rate() const { return from_rate_; }
    std::uint64_t to_rate() const { return to_rate_; }
    bool has_engine() const { return engine_ != nullptr; }

private:
    std::unique_ptr<SincEngine> engine_;
    std::uint64_t from_rate_ = 0;
    std::uint64_t to_rate_ = 0;
    std::vector<float> pending_;  // input of the chunk not yet complete
    bool finished_ = false;
};

// The entry used by the capture: the recording at 16000 Hz.
Result<std::vector<float>> resample_to_16k_mono(std::span<const float> samples, std::uint32_t rate);

}  // namespace orvel::audio
