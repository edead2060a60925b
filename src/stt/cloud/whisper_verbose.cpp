/*
 * Parses a transcription reply into segments and words, then keeps the parts whose scores look
 * reliable. Parsing is strict and finishes before any filtering, so one malformed segment or word
 * fails the whole reply. Without segments the text and words pass through unchanged; otherwise the
 * text is rebuilt from the kept segments, and words survive by their times. Segment and word times
 * go through the same conversion to milliseconds, which makes them comparable.
 */
#include "stt/cloud/whisper_verbose.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/cloud/cloud_common.hpp"

namespace orvel::stt {
namespace {

using nlohmann::json;

// These limits are exclusive: a segment with a compression ratio of exactly 2.4 is kept.
constexpr double kMaxCompressionRatio = 2.4;
constexpr double kMaxNoSpeechProb = 0.6;
constexpr double kMinAvgLogprob = -1.0;
constexpr std::uint32_t kWordEndSlackMs = 50;

// The optional scores stay empty when the reply omits them, and an empty score can't cause a drop.
// The average log probability is required.
struct Segment {
    std::string text;
    double start = 0;
    double end = 0;
    double avg_logprob = 0;
    std::optional<double> no_speech_prob;
    std::optional<double> compression_ratio;
};

struct Reply {
    std::string text;
    std::optional<std::string> language;
    std::vector<Segment> segments;
    std::vector<SttWord> words;
};

// A required-with-default member: absent gives the default, null is refused.
double def_number(const json& obj, std::string_view key) {
    const json* v = json_read::member(obj, key);
    return v ? json_read::as_number(*v) : 0.0;
}

Reply read_verbose_reply(const json& j) {
    json_read::expect_object(j);
    Reply r;
    r.text = json_read::req_string(j, "text");
    r.language = json_read::opt_string(j, "language");
    if (const json* segs = json_read::opt_array(j, "segments")) {
        for (const auto& s : *segs) {
            json_read::expect_object(s);
            Segment seg;
            if (const json* t = json_read::member(s, "text")) seg.text = json_read::as_string(*t);
            seg.start = def_number(s, "start");
            seg.end = def_number(s, "end");
            seg.avg_logprob = json_read::req_number(s, "avg_logprob");
            seg.no_speech_prob = json_read::opt_number(s, "no_speech_prob");
            seg.compression_ratio = json_read::opt_number(s, "compression_ratio");
            r.segments.push_back(std::move(seg));
        }
    }
    if (const json* words = json_read::opt_array(j, "words")) {
        for (const auto& w : *words) {
            json_read::expect_object(w);
            SttWord word;
            word.text = std::string(text::trim(json_read::req_string(w, "word")));
            word.start_ms = seconds_to_ms(json_read::req_number(w, "start"));
            word.end_ms = seconds_to_ms(json_read::req_number(w, "end"));
            r.words.push_back(std::move(word));
        }
    }
    return r;
}

bool dropped(const Segment& s) {
    // NaN never compares greater or less, so it never drops a segment.
    if (s.compression_ratio && *s.compression_ratio > kMaxCompressionRatio) return true;
    // Both signs are needed: a no-speech probability of 0.9 with an average log probability of
    // -0.5 stays, while 0.9 with -1.2 is dropped.
    return s.no_speech_prob && *s.no_speech_prob > kMaxNoSpeechProb &&
           s.avg_logprob < kMinAvgLogprob;
}

std::string three_decimals(std::optional<double> v) {
    return v ? fmt::format("{:.3f}", *v) : std::string("none");
}

// An average log probability per token as a 0..1 confidence: the geometric
// mean of the token probabilities.
float logprob_confidence(double avg_logprob) {
    // std::clamp would let NaN through, so it is handled first. For example, -0.2 gives about
    // 0.82, and a positive input is capped at 1.
    if (std::isnan(avg_logprob)) return 0.0f;
    return static_cast<float>(std::clamp(std::exp(avg_logprob), 0.0, 1.0));
}

}  // namespace

std::uint32_t seconds_to_ms(double seconds) {
    if (std::isnan(seconds) || seconds < 0) return 0;
    const double ms = std::round(seconds * 1000.0);
    // The bound is tested before the cast because converting an out-of-range double to an integer
    // is undefined. 5,000,000 seconds would be 5,000,000,000 ms and saturates, as does infinity.
    if (ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(ms);
}

Result<WhisperVerboseOutcome> whisper_verbose_outcome(std::string_view body) {
    auto parsed = json_read::decode(body, read_verbose_reply);
    if (!parsed) {
        return fail("verbose json: " + cloud::reader_description(parsed.error().to_string()));
    }
    Reply& reply = *parsed;

    WhisperVerboseOutcome out;
    out.language = reply.language.value_or("unknown");
    // With no segments there are no scores to judge by, so nothing is filtered and the confidence
    // is a fixed value.
    if (reply.segments.empty()) {
        out.text = std::move(reply.text);
        out.words = std::move(reply.words);
        out.confidence = 0.9f;
        return out;
    }

    std::optional<float> confidence;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    // These views point into the strings of reply.segments, which must stay unchanged until the
    // text has been joined below.
    std::vector<std::string_view> texts;
    for (const auto& seg : reply.segments) {
        if (dropped(seg)) {
            log::debug(kLogTarget,
                       "whisper_segment_drop no_speech_prob={} avg_logprob={:.3f} "
                       "compression_ratio={}",
                       three_decimals(seg.no_speech_prob), seg.avg_logprob,
                       three_decimals(seg.compression_ratio));
            continue;
        }
        // The first kept segment alone sets the confidence; later ones don't change it.
        if (!confidence) confidence = logprob_confidence(seg.avg_logprob);
        ranges.emplace_back(seconds_to_ms(seg.start), seconds_to_ms(seg.end));
        // A kept segment with blank text adds nothing to the text, but its time range above still
        // admits words.
        const std::string_view t = text::trim(seg.text);
        if (!t.empty()) texts.push_back(t);
    }

    // Every segment was dropped: text and words stay empty, and the reply's top-level text isn't
    // used as a substitute.
    if (ranges.empty()) {
        out.confidence = 0.0f;
        return out;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out.text += ' ';
        out.text += texts[i];
    }
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    for (auto& w : reply.words) {
        const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
            // The slack applies to the end only, and the test before the addition prevents
            // wraparound. For a segment of 1000 to 2000 ms, a word ending at 2050 is kept, but one
            // ending at 2051 or starting at 999 doesn't fit it.
            const std::uint32_t end =
                r.second > kMax - kWordEndSlackMs ? kMax : r.second + kWordEndSlackMs;
            return w.start_ms >= r.first && w.end_ms <= end;
        });
        if (inside) out.words.push_back(std::move(w));
    }
    out.confidence = *confidence;
    return out;
}

}  // namespace orvel::stt
