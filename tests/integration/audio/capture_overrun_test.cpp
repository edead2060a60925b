// A capture thread held up (as a busy machine holds up a thread it keeps
// off the processor): the stream's buffer rides out a stall shorter than itself,
// and a longer one is recovered from, measured and logged with its length.
// Real PipeWire stack, real ALSA stream; the stall is made in the data
// callback.
#include <gtest/gtest.h>

#include <thread>

#include "audio/alsa_layer.hpp"
#include "audio/capture.hpp"
#include "peers/audio_stack.hpp"
#include "peers/captured_log.hpp"
#include "peers/peer_process.hpp"

namespace orvel::audio {
namespace {

using namespace std::chrono_literals;

struct StallCase {
    std::chrono::milliseconds stall;
    bool overruns;
};

class CaptureOverrunTest : public ::testing::TestWithParam<StallCase> {
protected:
    static void SetUpTestSuite() { stack_ = new test::AudioStack(); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
    }
    static test::AudioStack* stack_;
};
test::AudioStack* CaptureOverrunTest::stack_ = nullptr;

TEST_P(CaptureOverrunTest, StallIsRiddenOutOrRecoveredAndLogged) {
    const StallCase c = GetParam();
    auto& log = test::CapturedLog::instance();
    stack_->pipewire.drain_microphone();
    auto device = alsa::default_input_device(std::nullopt);
    ASSERT_TRUE(device) << device.error().message();
    auto cfg = alsa::default_input_config(*device);
    ASSERT_TRUE(cfg) << cfg.error().message();
    const std::uint32_t rate = cfg->sample_rate;

    // The pieces a recording is made of, wired as the capture wires them.
    auto buffer = std::make_shared<CaptureBuffer>();
    buffer->ring = std::make_shared<SpscRing<float>>(rate * 4);
    buffer->max_samples = rate * 60;
    buffer->is_recording.store(true);
    buffer->accepting.store(true);
    auto peak = std::make_shared<AtomicF32>(0.0f);
    auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto writer = std::make_shared<CaptureWriter>(buffer, peak, frames, cfg->channels, cfg->format);

    std::atomic<int> calls{0};
    std::atomic<bool> stalled{false};
    std::atomic<std::uint64_t> frames_after_stall{0};
    std::atomic<std::uint64_t> reported{0};
    auto on_data = [&](const void* data, std::size_t n) {
        // Held up once, a few periods in, as the capture thread would be.
        if (calls++ == 5) {
            std::this_thread::sleep_for(c.stall);
            stalled.store(true);
        } else if (stalled.load()) {
            frames_after_stall.fetch_add(n);
        }
        writer->write(data, n);
    };
    auto on_overrun = [&](std::uint64_t lost, alsa::InputLoss how) {
        reported.fetch_add(lost);
        writer->overrun(lost, how);
    };
    std::atomic<bool> broke{false};
    auto on_error = [&](const std::string&) { broke.store(true); };

    log.clear();
    std::size_t buffer_frames = 0;
    {
        CaptureCollector collector(buffer, rate);
        auto stream = alsa::build_input_stream(*device, *cfg, on_data, on_error, on_overrun);
        ASSERT_TRUE(stream) << stream.error().message();
        buffer_frames = (*stream)->buffer_frames();
        // The buffer is the stream's headroom: two seconds.
        EXPECT_GE(buffer_frames, rate * 19 / 10);
        // Periods of 15-25 ms: a quick stop and level meter, and sound-server
        // cycles of 1024 frames at 48 kHz, which a busy machine does not miss.
        EXPECT_GE((*stream)->period_frames(), rate * 15 / 1000);
        EXPECT_LE((*stream)->period_frames(), rate / 40);
        auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(440, 1.9, 0.5), 15s);
        ASSERT_TRUE((*stream)->play());
        // Audio flows again after the stall: a fifth of a second of it.
        EXPECT_TRUE(test::wait_until([&] { return frames_after_stall.load() > rate / 5; }, 15s));
        stream->reset();
    }
    EXPECT_FALSE(broke.load());
    const auto lines = log.starting_with("Audio input overrun: ");
    if (!c.overruns) {
        EXPECT_EQ(reported.load(), 0u);
        EXPECT_EQ(buffer->lost_frames.load(), 0u);
        EXPECT_TRUE(lines.empty());
        return;
    }
    // Lost: at least the part of the stall the buffer could not hold (what
    // the PipeWire plug-in drops on its own), at most all of it (an overrun
    // that the recovery reports, which drops what the buffer held too).
    // Give or take a few periods for the wake-ups.
    const double stall_frames = rate * std::chrono::duration<double>(c.stall).count();
    const double least = stall_frames - static_cast<double>(buffer_frames) - rate / 10.0;
    EXPECT_GT(static_cast<double>(reported.load()), least);
    EXPECT_LT(static_cast<double>(reported.load()), stall_frames + rate / 4.0);
    EXPECT_EQ(buffer->lost_frames.load(), reported.load());
    EXPECT_GE(buffer->overrun_count.load(), 1u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().level, log::Level::Warn);
    EXPECT_EQ(lines.front().target, kCaptureLogTarget);
    // "Audio input overrun: 802 ms of audio lost (38496 frames at 48000 Hz)"
    double ms = 0.0;
    for (const auto& line : lines) {
        ms += std::stod(line.message.substr(std::string("Audio input overrun: ").size()));
        EXPECT_NE(line.message.find(" ms of audio lost ("), std::string::npos) << line.message;
    }
    EXPECT_NEAR(ms, 1000.0 * static_cast<double>(reported.load()) / rate,
                static_cast<double>(lines.size()));
}

INSTANTIATE_TEST_SUITE_P(Stalls, CaptureOverrunTest,
                         ::testing::Values(StallCase{300ms, false}, StallCase{1500ms, false},
                                           StallCase{3000ms, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.stall.count()) + "ms";
                         });

}  // namespace
}  // namespace orvel::audio
