/*
 * Runs voiced_ms and the VoiceProbabilityEstimator beneath it on synthetic speech, noise and tones
 * made at 16 kHz. Early tests hold the result to ranges, since they ask whether speech is told
 * from other sound; the last one pins exact totals and per-frame verdicts. For that,
 * frame_verdicts rebuilds the 48 kHz frames itself and feeds them in order through one estimator,
 * whose state carries from frame to frame. A change to how voiced_ms resamples, scales or
 * thresholds has to be mirrored there.
 */
#include "audio/voice_presence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "sound_fixtures.hpp"

namespace orvel::audio {
namespace {

TEST(VoicedMs, RateAndLengthRules) {
    // The rate is judged before the length: empty input is 0 ms at 16000 but has no answer at
    // 44100. A rate of 0 is refused like any other wrong rate.
    EXPECT_EQ(voiced_ms({}, 16000), 0u);
    EXPECT_EQ(voiced_ms({}, 44100), std::nullopt);
    EXPECT_EQ(voiced_ms(std::vector<float>(4800, 0.1f), 48000), std::nullopt);
    EXPECT_EQ(voiced_ms(std::vector<float>(4800, 0.1f), 0), std::nullopt);
    // Fewer than 160 samples feed no frame.
    auto speech = test::espeak_speech_16k("hello");
    // The subspan below ends at sample 4159, and subspan past the end is undefined, so the length
    // is asserted first.
    ASSERT_GT(speech.size(), 8000u);
    EXPECT_EQ(voiced_ms(std::span(speech).subspan(4000, 159), 16000), 0u);
}

TEST(VoicedMs, OneSecondCountsAtMostNinetyNineFrames) {
    // Loud speech from the first sample on; 100 frames are fed and the first
    // one only primes the estimator.
    auto speech = test::espeak_speech_16k("aaaaaah, mmmmm, ooooh, eeeeh, aaaaah", "en");
    ASSERT_GT(speech.size(), 16000u);
    // Skips the leading silence, so the window starts on a sample of at least 0.02.
    std::size_t start = 0;
    while (start < speech.size() && std::fabs(speech[start]) < 0.02f) ++start;
    // Also stops the test when no loud sample was found, since start then equals the size.
    ASSERT_LT(start + 16000, speech.size());
    auto ms = voiced_ms(std::span(speech).subspan(start, 16000), 16000);
    ASSERT_TRUE(ms);
    // 16000 samples / 160 = 100 frames of 10 ms; without the priming frame 99 remain, hence 990.
    // The lower bound keeps a result of 0 from passing.
    EXPECT_LE(*ms, 990u);
    EXPECT_GT(*ms, 300u);
}

TEST(VoicedMs, SpeechAgainstSilenceNoiseAndTones) {
    struct Case {
        const char* what;
        std::vector<float> samples;
        // Inclusive bounds. 100000 stands for no upper limit of its own; the length check in the
        // loop is the tighter one there.
        std::uint32_t min_ms, max_ms;
    };
    const auto sentence = test::espeak_speech_16k(
        "The quick brown fox jumps over the lazy dog. Please send an email to John.");
    const auto female =
        test::espeak_speech_16k("Open the door and read the report to me.", "en+f3");
    ASSERT_GT(sentence.size(), 48000u);
    ASSERT_GT(female.size(), 32000u);
    auto quiet = sentence;
    for (float& x : quiet) x *= 0.1f;  // about -30 dBFS speech
    // Speech over steady hiss at -30 dBFS.
    auto noisy = test::sox_synth_16k(static_cast<double>(sentence.size()) / 16000.0,
                                     {"whitenoise", "vol", "0.03"});
    // The mixing loop runs to the noise's size and indexes the sentence with it, so a longer noise
    // would read past the sentence's end.
    ASSERT_EQ(noisy.size(), sentence.size());
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] += sentence[i];

    // Noise and tones may be misjudged for 50 ms, which is five 10 ms frames; digital silence gets
    // no such allowance.
    const Case cases[] = {
        {"spoken sentence", sentence, 1500, 100000},
        {"higher voice", female, 1000, 100000},
        {"quiet speech", quiet, 1000, 100000},
        {"speech over hiss", noisy, 700, 100000},
        {"silence", test::sox_synth_16k(3, {"sine", "0", "vol", "0"}), 0, 0},
        {"white noise", test::sox_synth_16k(3, {"whitenoise", "vol", "0.3"}), 0, 50},
        {"pink noise", test::sox_synth_16k(3, {"pinknoise", "vol", "0.3"}), 0, 50},
        {"brown noise", test::sox_synth_16k(3, {"brownnoise", "vol", "0.5"}), 0, 50},
        {"steady tone", test::sox_synth_16k(3, {"sine", "440", "vol", "0.3"}), 0, 50},
        {"steady buzz", test::sox_synth_16k(3, {"sawtooth", "120", "vol", "0.3"}), 0, 50},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.samples.size(), 16000u) << c.what;
        auto ms = voiced_ms(c.samples, 16000);
        ASSERT_TRUE(ms) << c.what;
        EXPECT_GE(*ms, c.min_ms) << c.what;
        EXPECT_LE(*ms, c.max_ms) << c.what;
        // 16 samples make one millisecond, so 48000 samples allow at most 3000.
        EXPECT_LE(*ms, c.samples.size() / 16) << c.what;  // never more than the length
    }
}

TEST(VoiceEstimator, ProbabilityIsBoundedAndCopyIsWritten) {
    // One estimator sees all 50 frames, so a NaN that got into its state at frame 10 would show in
    // the later ones too.
    VoiceProbabilityEstimator est;
    std::array<float, 480> frame{}, out{};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int f = 0; f < 50; ++f) {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // The phase counts on across frames (i + 480 * f), giving one unbroken sine. Its
            // amplitude is on the 16-bit scale, not within 1.0.
            frame[i] = 20000.0f * std::sin(0.05f * static_cast<float>(i + 480 * f));
        }
        if (f == 10) frame[7] = nan;
        // The filler lies above the 20001 limit checked below, so an output sample left unwritten
        // fails the test.
        out.fill(123456.0f);
        const float p = est.process_frame(out, frame);
        // A NaN probability fails here as well, because comparisons with NaN are false.
        ASSERT_GE(p, 0.0f);
        ASSERT_LE(p, 1.0f);
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x));
            ASSERT_LE(std::fabs(x), 20001.0f);
        }
    }
}

// Each frame's verdict (probability 0.8 or more) as voiced_ms makes it, one
// character per frame, the first frame (which only primes) included.
std::string frame_verdicts(std::span<const float> samples) {
    VoiceProbabilityEstimator est;
    std::array<float, VoiceProbabilityEstimator::kFrameSize> frame{}, out{};
    std::string verdicts;
    const std::size_t n = samples.size();
    // Counts 48 kHz samples over the whole recording and is not reset per frame, so interpolation
    // runs on smoothly across frame borders.
    std::size_t u = 0;
    // 160 input samples become 480 output samples; a tail shorter than 160 is dropped.
    for (std::size_t f = 0; f < n / 160; ++f) {
        for (std::size_t j = 0; j < frame.size(); ++j, ++u) {
            // Position in the 16 kHz input, three outputs per input sample: u = 4 gives p = 1.33,
            // i = 1, a third of the way from samples[1] to samples[2].
            const float p = static_cast<float>(u) / 3.0f;
            const std::size_t i = static_cast<std::size_t>(p);
            const float a = i < n ? samples[i] : 0.0f;
            // Past the last sample there is no neighbour, so its value is held: with n = 160, u =
            // 479 gives i = 159 and b = a.
            const float b = i + 1 < n ? samples[i + 1] : a;
            // The estimator takes samples on the 16-bit scale, hence the factor 32768.
            frame[j] = (a + (b - a) * (p - static_cast<float>(i))) * 32768.0f;
        }
        verdicts += est.process_frame(out, frame) >= 0.8f ? '1' : '0';
    }
    return verdicts;
}

// 64-bit FNV-1a: xor the byte in, then multiply, wrapping modulo 2^64. Reading bytes as unsigned
// char keeps high values from being sign-extended.
std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The estimator's verdicts on the test recordings, frame by frame, as its
// first form gave them: a faster form must judge every frame the same.
TEST(VoicedMs, VerdictsOnTheRecordingsStayAsTheyWere) {
    struct Case {
        const char* what;
        std::vector<float> samples;
        std::uint32_t voiced_ms;
        // Hash of the verdict string. It catches what the total misses: one frame lost and another
        // gained leaves voiced_ms equal.
        std::uint64_t digest;
    };
    const auto sentence = test::espeak_speech_16k(
        "The quick brown fox jumps over the lazy dog. Please send an email to John.");
    auto quiet = sentence;
    for (float& x : quiet) x *= 0.1f;
    auto noisy = test::sox_synth_16k(static_cast<double>(sentence.size()) / 16000.0,
                                     {"whitenoise", "vol", "0.03"});
    for (std::size_t i = 0; i < noisy.size() && i < sentence.size(); ++i) noisy[i] += sentence[i];
    // Three seconds give 48000 / 160 = 300 characters, the priming frame's included.
    const std::uint64_t kNoVoice = fnv1a(std::string(300, '0'));
    const Case cases[] = {
        {"spoken sentence", sentence, 2870, 0x8edfbb8a1e4cc6b6ull},
        {"higher voice",
         test::espeak_speech_16k("Open the door and read the report to me.", "en+f3"), 1900,
         0x570c0ddc321c116bull},
        {"vowels", test::espeak_speech_16k("aaaaaah, mmmmm, ooooh, eeeeh, aaaaah", "en"), 2010,
         0xbc7cf190a16a27ccull},
        {"quiet speech", quiet, 1860, 0x75ef8c7091c8debdull},
        {"speech over hiss", noisy, 2230, 0xba4733b23d8e393eull},
        // All 299 frames of each say "no voice".
        {"white noise", test::sox_synth_16k(3, {"whitenoise", "vol", "0.3"}), 0, kNoVoice},
        {"pink noise", test::sox_synth_16k(3, {"pinknoise", "vol", "0.3"}), 0, kNoVoice},
        {"brown noise", test::sox_synth_16k(3, {"brownnoise", "vol", "0.5"}), 0, kNoVoice},
        {"steady tone", test::sox_synth_16k(3, {"sine", "440", "vol", "0.3"}), 0, kNoVoice},
        {"steady buzz", test::sox_synth_16k(3, {"sawtooth", "120", "vol", "0.3"}), 0, kNoVoice},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.samples.size(), 16000u) << c.what;
        const auto verdicts = frame_verdicts(c.samples);
        EXPECT_EQ(voiced_ms(c.samples, 16000), c.voiced_ms) << c.what;
        // The hash can't be turned back into verdicts, so a failure prints the string itself to
        // show which frames moved.
        EXPECT_EQ(fnv1a(verdicts), c.digest) << c.what << ": " << verdicts;
    }
}

}  // namespace
}  // namespace orvel::audio
