/*
 * Checks how a verbose JSON reply becomes a transcription result. Without segments the top-level
 * text is used; with segments the unreliable ones are dropped, and text, words and confidence are
 * rebuilt from those that remain. Replies of the wrong shape give an error with a common prefix.
 * The conversion from seconds to whole milliseconds is tested separately.
 */
#include "stt/cloud/whisper_verbose.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "peers/captured_log.hpp"

namespace orvel::stt {
namespace {

using nlohmann::json;

json seg(const char* text, double start, double end, json avg, json nsp = nullptr,
         json cr = nullptr) {
    json s = {{"text", text}, {"start", start}, {"end", end}, {"avg_logprob", avg}};
    // A null argument leaves the member out of the object altogether, which differs from a member
    // present with the value null. The latter has its own check below.
    if (!nsp.is_null()) s["no_speech_prob"] = nsp;
    if (!cr.is_null()) s["compression_ratio"] = cr;
    return s;
}

TEST(WhisperVerbose, PlainReplyKeepsTextAsIs) {
    auto r = whisper_verbose_outcome(R"({"text": " hello "})");
    ASSERT_TRUE(r) << r.error().to_string();
    // Top-level text keeps its outer spaces, while the words further down are trimmed. The word
    // starting at -0.2 s is moved to 0.
    EXPECT_EQ(r->text, " hello ");
    EXPECT_TRUE(r->words.empty());
    EXPECT_EQ(r->language, "unknown");
    EXPECT_FLOAT_EQ(r->confidence, 0.9f);

    auto with_words = whisper_verbose_outcome(
        R"({"text": "a b", "language": "en", "words": [{"word": " a ", "start": -0.2, "end": 0.5}, {"word": " ", "start": 0.5, "end": 0.6}]})");
    ASSERT_TRUE(with_words);
    ASSERT_EQ(with_words->words.size(), 2u);
    EXPECT_EQ(with_words->words[0], (SttWord{"a", 0, 500, 0}));
    EXPECT_EQ(with_words->words[1].text, "");  // kept although empty
    EXPECT_EQ(with_words->language, "en");
}

TEST(WhisperVerbose, SegmentDropThresholds) {
    struct Case {
        json segment;
        bool kept;
    };
    // The limits themselves are still accepted. A compression ratio above 2.4 drops a segment on
    // its own. The other rule needs both a no_speech_prob above 0.6 and an avg_logprob below -1.0,
    // so 0.61 with exactly -1.0 stays.
    const Case cases[] = {
        {seg("x", 0, 1, -0.5, nullptr, 2.4), true},
        {seg("x", 0, 1, -0.5, nullptr, 2.41), false},
        {seg("x", 0, 1, -1.0, 0.61), true},
        {seg("x", 0, 1, -1.01, 0.61), false},
        {seg("x", 0, 1, -1.01, 0.6), true},
        {seg("x", 0, 1, -5.0), true},  // no no_speech_prob: second rule never applies
    };
    for (const auto& c : cases) {
        json body = {{"text", "top"}, {"segments", json::array({c.segment})}};
        auto r = whisper_verbose_outcome(body.dump());
        ASSERT_TRUE(r) << body.dump();
        // With its only segment dropped the text is empty, not "top", so comparing with "x" shows
        // which way the rule went.
        EXPECT_EQ(r->text == "x", c.kept) << c.segment.dump();
    }
    // A null no_speech_prob is absent, so never drops.
    auto nul = whisper_verbose_outcome(
        R"({"text": "t", "segments": [{"text": "x", "avg_logprob": -3, "no_speech_prob": null}]})");
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->text, "x");
}

TEST(WhisperVerbose, KeptSegmentsRebuildTextWordsAndConfidence) {
    test::CapturedLog::instance().clear();
    json body = {
        {"text", "ignored top-level text"},
        {"language", "en"},
        {"segments", json::array({seg("dropped", 0, 1.5, -2.0, 0.9), seg(" Hello.", 0, 1.5, -0.2),
                                  seg("World", 2.0, 3.0, -0.4)})},
        {"words", json::array({
                      {{"word", "Hello."}, {"start", 0.1}, {"end", 1.55}},
                      {{"word", "late"}, {"start", 1.2}, {"end", 1.551}},
                      {{"word", "World"}, {"start", 2.0}, {"end", 3.0}},
                  })}};
    auto r = whisper_verbose_outcome(body.dump());
    ASSERT_TRUE(r);
    // Segment texts are trimmed and joined with a single space, and the top-level text is ignored
    // once segments are present.
    EXPECT_EQ(r->text, "Hello. World");
    // A word may end up to 50 ms after its kept segment. The first segment kept ends at 1.5 s, so
    // an end of 1.55 passes and 1.551 does not.
    ASSERT_EQ(r->words.size(), 2u);
    EXPECT_EQ(r->words[0].text, "Hello.");
    EXPECT_EQ(r->words[1].text, "World");
    // The first kept segment's log probability, as a 0..1 confidence.
    EXPECT_NEAR(r->confidence, std::exp(-0.2), 1e-6);
    EXPECT_EQ(r->language, "en");
    const auto drops = test::CapturedLog::instance().starting_with("whisper_segment_drop");
    ASSERT_EQ(drops.size(), 1u);
    // Numbers are logged with three decimals, and an absent value as "none".
    EXPECT_EQ(
        drops[0].message,
        "whisper_segment_drop no_speech_prob=0.900 avg_logprob=-2.000 compression_ratio=none");
    EXPECT_EQ(drops[0].target, "orvel_voice::stt");
}

TEST(WhisperVerbose, AllDroppedOrNoWords) {
    auto all = whisper_verbose_outcome(
        json({{"text", "hallucinated"},
              {"segments", json::array({seg("a", 0, 1, -0.1, nullptr, 3.0)})},
              {"words", json::array({{{"word", "a"}, {"start", 0}, {"end", 1}}})}})
            .dump());
    ASSERT_TRUE(all);
    // Text and words stay empty when every segment is dropped. The top-level text is not used as a
    // fallback, since it would bring the rejected words back.
    EXPECT_EQ(all->text, "");
    EXPECT_TRUE(all->words.empty());
    EXPECT_FLOAT_EQ(all->confidence, 0.0f);

    auto no_words = whisper_verbose_outcome(
        json({{"text", "t"}, {"segments", json::array({seg("only", 0, 1, -0.1)})}}).dump());
    ASSERT_TRUE(no_words);
    EXPECT_EQ(no_words->text, "only");
    EXPECT_TRUE(no_words->words.empty());
}

TEST(WhisperVerbose, RejectedShapes) {
    // Besides invalid JSON this covers a missing or null text, null lists, a segment without
    // avg_logprob, a word without an end, a repeated key and an array at the top level. Leaving
    // segments or words out is allowed, but null in their place is not.
    const char* bodies[] = {
        "<html>not json</html>",
        R"({"segments": []})",
        R"({"text": null})",
        R"({"text": "t", "segments": null})",
        R"({"text": "t", "words": null})",
        R"({"text": "t", "segments": [{"text": "x", "no_speech_prob": 0.9}]})",
        R"({"text": "t", "words": [{"word": "x", "start": 0}]})",
        R"({"text": "t", "text": "u"})",
        R"([1, 2])",
    };
    for (const char* b : bodies) {
        auto r = whisper_verbose_outcome(b);
        ASSERT_FALSE(r) << b;
        EXPECT_TRUE(r.error().to_string().starts_with("verbose json: ")) << r.error().to_string();
    }
}

TEST(WhisperVerbose, TimeConversion) {
    EXPECT_EQ(seconds_to_ms(1.5), 1500u);
    EXPECT_EQ(seconds_to_ms(0.0005), 1u);  // half away from zero
    // Negative times and NaN give 0, and values too large for 32 bits stop at the maximum, so the
    // conversion does not wrap around.
    EXPECT_EQ(seconds_to_ms(-3), 0u);
    EXPECT_EQ(seconds_to_ms(NAN), 0u);
    EXPECT_EQ(seconds_to_ms(1e12), 4294967295u);
}

}  // namespace
}  // namespace orvel::stt
