// Cue sounds played into the stack's null sink, heard back through its
// monitor source with the program's own capture.
#include "audio/playback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio_stack.hpp"
#include "peers/captured_log.hpp"
#include "peers/peer_process.hpp"
#include "runtime/runtime.hpp"

namespace orvel::audio {
namespace {

using namespace std::chrono_literals;

struct Probe {
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> at_ns{0};
    SoundCallback make() {
        return [this] {
            at_ns = std::chrono::steady_clock::now().time_since_epoch().count();
            calls.fetch_add(1);
        };
    }
    bool wait(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (calls.load() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);  // a second call would show now
        return calls.load() == 1;
    }
};

class CueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack_ = new test::AudioStack(); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
        runtime::shutdown();
    }
    void SetUp() override {
        sounds_ = stack_->env.make_dir(fmt::format("res-{}", counter_++));
        std::filesystem::create_directories(sounds_ / "sounds");
    }
    void install(const std::string& name, const std::filesystem::path& wav) {
        std::filesystem::copy_file(wav, sounds_ / "sounds" / fmt::format("{}.wav", name));
    }
    static test::AudioStack* stack_;
    static int counter_;
    std::filesystem::path sounds_;
};
test::AudioStack* CueTest::stack_ = nullptr;
int CueTest::counter_ = 0;

TEST_F(CueTest, CuePlaysIntoTheNullSinkAndCallsBackOnceAfterIt) {
    install("dictation-ended", stack_->speech.tone(880, 0.6, test::AudioFormat::Wav, 0.5));
    // A real recorder on the null sink's monitor hears what the cue plays.
    test::CommandResult heard;
    std::thread recorder([&] {
        heard = test::run_command({"parec", "--device=testsink.monitor", "--raw", "--format=s16le",
                                   "--rate=16000", "--channels=1"},
                                  2500ms);
    });
    std::this_thread::sleep_for(400ms);

    Probe probe;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(play_sound_with_callback(resource_folder_resolver(sounds_), "dictation-ended",
                                         probe.make()));
    ASSERT_TRUE(probe.wait());
    // The callback came after the whole 0.6 s sound had been played.
    EXPECT_GE(std::chrono::nanoseconds(probe.at_ns.load()) - t0.time_since_epoch(), 500ms);
    recorder.join();
    std::int64_t peak = 0;
    for (std::size_t i = 0; i + 1 < heard.out.size(); i += 2) {
        const auto v =
            static_cast<std::int16_t>(static_cast<std::uint8_t>(heard.out[i]) |
                                      (static_cast<std::uint8_t>(heard.out[i + 1]) << 8));
        peak = std::max<std::int64_t>(peak, std::abs(static_cast<int>(v)));
    }
    EXPECT_GT(heard.out.size(), 16000u) << "parec recorded nothing: " << heard.err;
    EXPECT_GT(peak, 8000) << "the tone reached the null sink";
}

TEST_F(CueTest, DataThatIsNotAudioIsLoggedAndCallsBackOnce) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    test::write_file(sounds_ / "sounds" / "dictation-started.wav",
                     "this is not a sound file at all");
    Probe probe;
    ASSERT_TRUE(play_sound_with_callback(resource_folder_resolver(sounds_), "dictation-started",
                                         probe.make()));
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(log.count_starting_with("Failed to decode sound data for dictation-started"), 1u);
}

}  // namespace
}  // namespace orvel::audio
