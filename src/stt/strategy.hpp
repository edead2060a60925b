#pragma once
// Turns one finished recording into one transcript: finds the speech with the
// voice-activity detector and sends only speech, either all of it in one
// request or in packed windows of bounded length, each window prompted with
// the tail of the previous window's text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/vad.hpp"
#include "catalog/catalog.hpp"
#include "common/error.hpp"
#include "runtime/cancellation.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

// [start, end) sample indices.
struct SampleRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const SampleRange&) const = default;
};

// Fails with the provider's error unchanged, or with "cancelled".
// `overlap_samples`: how far consecutive windows overlap and each window
// reaches back (the caller's catalog overlap in samples, at least 1).
// `found`: the detector's segments of `samples`, when already worked out.
Result<TranscriptionResult> transcribe_with_strategy(
    STTProvider& provider, std::span<const float> samples, std::uint32_t sample_rate,
    float window_length_sec, const audio::VADProcessor& detector,
    std::optional<std::string_view> language, std::optional<std::string_view> vocabulary_prompt,
    catalog::StrategyKind strategy, std::size_t overlap_samples,
    const std::optional<runtime::CancellationToken>& cancel,
    const std::vector<audio::SpeechSegment>* found = nullptr);

// Cuts each range into windows of at most `max` samples that overlap by
// `overlap` samples; a range that fits gives exactly itself.
std::vector<SampleRange> split_segments_by_max_duration(std::span<const SampleRange> ranges,
                                                        std::size_t max, std::size_t overlap);

// The prompt of the next window: the last 20 words of the previous window's
// text, then the vocabulary prompt, the whole cut to its last 800 characters.
std::optional<std::string> chained_window_prompt(std::optional<std::string_view> previous,
                                                 std::optional<std::string_view> vocabulary);

// Groups speech segments into packs whose span fits one window, the silence
// between them included.
std::vector<SampleRange> pack_segments(std::span<const SampleRange> segments,
                                       std::size_t window_samples);

// Window length in samples for a window of `seconds` (at least one second).
std::size_t window_samples_for(float seconds, std::uint32_t sample_rate);

}  // namespace orvel::stt
