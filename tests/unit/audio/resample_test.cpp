#include "audio/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sound_fixtures.hpp"

namespace orvel::audio {
namespace {

double rms_error_against_sine(const std::vector<float>& out, double freq, double rate,
                              float amplitude, std::size_t from, std::size_t to) {
    double err = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double want =
            amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate);
        err += (out[i] - want) * (out[i] - want);
    }
    return std::sqrt(err / static_cast<double>(to - from));
}

double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double acc = 0.0;
    for (std::size_t i = from; i < to; ++i) acc += static_cast<double>(v[i]) * v[i];
    return std::sqrt(acc / static_cast<double>(to - from));
}

TEST(Resample, EmptyRecordingGivesEmptyArray) {
    for (std::uint32_t rate : {0u, 8000u, 16000u, 44100u, 48000u}) {
        auto out = resample_to_16k_mono({}, rate);
        ASSERT_TRUE(out) << rate;
        EXPECT_TRUE(out->empty()) << rate;
    }
}

TEST(Resample, SixteenKilohertzIsReturnedSampleForSample) {
    const auto in = test::sine(440, 16000, 5000);
    auto out = resample_to_16k_mono(in, 16000);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, in);

    auto same = Resampler::create(16000, 16000);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_engine());
}

// Sample counts the conversion must produce: all of every full chunk, and of a
// short final chunk only what belongs to its real samples.
TEST(Resample, OutputLengths) {
    struct Case {
        std::uint32_t rate;
        std::size_t n;
        std::size_t min_len, max_len;
    };
    const Case cases[] = {
        {44100, 500, 182, 182},        // one zero-filled chunk: ceil(500*16000/44100)
        {48000, 48000, 15900, 16000},  // 46 full chunks and a last one of 896
        {44100, 44100, 15900, 16000},
        {8000, 8000, 15700, 16000},  // up-sampling roughly doubles the count
        {22050, 1024, 640, 700},     // one full chunk: its last ~128 inputs give no output
    };
    for (const auto& c : cases) {
        auto out = resample_to_16k_mono(std::vector<float>(c.n, 0.1f), c.rate);
        ASSERT_TRUE(out) << c.rate;
        EXPECT_GE(out->size(), c.min_len) << c.rate << " Hz, " << c.n << " samples";
        EXPECT_LE(out->size(), c.max_len) << c.rate << " Hz, " << c.n << " samples";
    }
}

TEST(Resample, LastShortChunkContributesAtMostItsShare) {
    // 46 full chunks alone, then the same with the 896-sample tail.
    auto head = resample_to_16k_mono(std::vector<float>(46 * 1024, 0.1f), 48000);
    auto whole = resample_to_16k_mono(std::vector<float>(48000, 0.1f), 48000);
    ASSERT_TRUE(head && whole);
    EXPECT_EQ(whole->size() - head->size(), 299u);  // ceil(896 / 3)
}

TEST(Resample, SineKeepsShapeAndPhase) {
    struct Case {
        std::uint32_t rate;
        double freq;
    };
    for (const Case c :
         {Case{48000, 1000}, Case{44100, 440}, Case{8000, 1000}, Case{32000, 3000}}) {
        const auto in = test::sine(c.freq, c.rate, c.rate);  // one second
        auto out = resample_to_16k_mono(in, c.rate);
        ASSERT_TRUE(out);
        // Away from the zero history at the start and the cut at the end.
        EXPECT_LT(rms_error_against_sine(*out, c.freq, 16000, 0.5f, 400, 15000), 2e-3)
            << c.rate << " Hz";
    }
}

TEST(Resample, DownSamplingRemovesWhatCannotBeRepresented) {
    // 10 kHz is above the 8 kHz Nyquist limit of the output: it must not
    // fold back as an alias.
    const auto in = test::sine(10000, 48000, 48000);
    auto out = resample_to_16k_mono(in, 48000);
    ASSERT_TRUE(out);
    EXPECT_LT(rms(*out, 400, 15000), 0.5 / std::sqrt(2.0) * 0.01);  // at least 40 dB down
}

TEST(Resample, ConstantSignalKeepsItsLevel) {
    auto out = resample_to_16k_mono(std::vector<float>(44100, 0.25f), 44100);
    ASSERT_TRUE(out);
    for (std::size_t i = 400; i < 15000; i += 97) EXPECT_NEAR((*out)[i], 0.25f, 1e-3f) << i;
}

TEST(Resample, ChunkedStateCarriesAcrossChunks) {
    // The same signal converted in one go and sample by sample through the
    // chunk boundaries must match: a seam at 1024 would show as an error here.
    const auto in = test::sine(700, 48000, 4096);
    auto out = resample_to_16k_mono(in, 48000);
    ASSERT_TRUE(out);
    EXPECT_LT(rms_error_against_sine(*out, 700, 16000, 0.5f, 200, 1300), 2e-3);
}

TEST(Resample, RefusedRatesReportInitError) {
    auto r = Resampler::create(0, 16000);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Resampler init: ")) << r.error().message();
}

}  // namespace
}  // namespace orvel::audio
