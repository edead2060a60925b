#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "audio/capture.hpp"
#include "audio/spsc_ring.hpp"

namespace orvel::audio {
namespace {

TEST(MixDown, FloatFramesAreChannelMeans) {
    const std::vector<float> stereo = {0.5f, -0.5f, 1.0f, 0.0f, 0.25f, 0.75f};
    EXPECT_EQ(mix_to_mono_f32(stereo, 2), (std::vector<float>{0.0f, 0.5f, 0.5f}));
    // A short last frame is still divided by the full channel count.
    const std::vector<float> ragged = {0.3f, 0.3f, 0.3f, 0.6f};
    auto m = mix_to_mono_f32(ragged, 3);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_FLOAT_EQ(m[0], 0.3f);
    EXPECT_FLOAT_EQ(m[1], 0.2f);
    // Mono (and a bogus 0 channel count) converts every sample.
    EXPECT_EQ(mix_to_mono_f32(stereo, 1), stereo);
    EXPECT_EQ(mix_to_mono_f32(stereo, 0), stereo);
}

TEST(MixDown, NonFiniteFloatsBecomeZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(mix_to_mono_f32(std::vector<float>{nan, 0.5f, -inf}, 1),
              (std::vector<float>{0.0f, 0.5f, 0.0f}));
    EXPECT_EQ(mix_to_mono_f32(std::vector<float>{nan, 0.5f, inf, inf}, 2),
              (std::vector<float>{0.25f, 0.0f}));
}

TEST(MixDown, SixteenBitFormats) {
    struct Case {
        std::vector<std::int16_t> in;
        std::uint16_t channels;
        std::vector<float> want;
    };
    const Case signed_cases[] = {
        {{16384, -16384, -32768, 32767}, 1, {0.5f, -0.5f, -1.0f, 32767.0f / 32768.0f}},
        {{16384, 0, -32768, -32768}, 2, {0.25f, -1.0f}},
        {{1, 2}, 2, {1.5f / 32768.0f}},
    };
    for (const auto& c : signed_cases) EXPECT_EQ(mix_to_mono_i16(c.in, c.channels), c.want);

    // Unsigned: 32768 is silence.
    EXPECT_EQ(mix_to_mono_u16(std::vector<std::uint16_t>(8, 32768), 2),
              std::vector<float>(4, 0.0f));
    EXPECT_EQ(mix_to_mono_u16(std::vector<std::uint16_t>{49152, 16384, 0, 65535}, 1),
              (std::vector<float>{0.5f, -0.5f, -1.0f, 32767.0f / 32768.0f}));
    EXPECT_EQ(mix_to_mono_u16(std::vector<std::uint16_t>{65535, 32768}, 2),
              (std::vector<float>{(49151.5f - 32768.0f) / 32768.0f}));
}

TEST(RecordingLevel, WindowAndCap) {
    // Fewer than 256 samples: all of them.
    EXPECT_NEAR(recording_level(std::vector<float>(100, 0.05f), 48000), 0.5f, 1e-6f);
    EXPECT_EQ(recording_level({}, 48000), 0.0f);
    struct Case {
        std::uint32_t rate;
        std::size_t window;
    };
    for (const Case c : {Case{8000, 800}, Case{48000, 4800}, Case{16000, 1600}, Case{1000, 256}}) {
        // Quiet everywhere except a loud tail exactly one window long.
        std::vector<float> s(20000, 0.0f);
        for (std::size_t i = s.size() - c.window; i < s.size(); ++i) s[i] = 0.02f;
        EXPECT_NEAR(recording_level(s, c.rate), 0.2f, 1e-5f) << c.rate;
        s[s.size() - c.window - 1] = 1.0f;  // just outside: ignored
        EXPECT_NEAR(recording_level(s, c.rate), 0.2f, 1e-5f) << c.rate;
    }
    // RMS of 0.1 or more shows full scale.
    EXPECT_EQ(recording_level(std::vector<float>(4800, 0.1f), 48000), 1.0f);
    EXPECT_EQ(recording_level(std::vector<float>(4800, -0.7f), 48000), 1.0f);
}

TEST(PeakLevel, OnlyRisesUnderConcurrentWriters) {
    AtomicF32 peak(0.0f);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&peak, t] {
            for (int i = 0; i < 20000; ++i)
                peak.raise_to(static_cast<float>((i * 7 + t) % 1000) / 1000.0f);
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_FLOAT_EQ(peak.load(), 0.999f);
    peak.raise_to(0.5f);
    EXPECT_FLOAT_EQ(peak.load(), 0.999f);
}

// The capture thread's end of a recording, fed by hand.
struct WriterFixture {
    std::shared_ptr<CaptureBuffer> buffer = std::make_shared<CaptureBuffer>();
    std::shared_ptr<AtomicF32> peak = std::make_shared<AtomicF32>(0.0f);
    std::shared_ptr<std::atomic<std::uint64_t>> frames =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    WriterFixture(std::size_t ring, std::size_t cap) {
        buffer->ring = std::make_shared<SpscRing<float>>(ring);
        buffer->max_samples = cap;
        buffer->is_recording.store(true);
        buffer->accepting.store(true);
    }
    CaptureWriter writer(std::uint16_t channels, alsa::SampleFormat format) {
        return CaptureWriter(buffer, peak, frames, channels, format);
    }
    std::vector<float> collect() {
        std::lock_guard lock(buffer->mutex);
        buffer->collect_locked();
        return buffer->samples;
    }
};

TEST(CaptureWriter, StopsAtItsCapAndSaysSo) {
    // A stuck recording stops growing at the cap (one hour at the stream's
    // rate in the capture; ten samples here).
    WriterFixture f(64, 10);
    auto w = f.writer(1, alsa::SampleFormat::F32);
    std::vector<float> block(6, 0.5f);
    EXPECT_EQ(w.write(block.data(), block.size()), 6u);
    EXPECT_FALSE(f.buffer->truncated.load());
    block.assign(6, 0.25f);
    EXPECT_EQ(w.write(block.data(), block.size()), 4u);
    EXPECT_TRUE(f.buffer->truncated.load());
    block.assign(3, 1.0f);
    EXPECT_EQ(w.write(block.data(), block.size()), 0u);
    const auto samples = f.collect();
    ASSERT_EQ(samples.size(), 10u);
    EXPECT_EQ(samples.back(), 0.25f);
    // Only what went in counts for the peak and the frame count.
    EXPECT_FLOAT_EQ(f.peak->load(), 0.5f);
    EXPECT_EQ(f.frames->load(), 10u);
    EXPECT_EQ(f.buffer->lost_frames.load(), 0u);

    // A dictation taking the stream over starts the cap afresh.
    f.buffer->generation.fetch_add(1);
    EXPECT_EQ(w.write(block.data(), block.size()), 3u);
}

TEST(CaptureWriter, StereoFramesStayWholeWhereTheRingWraps) {
    // A ring of 8 read after every write: the writes wrap at every position.
    WriterFixture f(8, 1000);
    auto w = f.writer(2, alsa::SampleFormat::I16);
    std::vector<float> want;
    std::int16_t v = 0;
    for (int round = 0; round < 20; ++round) {
        const std::size_t n = 1 + round % 5;
        std::vector<std::int16_t> stereo;
        for (std::size_t i = 0; i < n; ++i, ++v) {
            stereo.push_back(static_cast<std::int16_t>(v * 64));
            stereo.push_back(static_cast<std::int16_t>(v * 64 + 32));
            want.push_back((static_cast<float>(v * 64) + 16.0f) / 32768.0f);
        }
        ASSERT_EQ(w.write(stereo.data(), n), n);
        std::lock_guard lock(f.buffer->mutex);
        f.buffer->collect_locked();
    }
    EXPECT_EQ(f.collect(), want);
    EXPECT_EQ(f.frames->load(), want.size());
}

TEST(CaptureWriter, FullRingLosesTheRestAndCountsIt) {
    WriterFixture f(8, 1000);
    auto w = f.writer(1, alsa::SampleFormat::U16);
    const std::vector<std::uint16_t> block(12, 49152);
    EXPECT_EQ(w.write(block.data(), block.size()), 8u);
    EXPECT_EQ(f.buffer->lost_frames.load(), 4u);
    EXPECT_EQ(f.buffer->unlogged_ring_frames.load(), 4u);
    EXPECT_EQ(f.collect(), std::vector<float>(8, 0.5f));
    // Collected, there is room again.
    EXPECT_EQ(w.write(block.data(), 3), 3u);
}

TEST(CaptureWriter, IgnoresBuffersAndOverrunsWhenNotRecording) {
    WriterFixture f(64, 1000);
    auto w = f.writer(1, alsa::SampleFormat::F32);
    w.overrun(480);
    EXPECT_EQ(f.buffer->lost_frames.load(), 480u);
    EXPECT_EQ(f.buffer->overrun_count.load(), 1u);
    EXPECT_EQ(f.buffer->overruns.waiting(), 1u);

    // Once the stop's last buffers are in, the capture thread's reads go nowhere.
    f.buffer->is_recording.store(false);
    f.buffer->accepting.store(false);
    const std::vector<float> block(5, 0.5f);
    EXPECT_EQ(w.write(block.data(), block.size()), 0u);
    w.overrun(480);
    EXPECT_EQ(f.buffer->lost_frames.load(), 480u);
    EXPECT_TRUE(f.collect().empty());
    EXPECT_EQ(f.frames->load(), 0u);
}

TEST(CaptureWriter, KeepsTheLastBuffersWhileTheStopWaitsForThem) {
    // The stop ends the recording for its callers at once, but what the
    // device captured before it is still on its way to the capture thread.
    WriterFixture f(64, 1000);
    auto w = f.writer(1, alsa::SampleFormat::F32);
    f.buffer->is_recording.store(false);
    const std::vector<float> block(5, 0.5f);
    EXPECT_EQ(w.write(block.data(), block.size()), 5u);
    w.overrun(48);
    EXPECT_EQ(f.buffer->lost_frames.load(), 48u);
    EXPECT_EQ(f.collect(), block);
}

TEST(SpscRing, OneWriterOneReaderSeeEveryValueInOrder) {
    SpscRing<std::uint32_t> ring(256);
    EXPECT_EQ(ring.capacity(), 256u);
    constexpr std::uint32_t kCount = 2'000'000;
    std::thread writer([&] {
        std::uint32_t next = 0;
        while (next < kCount) {
            auto space = ring.reserve(std::min<std::uint32_t>(kCount - next, 1 + next % 97));
            for (auto& x : space.first) x = next++;
            for (auto& x : space.second) x = next++;
            ring.commit(space.size());
        }
    });
    std::uint32_t expected = 0;
    bool in_order = true;
    while (expected < kCount) {
        ring.consume([&](std::span<const std::uint32_t> part) {
            for (auto x : part) in_order = in_order && x == expected++;
        });
    }
    writer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(ring.waiting(), 0u);
}

TEST(Capture, IdleCaptureHasNothingOpen) {
    auto cap = AudioCapture::create(VADConfig::for_preset(VADPreset::Balanced));
    ASSERT_TRUE(cap);
    auto& c = *cap;
    EXPECT_FALSE(c.has_device());
    EXPECT_FALSE(c.is_recording());
    EXPECT_EQ(c.get_current_recording_level(), 0.0f);
    EXPECT_EQ(c.peak_level()->load(), 0.0f);
    EXPECT_EQ(c.frames_captured()->load(), 0u);
    EXPECT_FALSE(c.stream_error()->load());
    EXPECT_EQ(c.vad_config(), VADConfig::for_preset(VADPreset::Balanced));
    // No device open: a fallback check does nothing and asks for no list.
    EXPECT_FALSE(c.fallback_needs_listing(std::string("mic.a")));
    EXPECT_FALSE(c.try_fallback_if_disconnected(std::string("mic.a")));
    // Stopping without any recording gives an empty 16 kHz recording.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = c.stop_recording_blocking();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->samples.empty());
    EXPECT_EQ(r->sample_rate, 16000u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
}

}  // namespace
}  // namespace orvel::audio
