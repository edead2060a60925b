/*
 * Checks the microphone filter both stage by stage and as a whole chain. Settings are turned into
 * per-sample coefficients by filter_coefficients, and the high-pass, gate, compressor and
 * normalising stages then change the samples in place. Stage tests therefore keep a copy of the
 * input and read the gain as output divided by input. Whole-chain tests compare two runs for exact
 * equality, or check the final peak.
 */
#include "audio/filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sound_fixtures.hpp"

namespace orvel::audio {
namespace {

using config::AudioFilterConfig;
using config::AudioFilterPreset;

// Largest absolute sample, 0 for an empty vector. A NaN is passed over, because std::max keeps p
// when the comparison is false, so this cannot show that samples are finite.
float peak(const std::vector<float>& v) {
    float p = 0.0f;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

// The disabled flag, the Off preset or a rate of 0 is each enough to bypass the chain. The
// comparison is exact, so even rounding from a gain of 1 computed inexactly would fail.
TEST(FilterChain, SwitchedOffLeavesSamplesUntouched) {
    struct Case {
        bool enabled;
        AudioFilterPreset preset;
        std::uint32_t rate;
    };
    const Case cases[] = {
        {true, AudioFilterPreset::Off, 16000},       {false, AudioFilterPreset::Light, 16000},
        {false, AudioFilterPreset::Moderate, 16000}, {false, AudioFilterPreset::Custom, 16000},
        {false, AudioFilterPreset::Off, 16000},      {true, AudioFilterPreset::Light, 0},
    };
    const auto original = test::sine(300, 16000, 4000, 0.2f);
    for (const auto& c : cases) {
        AudioFilterConfig cfg;
        cfg.enabled = c.enabled;
        cfg.preset = c.preset;
        auto s = original;
        apply_filter_chain(s, cfg, c.rate);
        EXPECT_EQ(s, original) << "enabled=" << c.enabled << " preset=" << int(c.preset)
                               << " rate=" << c.rate;
    }
    std::vector<float> empty;
    apply_filter_chain(empty, AudioFilterConfig{}, 16000);
    EXPECT_TRUE(empty.empty());
}

// The four smoothing values equal 1 - exp(-1/n) for n = 80, 800, 160 and 1600 samples, which at 16
// kHz is 5, 50, 10 and 100 ms. The high-pass value equals RC / (RC + dt) for 80 Hz: 0.0019894 /
// (0.0019894 + 0.0000625) = 0.96954. Levels in dB become factors by 10^(dB/20), so -6 gives about
// 0.501.
TEST(FilterChain, CoefficientsAt16k) {
    const auto k = filter_coefficients(AudioFilterConfig{}, 16000);
    EXPECT_NEAR(k.gate_attack, 0.012422, 1e-6);
    EXPECT_NEAR(k.gate_release, 0.0012492, 1e-7);
    EXPECT_NEAR(k.compressor_attack, 0.0062305, 1e-7);
    EXPECT_NEAR(k.compressor_release, 0.00062480, 1e-8);
    EXPECT_NEAR(k.highpass_alpha, 0.96954, 1e-5);
    EXPECT_NEAR(k.gate_threshold, std::pow(10.0, -45.0 / 20), 1e-7);
    EXPECT_NEAR(k.compressor_threshold, std::pow(10.0, -18.0 / 20), 1e-6);
    EXPECT_NEAR(k.normalize_target, std::pow(10.0, -6.0 / 20), 1e-6);
    EXPECT_FLOAT_EQ(k.compressor_ratio, 3.0f);
}

// Each row changes one setting in two otherwise equal configurations, once beyond the limit and
// once at it. If the value is clamped, both runs compute with the same numbers, so the outputs
// must match exactly.
TEST(FilterChain, OutOfRangeSettingsAreClamped) {
    struct Case {
        const char* what;
        void (*set)(AudioFilterConfig&);
        void (*same_as)(AudioFilterConfig&);
    };
    const Case cases[] = {
        {"cut-off 5000 acts as 500", [](AudioFilterConfig& c) { c.highpass_cutoff_hz = 5000; },
         [](AudioFilterConfig& c) { c.highpass_cutoff_hz = 500; }},
        {"cut-off 1 acts as 20", [](AudioFilterConfig& c) { c.highpass_cutoff_hz = 1; },
         [](AudioFilterConfig& c) { c.highpass_cutoff_hz = 20; }},
        {"ratio 0.5 acts as 1", [](AudioFilterConfig& c) { c.compressor_ratio = 0.5f; },
         [](AudioFilterConfig& c) { c.compressor_ratio = 1.0f; }},
        {"ratio 50 acts as 20", [](AudioFilterConfig& c) { c.compressor_ratio = 50; },
         [](AudioFilterConfig& c) { c.compressor_ratio = 20; }},
        {"target +3 acts as 0 dBFS", [](AudioFilterConfig& c) { c.normalize_target_db = 3; },
         [](AudioFilterConfig& c) { c.normalize_target_db = 0; }},
        {"target -40 acts as -24", [](AudioFilterConfig& c) { c.normalize_target_db = -40; },
         [](AudioFilterConfig& c) { c.normalize_target_db = -24; }},
        {"gate -100 acts as -80", [](AudioFilterConfig& c) { c.noise_gate_threshold_db = -100; },
         [](AudioFilterConfig& c) { c.noise_gate_threshold_db = -80; }},
        {"compressor +6 acts as 0", [](AudioFilterConfig& c) { c.compressor_threshold_db = 6; },
         [](AudioFilterConfig& c) { c.compressor_threshold_db = 0; }},
    };
    const auto input = test::sine(200, 16000, 8000, 0.6f);
    for (const auto& c : cases) {
        AudioFilterConfig a, b;
        c.set(a);
        c.same_as(b);
        auto sa = input, sb = input;
        apply_filter_chain(sa, a, 16000);
        apply_filter_chain(sb, b, 16000);
        EXPECT_EQ(sa, sb) << c.what;
    }
    // Unclamped, +3 dB would be a factor of about 1.41 and push peaks beyond full scale.
    AudioFilterConfig loud;
    loud.normalize_target_db = 3;
    EXPECT_FLOAT_EQ(filter_coefficients(loud, 16000).normalize_target, 1.0f);
}

// A constant has no change from sample to sample, so the high-pass turns it into exact zeros,
// which no later gain can alter. Normalising must also cope with a peak of 0, where target / peak
// has no usable value.
TEST(FilterChain, ConstantAndSilentInputsStayZero) {
    for (float level : {0.0f, 0.3f, -0.7f}) {
        std::vector<float> s(16000, level);
        apply_filter_chain(s, AudioFilterConfig{}, 16000);
        for (float x : s) ASSERT_EQ(x, 0.0f) << level;
    }
}

// Each output is a * (previous output + input - previous input), starting from 0. The step from
// 0.5 to 1.0 gives 0.9 * 0.5 = 0.45, and the flat sample after it gives 0.9 * 0.45 = 0.405.
TEST(FilterChain, HighPassFirstOutputIsZeroAndDecaysByAlpha) {
    std::vector<float> s = {0.5f, 0.5f, 0.5f, 1.0f, 1.0f};
    const float a = 0.9f;
    highpass_stage(s, a);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_EQ(s[2], 0.0f);
    EXPECT_FLOAT_EQ(s[3], a * 0.5f);
    EXPECT_FLOAT_EQ(s[4], a * a * 0.5f);
}

TEST(FilterChain, GateSettlesNearFloorAfterLongQuiet) {
    const auto k = filter_coefficients(AudioFilterConfig{}, 16000);
    // Two seconds of quiet hiss far below -45 dBFS, then a sudden loud tone.
    std::vector<float> s(32000, 0.0f);
    // The sign alternates but no sample is zero, so the gain can be read by division right up to
    // the tone.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i % 2 ? 1e-5f : -1e-5f);
    const auto tone = test::sine(500, 16000, 1600, 0.5f);
    s.insert(s.end(), tone.begin(), tone.end());
    auto out = s;
    noise_gate_stage(out, k.gate_threshold, k.gate_attack, k.gate_release);
    // Gain just before the tone: near the 0.08 floor.
    EXPECT_NEAR(out[31999] / s[31999], 0.08f, 0.01f);
    // The tone's first samples pass at little more than the floor...
    for (std::size_t i = 32000; i < 32004; ++i) {
        // Samples close to zero are left out, since dividing by them would say little about the
        // gain.
        if (std::fabs(s[i]) > 0.05f) {
            // The gate opens gradually: four attack steps of 0.0124 towards 1 lift a gain of 0.08
            // only to about 0.125.
            EXPECT_LT(std::fabs(out[i] / s[i]), 0.15f) << i;
        }
    }
    // ...and the gain has opened fully 100 ms later.
    EXPECT_NEAR(out[32000 + 1600 - 3] / s[32000 + 1600 - 3], 1.0f, 0.01f);
}

// A peak of 0.9 lies about 17 dB above the -18 dBFS threshold. At 3:1 some 5.7 dB of that would
// remain, a level near 0.24, so the bound of 0.6 is loose. The quiet tone, at about -26 dBFS, must
// come back bit for bit.
TEST(FilterChain, CompressorReducesLoudAndLeavesQuiet) {
    const auto k = filter_coefficients(AudioFilterConfig{}, 16000);
    auto loud = test::sine(300, 16000, 16000, 0.9f);
    auto quiet = test::sine(300, 16000, 16000, 0.05f);  // below -18 dBFS
    auto quiet_in = quiet;
    compressor_stage(loud, k.compressor_ratio, k.compressor_threshold, k.compressor_attack,
                     k.compressor_release);
    compressor_stage(quiet, k.compressor_ratio, k.compressor_threshold, k.compressor_attack,
                     k.compressor_release);
    // Only the last quarter second counts, after the gain has had 12000 samples to settle. The
    // braces build a temporary vector from the two iterators.
    EXPECT_LT(peak({loud.end() - 4000, loud.end()}), 0.6f);
    EXPECT_EQ(quiet, quiet_in);
}

// One gain, target / peak, applies to the whole buffer: 0.501 / 0.25 = 2.0 raises, 0.501 / 0.9 =
// 0.557 lowers. The 0.01 case needs 50.1, so a cap on the gain below that would fail here.
TEST(FilterChain, NormaliseRaisesAndLowersToTarget) {
    const float target = std::pow(10.0f, -6.0f / 20.0f);  // ~0.501
    struct Case {
        float in_peak;
        float gain;
    };
    for (const Case c : {Case{0.25f, 2.0f}, Case{0.9f, 0.557f}, Case{0.01f, 50.1f}}) {
        auto s = test::sine(100, 16000, 1600, c.in_peak);
        const float p = peak(s);
        auto before = s;
        normalize_stage(s, target);
        EXPECT_NEAR(peak(s), target, 1e-4f) << c.in_peak;
        // A sample other than the peak must have received the same gain.
        EXPECT_NEAR(s[37] / before[37], target / p, 1e-3f) << c.in_peak;
        EXPECT_NEAR(target / p, c.gain, 0.01f * c.gain) << c.in_peak;
    }
    // Reaching the target from here would take a gain of about five billion.
    std::vector<float> tiny(100, 1e-10f);
    normalize_stage(tiny, target);
    EXPECT_EQ(tiny[0], 1e-10f);  // silence is not scaled
}

// The high-pass feeds each output into the next, so a single NaN let through would spoil every
// later sample. Replacing bad samples with zero before filtering makes the run identical to one
// whose input had zeros in those places.
TEST(FilterChain, NonFiniteSamplesAreTreatedAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto clean = test::sine(250, 16000, 16000, 0.3f);
    auto bad = clean;
    bad[100] = nan;
    bad[5000] = inf;
    bad[9000] = -inf;
    clean[100] = clean[5000] = clean[9000] = 0.0f;
    apply_filter_chain(bad, AudioFilterConfig{}, 16000);
    apply_filter_chain(clean, AudioFilterConfig{}, 16000);
    for (float x : bad) ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(bad, clean);
    EXPECT_GT(peak(bad), 0.4f);  // the recording survived
}

// The target peak is met only if normalising comes after every other stage that changes the level.
// The size check first makes sure there is at least half a second of speech to work on.
TEST(FilterChain, SpeechComesOutAtTargetPeak) {
    auto speech = test::espeak_speech_16k("testing the microphone filter chain");
    ASSERT_GT(speech.size(), 8000u);
    for (float& x : speech) x *= 0.1f;  // a quiet microphone
    apply_filter_chain(speech, AudioFilterConfig{}, 16000);
    EXPECT_NEAR(peak(speech), std::pow(10.0f, -6.0f / 20.0f), 1e-3f);
}

}  // namespace
}  // namespace orvel::audio
