// PipeWireStack: what a test feeds into the virtual microphone is what ALSA and
// pulse recorders get, leftovers can be dropped between uses, playback reaches the
// null sink, and the stack leaves no process behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "peers/pipewire_stack.hpp"
#include "peers/speech_fixture.hpp"

namespace orvel::test {
namespace {

// A private stack for each test: every test runs in its own process under ctest.
class PipeWireTest : public ::testing::Test {
protected:
    IsolatedEnv env;
    SessionBus bus{env};
    PipeWireStack audio{bus};
    SpeechFixture speech;

    // arecord through ALSA's default device (pipewire-alsa).
    std::vector<std::int16_t> record_default(double seconds) {
        const auto out = env.root() / "recorded.wav";
        std::filesystem::remove(out);
        auto r =
            run_command({"arecord", "-q", "-D", "default", "-f", "S16_LE", "-r", "16000", "-c", "1",
                         "-d", std::to_string(static_cast<int>(std::ceil(seconds))), out.string()},
                        30s);
        EXPECT_TRUE(r.ok()) << r.describe();
        return SpeechFixture::read_s16(out);
    }
};

int peak(const std::vector<std::int16_t>& samples) {
    int p = 0;
    for (auto s : samples) p = std::max(p, std::abs(static_cast<int>(s)));
    return p;
}

TEST_F(PipeWireTest, SpeechFedIntoTheMicrophoneIsWhatArecordCaptures) {
    EXPECT_EQ(audio.default_source(), PipeWireStack::kMicrophone);
    EXPECT_EQ(audio.default_sink(), PipeWireStack::kNullSink);

    SpeechOptions padded;
    padded.lead_seconds = 0.3;
    const auto fed = speech.speech("hello world", AudioFormat::RawS16, padded);
    const auto fed_samples = SpeechFixture::read_s16(fed);
    // Feed while recording: the recorder drains the FIFO at real time.
    auto job = audio.feed_async(read_file(fed));
    const auto captured = record_default(3);
    ASSERT_TRUE(job->wait());

    ASSERT_EQ(captured.size(), 48000u);
    const double fed_rms = SpeechFixture::rms(fed_samples);
    // The fed speech sits somewhere in the three seconds; compare the loud part.
    const double captured_rms =
        SpeechFixture::rms(captured) * std::sqrt(48000.0 / static_cast<double>(fed_samples.size()));
    EXPECT_GT(peak(captured), 3000) << "the recording is silence";
    EXPECT_NEAR(captured_rms / fed_rms, 1.0, 0.35) << "the level changed on the way";
}

TEST_F(PipeWireTest, UnrecordedAudioLingersUntilDrainedOrReloaded) {
    const std::string tone = read_file(speech.tone(440, 1.0, AudioFormat::RawS16, 0.5));

    // Nobody records: the second of tone waits in the FIFO...
    ASSERT_TRUE(audio.feed_bytes(tone));
    EXPECT_GT(peak(record_default(1)), 10000) << "leftover audio reaches the next recording";

    ASSERT_TRUE(audio.feed_bytes(tone));
    EXPECT_EQ(audio.drain_microphone(), tone.size());
    EXPECT_EQ(peak(record_default(1)), 0);

    ASSERT_TRUE(audio.feed_bytes(tone));
    const auto old_fifo = audio.microphone_fifo();
    audio.reload_microphone();
    EXPECT_NE(audio.microphone_fifo(), old_fifo);
    EXPECT_EQ(audio.default_source(), PipeWireStack::kMicrophone);
    EXPECT_EQ(peak(record_default(1)), 0);
}

TEST_F(PipeWireTest, PlaybackReachesTheNullSinkMonitor) {
    const auto raw = env.root() / "monitor.raw";
    PeerProcess recorder({"parecord",
                          "--device=" + std::string(PipeWireStack::kNullSink) + ".monitor", "--raw",
                          "--format=s16le", "--rate=16000", "--channels=1", raw.string()});
    ASSERT_TRUE(wait_until(
        [&] {
            auto r = audio.pactl({"list", "short", "source-outputs"});
            return r.ok() && !r.out.empty();
        },
        10s));
    auto play = run_command({"paplay", speech.tone(440, 0.5, AudioFormat::Wav, 0.5).string()}, 20s);
    ASSERT_TRUE(play.ok()) << play.describe();
    // The monitor lags behind the sink a little: wait for the tone to come out.
    EXPECT_TRUE(wait_until([&] { return peak(SpeechFixture::read_s16(raw)) > 5000; }, 10s, 50ms));
    recorder.stop();
    EXPECT_GT(peak(SpeechFixture::read_s16(raw)), 5000) << "the sink's monitor heard nothing";
}

TEST(PipeWireStack, NoProcessRemainsAfterTheStackEnds) {
    std::vector<pid_t> pids;
    {
        IsolatedEnv env;
        SessionBus bus(env);
        {
            PipeWireStack audio(bus);
            pids = audio.pids();
            EXPECT_EQ(pids.size(), 3u) << "pipewire, wireplumber, pipewire-pulse";
        }
        for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << "pid " << pid << " is left";
        for (pid_t pid : bus.pids()) pids.push_back(pid);
    }
    for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << "pid " << pid << " is left";
}

}  // namespace
}  // namespace orvel::test
