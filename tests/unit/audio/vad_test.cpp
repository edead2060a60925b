#include "audio/vad.hpp"

#include <gtest/gtest.h>

#include "sound_fixtures.hpp"

namespace orvel::audio {
namespace {

// A recording of silence with loud samples (0.5) in the given ranges.
std::vector<float> with_loud(std::size_t n,
                             std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
    std::vector<float> s(n, 0.0f);
    for (auto [a, b] : ranges) {
        for (std::size_t i = a; i < b; ++i) s[i] = (i % 2) ? 0.5f : -0.5f;
    }
    return s;
}

// `count` loud samples at the start of each of the given 20 ms frames.
std::vector<float> frames_with(std::size_t n, std::initializer_list<std::size_t> frames,
                               std::size_t count, std::size_t offset = 0) {
    std::vector<float> s(n, 0.0f);
    for (std::size_t f : frames) {
        for (std::size_t i = 0; i < count; ++i) s[f * 320 + offset + i] = 0.5f;
    }
    return s;
}

TEST(Vad, PresetTable) {
    struct Case {
        VADPreset preset;
        VADConfig want;
    };
    const Case cases[] = {
        {VADPreset::Fast, {0.8, 0.25, 0.3, 0.03f}},
        {VADPreset::Balanced, {1.5, 0.25, 0.3, 0.02f}},
        {VADPreset::Accurate, {2.5, 0.25, 0.3, 0.01f}},
    };
    for (const auto& c : cases) EXPECT_EQ(VADConfig::for_preset(c.preset), c.want) << int(c.preset);
}

TEST(Vad, EmptyRecordingHasNoSegments) {
    VADProcessor vad(VADConfig::for_preset(VADPreset::Balanced));
    EXPECT_TRUE(vad.process({}).empty());
    EXPECT_TRUE(vad.process(std::vector<float>(16000, 0.0f)).empty());
}

TEST(Vad, VoicedFrameNeedsMoreThanFifteenLoudSamples) {
    VADProcessor vad(VADConfig::for_preset(VADPreset::Fast));
    // Four frames with their loud samples at the frame ends: the span (976)
    // and, at 16 per frame, the voiced count (64) are both long enough.
    struct Case {
        std::size_t per_frame;
        std::size_t want_segments;
    };
    for (const Case c : {Case{15, 0}, Case{16, 1}, Case{40, 1}}) {
        std::vector<float> s(16000, 0.0f);
        for (std::size_t f : {0u, 1u, 2u, 3u}) {
            for (std::size_t i = 0; i < c.per_frame; ++i) s[f * 320 + 320 - c.per_frame + i] = 0.5f;
        }
        auto segs = vad.process(s);
        EXPECT_EQ(segs.size(), c.want_segments) << c.per_frame;
    }
}

TEST(Vad, ShortOrSparseSpeechIsDropped) {
    VADProcessor vad(VADConfig::for_preset(VADPreset::Balanced));
    struct Case {
        const char* what;
        std::vector<float> samples;
        std::size_t want;
    };
    const Case cases[] = {
        // One voiced frame of 31 loud samples: fewer than 32 voiced samples.
        {"single frame of 31", frames_with(16000, {5}, 31), 0},
        // Span 799 samples (first to last loud, both included), 60 voiced.
        {"span 799", with_loud(16000, {{1000, 1030}, {1769, 1799}}), 0},
        {"span 800", with_loud(16000, {{1000, 1030}, {1770, 1800}}), 1},
        // Every sample of two frames is loud, but only 640 samples long.
        {"640 samples of speech", with_loud(16000, {{3200, 3840}}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(vad.process(c.samples).size(), c.want) << c.what;
}

TEST(Vad, ThresholdComparisonIsStrict) {
    VADConfig cfg = VADConfig::for_preset(VADPreset::Fast);
    std::vector<float> at(16000, 0.0f);
    for (std::size_t i = 1000; i < 3000; ++i) at[i] = cfg.threshold;
    EXPECT_TRUE(VADProcessor(cfg).process(at).empty());
    for (std::size_t i = 1000; i < 3000; ++i) at[i] = -std::nextafter(cfg.threshold, 1.0f);
    EXPECT_EQ(VADProcessor(cfg).process(at).size(), 1u);
}

TEST(Vad, SegmentBoundsAndPauseSplitting) {
    // Fast preset: S = 12800, P = 4800. Speech blocks are frame-aligned.
    VADProcessor vad(VADConfig::for_preset(VADPreset::Fast));
    struct Case {
        const char* what;
        std::size_t pause;  // quiet samples between the two blocks
        std::vector<SpeechSegment> want;
    };
    const std::size_t a0 = 3200, a1 = 11200;  // first block [a0, a1)
    const std::size_t n = 80000;
    const Case cases[] = {
        {"0.7 s pause keeps one segment", 11200, {{a0, a1 + 11200 + 8000 + 4800}}},
        {"0.8 s pause splits", 12800, {{a0, a1 + 4800}, {a1 + 12800, a1 + 12800 + 8000 + 4800}}},
        // The second block starts 16 samples before a frame end, so that frame
        // is voiced after 39 quiet frames (12480 samples).
        {"a pause just under 0.8 s keeps one", 12784, {{a0, a1 + 12784 + 8000 + 4800}}},
    };
    for (const auto& c : cases) {
        const std::size_t b0 = a1 + c.pause;
        auto s = with_loud(n, {{a0, a1}, {b0, b0 + 8000}});
        EXPECT_EQ(vad.process(s), c.want) << c.what;
    }
}

TEST(Vad, SpeechRunningToTheEndIsClosedThere) {
    VADProcessor vad(VADConfig::for_preset(VADPreset::Balanced));
    // Last loud sample close to the end: the pad is cut at n.
    auto s = with_loud(20000, {{10000, 19000}});
    ASSERT_EQ(vad.process(s), (std::vector<SpeechSegment>{{10000, 20000}}));
    // Ends mid-recording without the silence to close it: pad still applies.
    auto t = with_loud(30000, {{10000, 20000}});
    ASSERT_EQ(vad.process(t), (std::vector<SpeechSegment>{{10000, 24800}}));
}

TEST(Vad, SegmentsOfSpokenSentencesStartAtFirstLoudSample) {
    auto speech = test::espeak_speech_16k("one. two. three.");
    ASSERT_GT(speech.size(), 8000u);
    std::vector<float> rec(16000, 0.0f);  // one second of silence first
    rec.insert(rec.end(), speech.begin(), speech.end());
    rec.insert(rec.end(), 40000, 0.0f);
    const auto cfg = VADConfig::for_preset(VADPreset::Balanced);
    auto segs = VADProcessor(cfg).process(rec);
    ASSERT_FALSE(segs.empty());
    std::size_t first_loud = 0;
    while (first_loud < rec.size() && !(std::fabs(rec[first_loud]) > cfg.threshold)) ++first_loud;
    EXPECT_GE(segs[0].start, first_loud);
    EXPECT_LT(segs[0].start, first_loud + 320);
    for (std::size_t i = 1; i < segs.size(); ++i) EXPECT_GE(segs[i].start, segs[i - 1].end);
    EXPECT_LT(segs.back().end, rec.size());
}

// Fed while the recording grows, in pieces that cut frames anywhere, the
// detector finds the segments it finds in the whole recording, the pad cut
// at the end included.
TEST(Vad, FedPieceByPieceItFindsTheWholeRecordingsSegments) {
    auto speech = test::espeak_speech_16k("one. two. three.");
    std::vector<float> rec(7000, 0.0f);
    rec.insert(rec.end(), speech.begin(), speech.end());
    rec.insert(rec.end(), 48000, 0.0f);
    rec.insert(rec.end(), speech.begin(), speech.end());  // speech up to the very end
    for (const auto preset : {VADPreset::Fast, VADPreset::Balanced, VADPreset::Accurate}) {
        const auto cfg = VADConfig::for_preset(preset);
        const auto whole = VADProcessor(cfg).process(rec);
        ASSERT_GE(whole.size(), 2u);
        for (const std::size_t piece : {1u, 160u, 320u, 333u, 4096u}) {
            SCOPED_TRACE(piece);
            VADStream stream(cfg);
            for (std::size_t n = piece; n < rec.size(); n += piece)
                stream.advance(std::span<const float>(rec).first(n));
            EXPECT_EQ(stream.finish(rec), whole);
        }
    }
    VADStream empty(VADConfig::for_preset(VADPreset::Fast));
    EXPECT_TRUE(empty.finish({}).empty());
}

}  // namespace
}  // namespace orvel::audio
