// Without any sound server: every audio operation reports a clear error or an
// empty answer; nothing crashes or hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "audio/playback.hpp"
#include "commands/audio_cmds.hpp"
#include "peers/captured_log.hpp"
#include "peers/isolated_env.hpp"
#include "peers/speech_fixture.hpp"
#include "runtime/runtime.hpp"

namespace orvel::audio {
namespace {

using namespace std::chrono_literals;

// Puts capture, the microphone test commands, cue playback and device listing in an isolated
// environment with no sound server, and checks that each comes back with an error, an empty result
// or a callback. The environment is a fixture member, so it is set up before each case and none
// depends on what another left behind. The runtime is shared and is shut down once, after the last
// case.
class NoServerTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { runtime::shutdown(); }
    test::IsolatedEnv env{"orvel-nosound"};
};

TEST_F(NoServerTest, CaptureFailsWithAClearError) {
    auto cap = AudioCapture::create(VADConfig{});
    ASSERT_TRUE(cap);
    auto r = cap->set_device("default");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No default input device available");
    // Starting after the failed set_device() gives the same message, not a vaguer one about a
    // missing device.
    auto s = cap->start_recording();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "No default input device available");
    EXPECT_FALSE(cap->is_recording());
    EXPECT_FALSE(cap->has_device());
    // Stopping when nothing was recorded counts as success with no samples, so callers need no
    // check beforehand.
    auto stop = cap->stop_recording_blocking();
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->samples.empty());
}

TEST_F(NoServerTest, MicrophoneTestStartNamesTheCause) {
    runtime::Mutex<AudioCapture> capture(std::move(*AudioCapture::create(VADConfig{})));
    commands::MicrophoneTestContext context;
    context.capture = &capture;
    context.configured_audio_device = []() -> runtime::Task<std::optional<std::string>> {
        // The text "null" stands for no choice: the error below is about the default device, not
        // about a device of that name.
        co_return std::optional<std::string>("null");
    };
    auto r = runtime::block_on(commands::test_microphone_start(context));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Failed to start: No default input device available");
    EXPECT_EQ(runtime::block_on(commands::test_microphone_level(capture)), 0.0f);
    // A stop after a failed start still succeeds, and it reports the usual rate of 16000 beside
    // the empty samples.
    auto stopped = runtime::block_on(commands::test_microphone_stop(context));
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->samples.empty());
    EXPECT_EQ(stopped->sample_rate, 16000u);
}

TEST_F(NoServerTest, CueWithoutOutputDeviceCallsBackAtOnce) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    const auto res = env.make_dir("res");
    std::filesystem::create_directories(res / "sounds");
    test::SpeechFixture speech;
    // A real, readable file is put under the cue's name, so the failure can come only from opening
    // the output.
    std::filesystem::copy_file(speech.tone(440, 0.3), res / "sounds" / "dictation-ended.wav");
    // Atomic because the callback may run on another thread than the one polling below.
    std::atomic<int> calls{0};
    // The call itself succeeds: the missing output shows in the log, and the callback still runs
    // so that a waiting caller can go on.
    ASSERT_TRUE(play_sound_with_callback(resource_folder_resolver(res), "dictation-ended",
                                         [&] { ++calls; }));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (calls.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    // The loop ends at the first call, so this pause gives a wrongly repeated one time to raise
    // the count to 2.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(
        log.count_starting_with("Failed to open default audio OutputStream for dictation-ended: "),
        1u);
}

TEST_F(NoServerTest, DeviceListingDoesNotHang) {
    // pactl and pw-dump fail fast; the ALSA list may still name devices.
    auto list = list_devices();
    // Success and failure are both accepted, as the ALSA list depends on the machine. Only the
    // form of the ids is fixed.
    if (list) {
        for (const auto& d : *list)
            EXPECT_TRUE(d.id == "default" || d.id.starts_with("device_")) << d.id;
    }
    (void)has_any_input_device();
}

}  // namespace
}  // namespace orvel::audio
