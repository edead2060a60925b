/*
 * Checks two filters that remove words a recogniser reported over silence: a closing "thank you",
 * and runs of three or more words. Each filter takes the text, the timed words and the samples,
 * returns the shortened text and edits the word list in place, so the cases check both results
 * together. The recordings are synthetic, with silence and loud stretches at known times, which
 * lets the limits be tested to the sample or millisecond. When the text cannot be matched to the
 * words, both must stay as they were.
 */
#include "stt/silence_trim.hpp"

#include <gtest/gtest.h>

namespace orvel::stt {
namespace {

constexpr float kThreshold = 0.02f;
constexpr std::uint32_t kRate = 16000;

// `seconds` of silence with `loud` loud samples starting at `from_ms`.
std::vector<float> audio(double seconds, std::uint32_t from_ms = 0, std::size_t loud = 0) {
    std::vector<float> s(static_cast<std::size_t>(seconds * kRate), 0.0f);
    // The product is computed in 32 bits, so from_ms must stay at or below 268435. Loud samples
    // that would run past the end are left out.
    const std::size_t at = from_ms * kRate / 1000;
    // Alternating signs keep the average at zero while each sample's size, 0.5, stays far above
    // the threshold.
    for (std::size_t i = 0; i < loud && at + i < s.size(); ++i) s[at + i] = (i % 2) ? 0.5f : -0.5f;
    return s;
}

TEST(NormWordAlpha, KeepsAsciiLettersOnly) {
    EXPECT_EQ(norm_word_alpha("Thank,"), "thank");
    EXPECT_EQ(norm_word_alpha("YOU!"), "you");
    EXPECT_EQ(norm_word_alpha("42"), "");
    // The accented letter is two bytes outside ASCII, and both are dropped.
    EXPECT_EQ(norm_word_alpha("caf\xC3\xA9"), "caf");
}

TEST(TrailingThankYou, LoudnessDurationAndPosition) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::uint32_t start, end;
        bool kept;
    };
    // Each pair of rows straddles one limit. The 400 ms span holds 6400 samples, and 320 loud
    // ones, 5 percent, are just enough. The phrase must last at least 220 ms, must start before
    // the recording ends, and may end at most 150 ms after it. The later rows use loud audio, so
    // there only duration or position can decide.
    const Case cases[] = {
        {"320 loud samples in 400 ms", audio(2.0, 1100, 320), 1000, 1400, true},
        {"319 loud samples", audio(2.0, 1100, 319), 1000, 1400, false},
        {"219 ms over loud audio", audio(2.0, 1000, 3000), 1000, 1219, false},
        {"220 ms over loud audio", audio(2.0, 1000, 3520), 1000, 1220, true},
        {"starts at the end of the recording", audio(2.0, 0, 32000), 2000, 2400, false},
        {"ends 151 ms after the recording", audio(2.0, 0, 32000), 1800, 2151, false},
        {"ends 150 ms after the recording", audio(2.0, 0, 32000), 1800, 2150, true},
    };
    for (const auto& c : cases) {
        // The phrase runs from the start of "Thank" to the end of "you.", split at the midpoint.
        // "Great." lies over silence in some rows and still stays, because this filter judges only
        // the closing phrase.
        std::vector<SttWord> words = {{"Great.", 0, 500, 0},
                                      {"Thank", c.start, (c.start + c.end) / 2, 0},
                                      {"you.", (c.start + c.end) / 2, c.end, 0}};
        const std::string out = strip_trailing_silence_hallucination("Great. Thank you.", words,
                                                                     c.samples, kThreshold, kRate);
        if (c.kept) {
            EXPECT_EQ(out, "Great. Thank you.") << c.name;
            EXPECT_EQ(words.size(), 3u) << c.name;
        } else {
            EXPECT_EQ(out, "Great.") << c.name;
            EXPECT_EQ(words.size(), 1u) << c.name;
        }
    }
}

TEST(TrailingThankYou, TextMustEndWithThePhrase) {
    const auto quiet = audio(2.0);
    struct Case {
        const char* text;
        const char* want;
        std::size_t words_left;
    };
    // The timed words say "thank you" over silence in every row, so the text alone decides. A
    // hyphen, a double space or a detached mark after the phrase prevents the match, and then the
    // word list keeps its three entries too.
    const Case cases[] = {
        {"Thanks, thank you!", "Thanks,", 1},
        {"ok thank-you", "ok thank-you", 3},
        {"ok thank  you", "ok thank  you", 3},
        {"ok thank you. !", "ok thank you. !", 3},
        // Closing marks go; the opening quote before the phrase stays.
        {"ok \xE2\x80\x9CThank you\xE2\x80\xA6\xE2\x80\x9D", "ok \xE2\x80\x9C", 1},
        {"ok cheers", "ok cheers", 3},  // the words say thank you, the text does not
    };
    for (const auto& c : cases) {
        std::vector<SttWord> words = {
            {"ok", 0, 100, 0}, {"thank", 200, 300, 0}, {"you!", 300, 400, 0}};
        EXPECT_EQ(strip_trailing_silence_hallucination(c.text, words, quiet, kThreshold, kRate),
                  c.want)
            << c.text;
        EXPECT_EQ(words.size(), c.words_left) << c.text;
    }

    // The phrase is removed repeatedly while it still ends the text, so two copies leave nothing.
    std::vector<SttWord> repeated = {
        {"Thank", 0, 100, 0}, {"you.", 100, 200, 0}, {"Thank", 300, 400, 0}, {"you.", 400, 500, 0}};
    EXPECT_EQ(strip_trailing_silence_hallucination("Thank you. Thank you.", repeated, quiet,
                                                   kThreshold, kRate),
              "");
    EXPECT_TRUE(repeated.empty());

    // One timed word cannot stand for the two-word phrase, so nothing changes even though the text
    // matches.
    std::vector<SttWord> one = {{"you", 0, 100, 0}};
    EXPECT_EQ(strip_trailing_silence_hallucination("thank you", one, quiet, kThreshold, kRate),
              "thank you");
    EXPECT_EQ(one.size(), 1u);
}

TEST(SilentRuns, ThreeOrMoreAlignedWordsGo) {
    // Speech in the first second only.
    const auto samples = audio(4.0, 0, 16000);
    auto w = [](const char* t, std::uint32_t a, std::uint32_t b) { return SttWord{t, a, b, 0}; };

    // The last three words fall after the loud first second. The text loses the tokens they align
    // with, and the word list loses the same three entries.
    std::vector<SttWord> three = {w("Hello", 100, 500), w("world,", 500, 900), w("foo", 1500, 1800),
                                  w("bar", 1900, 2200), w("baz", 2300, 2600)};
    EXPECT_EQ(strip_silent_word_runs("Hello world, foo bar baz", three, samples, kThreshold, kRate),
              "Hello world,");
    EXPECT_EQ(three.size(), 2u);

    std::vector<SttWord> middle = {w("foo", 1500, 1800), w("bar", 1900, 2200), w("baz", 2300, 2600),
                                   w("World", 3000, 3100)};
    // A run at the start: the text keeps what follows it ("world," over speech).
    EXPECT_EQ(strip_silent_word_runs("foo bar baz world,", middle, audio(4.0, 3000, 1600),
                                     kThreshold, kRate),
              "world,");
    EXPECT_EQ(middle.size(), 1u);

    // Only two words are silent here, one short of the shortest run that is removed.
    std::vector<SttWord> two = {w("Hello", 100, 500), w("foo", 1500, 1800), w("bar", 1900, 2200)};
    EXPECT_EQ(strip_silent_word_runs("Hello foo bar", two, samples, kThreshold, kRate),
              "Hello foo bar");
    EXPECT_EQ(two.size(), 3u);
}

TEST(SilentRuns, UnalignableRunsStay) {
    const auto samples = audio(4.0, 0, 16000);
    auto w = [](const char* t, std::uint32_t a, std::uint32_t b) { return SttWord{t, a, b, 0}; };

    // A gap between the tokens the run maps to.
    std::vector<SttWord> gap = {w("foo", 1500, 1800), w("bar", 1900, 2200), w("baz", 2300, 2600)};
    EXPECT_EQ(strip_silent_word_runs("foo bar and baz", gap, samples, kThreshold, kRate),
              "foo bar and baz");
    EXPECT_EQ(gap.size(), 3u);

    // Beyond the six-token look-ahead.
    std::vector<SttWord> far = {w("foo", 1500, 1800), w("bar", 1900, 2200), w("baz", 2300, 2600)};
    EXPECT_EQ(strip_silent_word_runs("a b c d e f g foo bar baz", far, samples, kThreshold, kRate),
              "a b c d e f g foo bar baz");

    // Tokens without letters must match exactly.
    std::vector<SttWord> digits = {w("42", 1500, 1800), w("\xE2\x80\x94", 1900, 2200),
                                   w("x", 2300, 2600)};
    EXPECT_EQ(strip_silent_word_runs("keep 42 \xE2\x80\x94 x", digits, samples, kThreshold, kRate),
              "keep");
    std::vector<SttWord> mismatch = {w("43", 1500, 1800), w("-", 1900, 2200), w("x", 2300, 2600)};
    EXPECT_EQ(strip_silent_word_runs("keep 42 - x", mismatch, samples, kThreshold, kRate),
              "keep 42 - x");
}

TEST(SilentRuns, ZeroRateActsAsOneSamplePerSecond) {
    // At 1 sample per second, 4 samples are 4000 ms of audio.
    const std::vector<float> samples = {0.5f, 0.0f, 0.0f, 0.0f};
    std::vector<SttWord> words = {{"a", 1000, 2000, 0}, {"b", 2000, 3000, 0}, {"c", 3000, 4000, 0}};
    EXPECT_EQ(strip_silent_word_runs("a b c", words, samples, kThreshold, 0), "");
    EXPECT_TRUE(words.empty());
    // All three words cover the first second, whose single sample is loud, so the run is speech
    // and stays.
    std::vector<SttWord> loud = {{"a", 0, 1000, 0}, {"b", 0, 1000, 0}, {"c", 0, 1000, 0}};
    EXPECT_EQ(strip_silent_word_runs("a b c", loud, samples, kThreshold, 0), "a b c");
}

}  // namespace
}  // namespace orvel::stt
