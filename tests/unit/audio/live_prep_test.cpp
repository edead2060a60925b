// The recording's preparation done while it arrives must give, sample for
// sample, what the whole-recording functions give after the stop: for every
// rate, length and way the audio is cut into pieces.
#include "audio/live_prep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "audio/filter.hpp"
#include "audio/resample.hpp"
#include "audio/voice_presence.hpp"
#include "sound_fixtures.hpp"

namespace orvel::audio {
namespace {

// A buzzing voice-like source switched on and off at a syllable rate, with
// a little deterministic hiss and, now and then, a sample that is not a
// number (a glitching driver), at any rate.
std::vector<float> voice_like(double rate, std::size_t n, bool with_nan) {
    std::vector<float> s(n);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The sine's sign turns a 3 Hz wave into a switch: about 167 ms at full level, then about
        // 167 ms at a twentieth of it.
        const double syllable = std::sin(2 * std::numbers::pi * 3.0 * t) > 0 ? 1.0 : 0.05;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * 140.0 * h * t) / h;
        // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so the same arguments give
        // the same hiss on every run.
        noise = noise * 1664525u + 1013904223u;
        // The shift keeps the top 24 bits and 16777216 is 2^24, so the quotient lies in [0, 1) and
        // the hiss in [-0.005, 0.005).
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
        s[i] = static_cast<float>(0.25 * syllable * v + hiss);
        // The first such sample is at index 7000, the next at 14919. A signal of 7000 samples or
        // fewer gets none, even when asked.
        if (with_nan && i % 7919 == 7000) s[i] = std::nanf("");
    }
    return s;
}

// A comparison with a NaN is false, so such samples are passed over and cannot become the peak. An
// empty vector gives 0.
float peak_of(const std::vector<float>& v) {
    float p = 0.0f;
    for (float x : v) {
        const float a = std::fabs(x);
        if (a > p) p = a;
    }
    return p;
}

// Compares bytes, not values: a NaN matches itself when its bits agree, while 0.0 and -0.0 count
// as different. The empty check keeps a possibly null data() away from memcmp.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Piece sizes: one piece, the capture's usual 10 ms blocks, odd sizes, and
// sizes that wander from 1 to a few thousand.
std::vector<std::size_t> pieces(const std::string& how, std::size_t n, double rate) {
    std::vector<std::size_t> out;
    std::uint32_t r = 99;
    std::size_t left = n;
    while (left > 0) {
        // "whole" matches none of the names below, so k stays at everything that is left and the
        // loop runs once.
        std::size_t k = left;
        // 480 samples at 48000 Hz, 441 at 44100 and 80 at 8000.
        if (how == "ten_ms") k = static_cast<std::size_t>(rate / 100);
        if (how == "odd") k = 333;
        if (how == "one") k = 1;
        if (how == "wander") {
            r = r * 1103515245u + 12345u;
            // The upper half of the state, 0 to 65535, is reduced to 0..3999 and raised by one. A
            // piece is therefore never empty, which would keep the loop from ending.
            k = 1 + (r >> 16) % 4000;
        }
        // The last piece is cut to what remains, so the sizes add up to exactly n: 1024 in steps
        // of 333 gives 333, 333, 333 and 25. For n = 0 the list is empty and the caller pushes
        // nothing.
        k = std::min(k, left);
        out.push_back(k);
        left -= k;
    }
    return out;
}

const VADConfig kFast = VADConfig::for_preset(VADPreset::Fast);

// Bursts of voice-like sound between pauses long enough to part segments,
// each burst louder than the one before, and a last loud click: the
// normaliser's gain keeps changing, the last time in the take's final piece.
std::vector<float> growing_bursts(double rate, std::size_t bursts, bool click_at_end) {
    std::vector<float> s;
    for (std::size_t b = 0; b < bursts; ++b) {
        auto voice = voice_like(rate, static_cast<std::size_t>(rate * 1.3), false);
        // With 14 bursts the level climbs from about 0.093 for the first to 0.65 for the last.
        const float level = 0.05f + 0.6f * static_cast<float>(b + 1) / static_cast<float>(bursts);
        for (float& x : voice) x *= level;
        s.insert(s.end(), voice.begin(), voice.end());
        // Longer than the longest preset's silence, so each burst is a segment.
        s.insert(s.end(), static_cast<std::size_t>(rate * (2.6 + 0.3 * static_cast<double>(b % 3))),
                 0.0f);
    }
    // Forty samples of alternating sign at 0.95 exceed the peak of every burst, so the take's
    // maximum is known only once its very end has arrived.
    if (click_at_end)
        for (std::size_t i = 0; i < 40; ++i) s.push_back(i % 2 ? 0.95f : -0.95f);
    return s;
}

struct Case {
    std::uint32_t rate;
    std::size_t length;
};

TEST(LivePrep, MatchesTheWholeRecordingFunctionsForEveryRateLengthAndCut) {
    // The lengths sit on the edges of the work done in blocks: 1023, 1024 and 1025 around the
    // resampler's 1024-sample chunk, 159 and 161 around a 10 ms block at 16 kHz, besides empty and
    // single-sample takes.
    const std::vector<Case> cases = {
        {48000, 0},    {48000, 1},     {48000, 500},    {48000, 1023},          {48000, 1024},
        {48000, 1025}, {48000, 48000}, {48000, 144017}, {44100, 500},           {44100, 88200},
        {16000, 0},    {16000, 159},   {16000, 161},    {16000, 16000 * 3 + 7}, {8000, 24001},
    };
    config::AudioFilterConfig filter;  // the defaults: the Light chain
    for (const auto& c : cases) {
        // Takes above 10000 samples carry NaNs, and at that length at least the one at index 7000
        // is present. The comparisons below must hold with them too.
        const auto input = voice_like(c.rate, c.length, c.length > 10000);
        auto whole = resample_to_16k_mono(input, c.rate);
        ASSERT_TRUE(whole) << whole.error().to_string();
        // The chain changes its argument in place, so it gets a copy; the unfiltered conversion is
        // still needed as the reference for the samples, the voiced time and the raw peak.
        std::vector<float> filtered = *whole;
        apply_filter_chain(filtered, filter, 16000);

        for (const std::string how : {"whole", "ten_ms", "odd", "wander", "one"}) {
            // Single-sample pieces are left out for the 88200 and 144017 sample takes, which would
            // need one push for each sample.
            if (how == "one" && c.length > 50000) continue;
            SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.length) +
                         " samples, pieces: " + how);
            auto prep = LivePrep::create(c.rate, filter, kFast);
            ASSERT_TRUE(prep) << prep.error().to_string();
            std::size_t at = 0;
            for (std::size_t k : pieces(how, c.length, c.rate)) {
                ASSERT_TRUE(prep->push(std::span<const float>(input).subspan(at, k)));
                at += k;
            }
            auto live = prep->finish();
            ASSERT_TRUE(live) << live.error().to_string();
            EXPECT_TRUE(same_bits(live->samples, *whole));
            ASSERT_TRUE(live->prepared);
            const auto& p = *live->prepared;
            EXPECT_TRUE(p.fits(whole->size(), 16000, filter));
            // Voiced time and raw peak are measured on the converted sound before filtering,
            // whereas the segments below come from the filtered sound.
            EXPECT_EQ(p.voiced_ms, voiced_ms(*whole, 16000));
            EXPECT_EQ(p.raw_peak, peak_of(*whole));
            ASSERT_TRUE(p.filtered);
            EXPECT_TRUE(same_bits(*p.filtered, filtered));
            EXPECT_EQ(p.filtered_peak, peak_of(filtered));
            EXPECT_EQ(p.vad, kFast);
            ASSERT_TRUE(p.segments);
            EXPECT_EQ(*p.segments, VADProcessor(kFast).process(filtered));
            // After finish() a push must report failure. In the zero-length cases the input is
            // empty, so even a push of nothing has to be refused.
            EXPECT_FALSE(prep->push(input)) << "no input after the end";
        }
    }
}

// A later, louder burst changes the gain that applies to sound already handled, so results worked
// out early in the take must not survive into the final one. Both the samples and the segments are
// compared to show this.
TEST(LivePrep, ALouderMomentLaterInTheTakeGivesTheWholeTakesNormalisationAndSegments) {
    config::AudioFilterConfig filter;
    // The two presets close a segment after 0.8 s and 2.5 s of silence; the shortest pause in the
    // input is 2.6 s, so both split at it.
    for (const auto vad : {kFast, VADConfig::for_preset(VADPreset::Accurate)}) {
        for (const std::uint32_t rate : {16000u, 48000u}) {
            for (const bool click : {false, true}) {
                // A minute of bursts: far past what the copy catches up with
                // in one piece.
                const auto input = growing_bursts(rate, 14, click);
                auto whole = resample_to_16k_mono(input, rate);
                ASSERT_TRUE(whole);
                std::vector<float> filtered = *whole;
                apply_filter_chain(filtered, filter, 16000);
                const auto segments = VADProcessor(vad).process(filtered);
                // Without several segments the equality below would prove little, since two empty
                // or single-entry lists agree easily.
                ASSERT_GT(segments.size(), 5u) << "the pauses part the bursts";
                for (const std::string how : {"ten_ms", "wander", "whole"}) {
                    SCOPED_TRACE(std::to_string(rate) + " Hz, click " + std::to_string(click) +
                                 ", pieces: " + how + ", silence " +
                                 std::to_string(vad.silence_secs));
                    auto prep = LivePrep::create(rate, filter, vad);
                    ASSERT_TRUE(prep);
                    std::size_t at = 0;
                    for (std::size_t k : pieces(how, input.size(), rate)) {
                        ASSERT_TRUE(prep->push(std::span<const float>(input).subspan(at, k)));
                        at += k;
                    }
                    auto live = prep->finish();
                    ASSERT_TRUE(live);
                    const auto& p = *live->prepared;
                    EXPECT_TRUE(same_bits(*p.filtered, filtered));
                    EXPECT_EQ(p.filtered_peak, peak_of(filtered));
                    ASSERT_TRUE(p.segments);
                    EXPECT_EQ(*p.segments, segments);
                }
            }
        }
    }
}

// Leaving out the third argument of create() must leave both the settings and the segment list
// unset, rather than giving an empty list that would read as "no speech found".
TEST(LivePrep, WithoutVoiceActivitySettingsNoSegmentsAreFound) {
    const auto input = voice_like(48000, 30000, false);
    config::AudioFilterConfig filter;
    auto prep = LivePrep::create(48000, filter);
    ASSERT_TRUE(prep);
    ASSERT_TRUE(prep->push(input));
    auto live = prep->finish();
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->prepared->vad);
    EXPECT_FALSE(live->prepared->segments);
}

TEST(LivePrep, RealSpeechAt16kHzMatchesAndIsVoiced) {
    const auto speech = test::espeak_speech_16k("testing one two three, the quick brown fox");
    // More than one second of sound. This also stops the test when espeak-ng or sox cannot run,
    // because the fixture then returns an empty vector.
    ASSERT_GT(speech.size(), 16000u);
    config::AudioFilterConfig filter;
    // Settings other than the defaults, so that the live path is seen to use the configuration it
    // was given.
    filter.preset = config::AudioFilterPreset::Moderate;
    filter.highpass_cutoff_hz = 100;
    filter.noise_gate_threshold_db = -40;
    std::vector<float> filtered = speech;
    apply_filter_chain(filtered, filter, 16000);
    auto prep = LivePrep::create(16000, filter);
    ASSERT_TRUE(prep);
    // Steps of 160 samples, 10 ms at 16 kHz; the last one is shortened to stay inside the
    // recording.
    for (std::size_t at = 0; at < speech.size(); at += 160)
        ASSERT_TRUE(prep->push(std::span<const float>(speech).subspan(
            at, std::min<std::size_t>(160, speech.size() - at))));
    auto live = prep->finish();
    ASSERT_TRUE(live);
    // At 16 kHz the conversion returns its input unchanged, so the speech itself is the reference
    // and no resampling call is needed.
    EXPECT_TRUE(same_bits(live->samples, speech));
    EXPECT_EQ(live->prepared->voiced_ms, voiced_ms(speech, 16000));
    // Agreement alone could mean that both sides found nothing, so a floor of 300 ms is set as
    // well. A missing value counts as 0 and fails here.
    EXPECT_GT(live->prepared->voiced_ms.value_or(0), 300u);
    EXPECT_TRUE(same_bits(*live->prepared->filtered, filtered));
}

TEST(LivePrep, AChainThatDoesNotRunHandsOnTheRecordingAndOtherSettingsDoNotFit) {
    const auto input = voice_like(48000, 30000, false);
    auto whole = resample_to_16k_mono(input, 48000);
    ASSERT_TRUE(whole);
    // Covers both ways to switch the chain off: the flag cleared with a Light preset, and the flag
    // set with the preset Off.
    for (bool enabled : {false, true}) {
        config::AudioFilterConfig off;
        off.enabled = enabled;
        off.preset = enabled ? config::AudioFilterPreset::Off : config::AudioFilterPreset::Light;
        auto prep = LivePrep::create(48000, off, kFast);
        ASSERT_TRUE(prep);
        ASSERT_TRUE(prep->push(input));
        auto live = prep->finish();
        ASSERT_TRUE(live);
        EXPECT_TRUE(same_bits(*live->prepared->filtered, *whole));
        EXPECT_EQ(live->prepared->filtered_peak, peak_of(*whole));
        ASSERT_TRUE(live->prepared->segments);
        EXPECT_EQ(*live->prepared->segments, VADProcessor(kFast).process(*whole));
        config::AudioFilterConfig other = off;
        // One differing setting is enough to make the prepared result unfit, even though the chain
        // does not run in either configuration. A length off by one sample must be rejected as
        // well.
        other.compressor_ratio = 5;
        EXPECT_FALSE(live->prepared->fits(whole->size(), 16000, other));
        EXPECT_FALSE(live->prepared->fits(whole->size() + 1, 16000, off));
    }
}

TEST(LivePrep, WithoutSettingsOnlyTheConversionIsDone) {
    const auto input = voice_like(44100, 20000, false);
    auto prep = LivePrep::create(44100, std::nullopt);
    ASSERT_TRUE(prep);
    ASSERT_TRUE(prep->push(input));
    auto live = prep->finish();
    ASSERT_TRUE(live);
    // With no filter settings the whole prepared part is absent, so callers must test it before
    // reading a peak or a segment.
    EXPECT_FALSE(live->prepared);
    auto whole = resample_to_16k_mono(input, 44100);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(same_bits(live->samples, *whole));
}

TEST(LivePrep, ARateTheEngineRefusesFailsAtCreation) {
    auto prep = LivePrep::create(0, std::nullopt);
    ASSERT_FALSE(prep);
    EXPECT_NE(prep.error().to_string().find("Resampler init: "), std::string::npos);
}

}  // namespace
}  // namespace orvel::audio
