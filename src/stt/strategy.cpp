/*
 * Sends the speech of a recording to a provider, in one request or window by window, and joins the
 * replies into one result. Speech segments come from the caller or the detector; the windowed path
 * packs neighbours together, splits what is still too long and calls the provider for one window
 * after another. Each window's prompt carries the end of the last kept text, so the windows must
 * run in order. Replies pass the silence filters while their word times still count from the
 * window's start, and only then move to recording time.
 */
#include "stt/strategy.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/prompt_leak.hpp"
#include "stt/silence_trim.hpp"

namespace orvel::stt {
namespace {

constexpr std::size_t kShortestWindow = 1600;  // a tenth of a second at 16 kHz
constexpr std::size_t kTailWords = 20;
// Counted in characters, and applied only when earlier text and vocabulary are joined.
constexpr std::size_t kPromptCap = 800;

// No token means the work cannot be cancelled.
bool is_cancelled(const std::optional<runtime::CancellationToken>& cancel) {
    return cancel && cancel->is_cancelled();
}

bool is_single_request(catalog::StrategyKind s) {
    return s == catalog::StrategyKind::single_shot || s == catalog::StrategyKind::single_shot_local;
}

// Adds in 64 bits and stops at the 32-bit maximum, so a very late word time cannot wrap round to
// the start of the recording.
std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return sum > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(sum);
}

}  // namespace

// 30 seconds at 16 kHz give 480,000 samples. Lengths under one second are raised to one second.
std::size_t window_samples_for(float seconds, std::uint32_t sample_rate) {
    const std::uint32_t rate1 = sample_rate == 0 ? 1 : sample_rate;
    // fmaxf ignores a NaN length, as the window is never under one second.
    const float raw = std::round(std::fmax(seconds, 1.0f) * static_cast<float>(rate1));
    std::size_t samples = 0;
    // Converting a float beyond the range of size_t is undefined, so huge or infinite lengths are
    // caught before the cast.
    if (raw >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
        samples = std::numeric_limits<std::size_t>::max();
    } else if (raw > 0) {
        samples = static_cast<std::size_t>(raw);
    }
    return std::max<std::size_t>(samples, sample_rate);
}

// Joins a segment to the current pack while the stretch from the pack's start to the segment's end
// fits the window, pauses included. With a window of 480,000, segments 0-200,000 and
// 250,000-470,000 become one pack, and 480,000-600,000 opens another. Relies on segments in
// ascending order. A single segment longer than the window passes through whole.
std::vector<SampleRange> pack_segments(std::span<const SampleRange> segments,
                                       std::size_t window_samples) {
    std::vector<SampleRange> packs;
    for (const auto& seg : segments) {
        if (seg.end <= seg.start) continue;
        if (!packs.empty()) {
            SampleRange& last = packs.back();
            const std::size_t span = seg.end > last.start ? seg.end - last.start : 0;
            if (span <= window_samples) {
                last.end = seg.end;
                continue;
            }
        }
        packs.push_back(seg);
    }
    return packs;
}

// Cuts each range into pieces of at most `max` samples that share `overlap` samples. Range 0-1000
// with max 400 and overlap 50 gives 0-400, 350-750 and 700-1000.
std::vector<SampleRange> split_segments_by_max_duration(std::span<const SampleRange> ranges,
                                                        std::size_t max, std::size_t overlap) {
    std::vector<SampleRange> windows;
    for (const auto& r : ranges) {
        std::size_t s = r.start;
        const std::size_t e = r.end;
        while (s < e) {
            const std::size_t reach = max > std::numeric_limits<std::size_t>::max() - s
                                          ? std::numeric_limits<std::size_t>::max()
                                          : s + max;
            const std::size_t end = std::min(e, reach);
            windows.push_back({s, end});
            // Stops once a window reaches the range's end; stepping back again would add a window
            // holding nothing but overlap.
            if (reach >= e) break;
            const std::size_t back = end > overlap ? end - overlap : 0;
            // Advances by at least one sample, or an overlap as large as the window would loop
            // forever.
            s = std::max(s + 1, back);
        }
    }
    return windows;
}

// Joins the last 20 words of the previous text and the vocabulary with a comma. Without previous
// words the vocabulary is returned unchanged, and without a vocabulary the tail alone.
std::optional<std::string> chained_window_prompt(std::optional<std::string_view> previous,
                                                 std::optional<std::string_view> vocabulary) {
    std::string tail;
    if (previous) {
        const auto words = text::split_white_space(*previous);
        const std::size_t from = words.size() > kTailWords ? words.size() - kTailWords : 0;
        for (std::size_t i = from; i < words.size(); ++i) {
            if (!tail.empty()) tail += ' ';
            tail += words[i];
        }
    }
    if (tail.empty()) {
        if (!vocabulary) return std::nullopt;
        return std::string(*vocabulary);
    }
    if (!vocabulary) return tail;

    std::string s = tail + ", " + std::string(*vocabulary);
    // Keeps the end of the string, so the earlier text is shortened first and the vocabulary,
    // which stands last, survives longest.
    if (text::char_count(s) > kPromptCap) s = std::string(text::last_chars(s, kPromptCap));
    // The cut can fall inside the separator, which would leave the prompt starting with a comma or
    // space.
    const std::size_t lead = s.find_first_not_of(", ");
    if (lead == std::string::npos) return std::nullopt;
    s.erase(0, lead);
    return s;
}

Result<TranscriptionResult> transcribe_with_strategy(
    STTProvider& provider, std::span<const float> samples, std::uint32_t sample_rate,
    float window_length_sec, const audio::VADProcessor& detector,
    std::optional<std::string_view> language, std::optional<std::string_view> vocabulary_prompt,
    catalog::StrategyKind strategy, std::size_t overlap_samples,
    const std::optional<runtime::CancellationToken>& cancel,
    const std::vector<audio::SpeechSegment>* found) {
    using Clock = std::chrono::steady_clock;
    // Cancelling is checked here and before each request. The provider is not given the token, so
    // a request under way runs to its end.
    if (is_cancelled(cancel)) return fail("cancelled");
    const auto started = Clock::now();
    auto elapsed_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
            .count();
    };
    const std::string_view label = catalog::strategy_name(strategy);

    std::vector<SampleRange> segments;
    // Segments found earlier by the caller spare a second detector run.
    for (const auto& s : found ? *found : detector.process(samples))
        segments.push_back({s.start, s.end});
    // No speech is a success with empty text and confidence 0, and the provider is not called.
    if (segments.empty()) {
        log::info(kLogTarget,
                  "STT strategy={} vad_segments=0 stt_skipped=true reason=no_speech_detected",
                  label);
        TranscriptionResult empty;
        empty.confidence = 0.0f;
        return empty;
    }

    if (is_single_request(strategy)) {
        if (is_cancelled(cancel)) return fail("cancelled");
        // One segment is sent straight from the recording; several are
        // packed into one run of samples.
        std::vector<float> packed;
        // May point into `packed`, which is declared outside the branch so that it outlives the
        // request.
        std::span<const float> speech;
        if (segments.size() == 1) {
            const std::size_t end = std::min(segments[0].end, samples.size());
            if (segments[0].start < end)
                speech = samples.subspan(segments[0].start, end - segments[0].start);
        } else {
            // Leaves out the pauses between segments, so times in the reply would count packed
            // audio, not the recording. The reply's words are not passed on.
            for (const auto& seg : segments) {
                const std::size_t end = std::min(seg.end, samples.size());
                if (seg.start < end)
                    packed.insert(packed.end(), samples.begin() + seg.start, samples.begin() + end);
            }
            speech = packed;
        }
        log::info(kLogTarget, "STT strategy={} vad_segments={} packed_samples={} elapsed_ms={}",
                  label, segments.size(), speech.size(), elapsed_ms());
        auto reply = provider.transcribe_blocking(speech, sample_rate, vocabulary_prompt, language);
        if (!reply) return std::unexpected(std::move(reply.error()));

        TranscriptionResult out;
        out.text = std::string(text::trim(sanitize_prompt_leakage(reply->text, vocabulary_prompt)));
        out.language = reply->language.empty() ? "unknown" : reply->language;
        // Holds the reply as received, while `text` has had prompt leakage removed.
        out.pieces.push_back(reply->text);
        out.cold_start_ms = reply->cold_start_ms;
        out.confidence = reply->confidence;
        return out;
    }

    const std::uint32_t rate1 = sample_rate == 0 ? 1 : sample_rate;
    const std::size_t window = window_samples_for(window_length_sec, sample_rate);
    const std::size_t overlap1 = overlap_samples == 0 ? 1 : overlap_samples;
    // The silence filters judge loudness by the detector's own threshold.
    const float threshold = detector.config().threshold;

    // Packing comes first, so short neighbours share a request; splitting then only cuts packs
    // made of a single overlong segment.
    const auto packs = pack_segments(segments, window);
    const auto windows = split_segments_by_max_duration(packs, window, overlap1);
    log::info(kLogTarget, "STT strategy={} vad_segments={} packs={} elapsed_ms={}", label,
              segments.size(), windows.size(), elapsed_ms());

    TranscriptionResult out;
    std::string language_found;
    double confidence_sum = 0.0;
    std::size_t contributing = 0;
    std::optional<std::string> previous;

    for (const auto& w : windows) {
        if (is_cancelled(cancel)) return fail("cancelled");
        // Adds a lead-in before the window, on top of any overlap from splitting, so the audio
        // sent can exceed the window by `overlap1` samples. With an overlap of 8000, a window at
        // 350,000 starts at 342,000.
        const std::size_t from = w.start > overlap1 ? w.start - overlap1 : 0;
        const std::size_t end = std::min(w.end, samples.size());
        if (end <= from || end - from < kShortestWindow) continue;
        const auto audio = samples.subspan(from, end - from);

        // The prompt is a named string because the provider receives only a view of it.
        const auto prompt = chained_window_prompt(
            previous ? std::optional<std::string_view>(*previous) : std::nullopt,
            vocabulary_prompt);
        auto reply = provider.transcribe_blocking(
            audio, sample_rate, prompt ? std::optional<std::string_view>(*prompt) : std::nullopt,
            language);
        // One failed window ends the whole call, and the text of earlier windows is dropped with
        // it.
        if (!reply) return std::unexpected(std::move(reply.error()));

        std::vector<SttWord> words = std::move(reply->words);
        const std::string text1 =
            strip_trailing_silence_hallucination(reply->text, words, audio, threshold, sample_rate);
        const std::string text2 =
            strip_silent_word_runs(text1, words, audio, threshold, sample_rate);

        // The first reported cold start is kept; later replies do not replace it.
        if (!out.cold_start_ms) out.cold_start_ms = reply->cold_start_ms;
        // Counted from `from`, not `w.start`, because the word times start at the lead-in. At 16
        // kHz, 342,000 samples give 21,375 ms.
        const std::uint64_t offset = static_cast<std::uint64_t>(from) * 1000 / rate1;
        // Read before the push below, so it is the index this window's text takes in `pieces`;
        // clamped to fit 16 bits.
        const auto piece =
            static_cast<std::uint16_t>(std::min<std::size_t>(out.pieces.size(), 65535));
        for (auto& word : words) {
            word.start_ms = saturating_add(word.start_ms, offset);
            word.end_ms = saturating_add(word.end_ms, offset);
            word.piece = piece;
            out.words.push_back(std::move(word));
        }
        if (!text::is_blank(text2)) out.pieces.push_back(text2);

        const std::string text3(text::trim(sanitize_prompt_leakage(text2, vocabulary_prompt)));
        // A window left empty counts towards neither confidence nor language, and `previous` keeps
        // the last text that had content.
        if (text3.empty()) continue;
        if (!out.text.empty()) out.text += ' ';
        out.text += text3;
        confidence_sum += reply->confidence;
        ++contributing;
        if (language_found.empty() && !reply->language.empty()) language_found = reply->language;
        previous = text3;
    }

    out.language = language_found.empty() ? "unknown" : language_found;
    // The plain mean over contributing windows, so 0.8 and 0.6 give 0.7 whatever their lengths;
    // the fixed value avoids dividing by zero when none contributed.
    out.confidence = contributing > 0
                         ? static_cast<float>(confidence_sum / static_cast<double>(contributing))
                         : 0.9f;
    return out;
}

}  // namespace orvel::stt
