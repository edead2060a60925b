// Cue sounds played into the stack's null sink, heard back through its
// monitor source by a recorder that runs for the whole test.
#include "audio/playback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "peers/audio_stack.hpp"
#include "peers/captured_log.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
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
    // True once the first call has come; a second one is checked later, after
    // more time has passed.
    bool wait(std::chrono::milliseconds limit = 20s) {
        return test::wait_until([&] { return calls.load() > 0; }, limit, 5ms);
    }
};

// A recorder on the null sink's monitor that writes 16 kHz mono s16le to a
// file for as long as it lives, so the test can watch what the sink played
// without guessing when the sound will come.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::filesystem::path& dir)
        : file_(dir / "heard.raw"),
          log_(dir / "parec.log"),
          process_({"parec", "--device=testsink.monitor", "--raw", "--format=s16le", "--rate=16000",
                    "--channels=1", file_.string()},
                   logged_to(log_)) {}
    ~MonitorRecorder() { process_.stop(); }

    std::size_t bytes() const {
        std::error_code ec;
        const auto n = std::filesystem::file_size(file_, ec);
        return ec ? 0 : static_cast<std::size_t>(n);
    }
    // Samples louder than `level` recorded so far.
    std::size_t loud_samples(int level) const {
        const std::string raw = test::read_file(file_);
        std::size_t loud = 0;
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) |
                                                     (static_cast<std::uint8_t>(raw[i + 1]) << 8));
            if (std::abs(static_cast<int>(v)) > level) ++loud;
        }
        return loud;
    }
    std::string log_tail() const { return test::log_tail(log_); }

private:
    static test::SpawnOptions logged_to(const std::filesystem::path& log) {
        test::SpawnOptions options;
        options.log = log;
        return options;
    }
    std::filesystem::path file_;
    std::filesystem::path log_;
    test::PeerProcess process_;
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
    // 0.6 s of 880 Hz at half scale: about 9600 samples at 16 kHz, most of
    // them far above the level counted as loud below.
    install("dictation-ended", stack_->speech.tone(880, 0.6, test::AudioFormat::Wav, 0.5));
    MonitorRecorder heard(sounds_);
    // Let the recorder connect first (the monitor delivers silence while the
    // sink is idle); a slow start only costs time, the checks below decide.
    test::wait_until([&] { return heard.bytes() >= 3200; }, 10s, 20ms);

    Probe probe;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(play_sound_with_callback(resource_folder_resolver(sounds_), "dictation-ended",
                                         probe.make()));
    ASSERT_TRUE(probe.wait()) << "the cue never called back";
    // The callback came after the whole 0.6 s sound had been played.
    EXPECT_GE(std::chrono::nanoseconds(probe.at_ns.load()) - t0.time_since_epoch(), 500ms);

    // The tone reached the null sink: at least half of its samples are heard
    // loud on the monitor (a generous deadline for a machine under load).
    constexpr int kLoud = 6000;
    constexpr std::size_t kEnough = 4800;
    const bool played =
        test::wait_until([&] { return heard.loud_samples(kLoud) >= kEnough; }, 20s, 50ms);
    EXPECT_TRUE(played) << "loud samples heard: " << heard.loud_samples(kLoud) << " of "
                        << heard.bytes() / 2 << " recorded; parec: " << heard.log_tail();
    // Seconds after the first call, still exactly one.
    EXPECT_EQ(probe.calls.load(), 1);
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
    std::this_thread::sleep_for(300ms);  // a second call would show by now
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_EQ(log.count_starting_with("Failed to decode sound data for dictation-started"), 1u);
}

}  // namespace
}  // namespace orvel::audio
