// The settings window's microphone test through the dispatcher, recording the
// PipeWire test microphone while a tone plays into it.
#include <thread>

#include "integration/commands/commands_fixture.hpp"
#include "peers/peer_process.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/session_bus.hpp"
#include "peers/speech_fixture.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;

class MicrophoneCommands : public CommandsTest {
protected:
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<PipeWireStack> pipewire;

    void SetUp() override {
        CommandsTest::SetUp();
        bus = std::make_unique<SessionBus>(env);
        pipewire = std::make_unique<PipeWireStack>(*bus);
    }
    void TearDown() override {
        (void)call("test_microphone_stop");
        state.reset();
        CommandsTest::TearDown();
    }
};

TEST_F(MicrophoneCommands, ReportTheLevelOfTheMicrophoneAndHandBackTheRecording) {
    start();
    SpeechFixture sounds;
    const auto tone = read_file(sounds.tone(440.0, 3.0, AudioFormat::RawS16, 0.3));
    pipewire->drain_microphone();

    auto started = call("test_microphone_start");
    ASSERT_TRUE(started.ok) << started.text;
    EXPECT_EQ(started.text, "null");
    auto feeding = pipewire->feed_async(tone, 30s);

    // The window polls the level while the test runs.
    double level = 0.0;
    ASSERT_TRUE(wait_until(
        [&] {
            auto r = call("test_microphone_level");
            if (!r.ok || !r.value().is_number()) return false;
            level = r.value().get<double>();
            return level > 0.01;
        },
        20s, 100ms))
        << "last level " << level;
    EXPECT_LE(level, 1.0);
    ASSERT_TRUE(feeding->wait());
    // The FIFO hands over its last buffered second or two in real time.
    std::this_thread::sleep_for(1500ms);

    auto stopped = call("test_microphone_stop");
    ASSERT_TRUE(stopped.ok) << stopped.text;
    // The keys in their fixed order.
    EXPECT_LT(stopped.text.find("\"level\""), stopped.text.find("\"samples\""));
    EXPECT_LT(stopped.text.find("\"samples\""), stopped.text.find("\"sample_rate\""));
    const auto result = stopped.value();
    EXPECT_EQ(result["sample_rate"], 16000);
    ASSERT_TRUE(result["samples"].is_array());
    EXPECT_GT(result["samples"].size(), 24000u) << "most of the tone";
    // 10 x RMS of a 0.3 sine (about 0.21) is capped at 1.
    EXPECT_GT(result["level"].get<double>(), 0.5);
    EXPECT_LE(result["level"].get<double>(), 1.0);

    // Nothing records now: the level is 0 and a second stop has nothing to give.
    auto idle = call("test_microphone_level");
    ASSERT_TRUE(idle.ok);
    EXPECT_EQ(idle.value().get<double>(), 0.0);
    auto again = call("test_microphone_stop");
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_TRUE(again.value()["samples"].empty());
    EXPECT_EQ(again.value()["level"].get<double>(), 0.0);
}

TEST_F(MicrophoneCommands, StartWithoutTheApplicationStateIsRefused) {
    // No state registered: the window gets a plain error, nothing records.
    auto started = call("test_microphone_start");
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.text, "Application state is not ready");
    auto level = call("test_microphone_level");
    ASSERT_TRUE(level.ok) << level.text;
    EXPECT_EQ(level.value().get<double>(), 0.0);
}

}  // namespace
}  // namespace orvel::test
