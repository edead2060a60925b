// Capture through ALSA's default device from a real PipeWire stack whose
// virtual microphone is fed with espeak-ng speech.
#include "audio/capture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/alsa_layer.hpp"
#include "audio/filter.hpp"
#include "audio/voice_presence.hpp"
#include "peers/audio_stack.hpp"
#include "peers/captured_log.hpp"
#include "peers/peer_process.hpp"
#include "runtime/runtime.hpp"

namespace orvel::audio {
namespace {

using namespace std::chrono_literals;

class CaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack_ = new test::AudioStack(); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
        runtime::shutdown();
    }
    void SetUp() override {
        stack_->pipewire.drain_microphone();
        auto c = AudioCapture::create(VADConfig::for_preset(VADPreset::Balanced));
        ASSERT_TRUE(c);
        capture_.emplace(std::move(*c));
    }

    // Records for `length` while `bytes` feed the microphone. The feed starts
    // once the stream runs: an idle source may consume what waits in its FIFO.
    CapturedAudio record(const std::string& bytes, std::chrono::milliseconds length) {
        EXPECT_TRUE(capture_->start_recording());
        auto feed = stack_->pipewire.feed_async(bytes, 10s);
        std::this_thread::sleep_for(length);
        auto out = capture_->stop_recording_blocking();
        EXPECT_TRUE(out) << (out ? "" : out.error().message());
        feed.reset();
        stack_->pipewire.drain_microphone();
        return out ? std::move(*out) : CapturedAudio{};
    }

    static test::AudioStack* stack_;
    std::optional<AudioCapture> capture_;
};
test::AudioStack* CaptureTest::stack_ = nullptr;

TEST_F(CaptureTest, TwoSecondsOfSpeechGiveAbout32000SamplesAt16k) {
    ASSERT_TRUE(capture_->set_device("default"));
    ASSERT_TRUE(capture_->stream_config());
    const auto cfg = *capture_->stream_config();
    EXPECT_EQ(cfg.sample_rate, 48000u);
    EXPECT_EQ(cfg.channels, 2u);
    EXPECT_EQ(cfg.format, alsa::SampleFormat::F32);

    const auto speech =
        stack_->speech_bytes("testing one two three, this is the microphone speaking", 0.0, 1.0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture_->start_recording());
    auto feed = stack_->pipewire.feed_async(speech, 10s);
    EXPECT_TRUE(capture_->is_recording());
    EXPECT_EQ(capture_->recording_use(), CaptureUse::Dictation);

    // Frames arrive and the peak moves while recording.
    const auto frames = capture_->frames_captured();
    const auto peak = capture_->peak_level();
    std::uint64_t seen_frames = 0;
    float seen_level = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 2s) {
        std::this_thread::sleep_for(100ms);
        EXPECT_GE(frames->load(), seen_frames);
        seen_frames = frames->load();
        seen_level = std::max(seen_level, capture_->get_current_recording_level());
    }
    EXPECT_GT(seen_frames, 48000u);  // a second and more at 48 kHz
    EXPECT_GT(peak->load(), 0.05f);
    EXPECT_GT(seen_level, 0.05f);

    auto out = capture_->stop_recording_blocking();
    const auto recorded_for = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_FALSE(capture_->is_recording());
    EXPECT_EQ(capture_->get_current_recording_level(), 0.0f);
    EXPECT_EQ(out->sample_rate, 16000u);
    // 2 s at 16 kHz, give or take the stream's start and the drain. A busy
    // machine may wake this thread late: the upper bound follows the time
    // that really passed.
    const double seconds = std::chrono::duration<double>(recorded_for).count();
    EXPECT_GT(out->samples.size(), 28000u);
    EXPECT_LT(static_cast<double>(out->samples.size()), 16000.0 * (seconds + 0.2));
    // Stereo 48 kHz frames, averaged and converted: a third as many samples.
    EXPECT_NEAR(static_cast<double>(out->samples.size()), frames->load() / 3.0, 400.0);
    EXPECT_GT(test::rms(out->samples), 0.01);
    auto voiced = voiced_ms(out->samples, 16000);
    ASSERT_TRUE(voiced);
    EXPECT_GT(*voiced, 300u);
    EXPECT_FALSE(capture_->stream_error()->load());

    // After the stop the counters stay; nothing more is appended.
    const auto after = frames->load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(frames->load(), after);
    feed.reset();

    // A stop without a recording returns the last recording again.
    auto again = capture_->stop_recording_blocking();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->samples.size(), out->samples.size());
}

// The work done while recording is the work the stop used to do: the stop
// without a recording converts the kept device samples again the old way,
// and the gate's measures and chain on that give the same numbers.
TEST_F(CaptureTest, LiveConversionEqualsTheWholeRecordingConversion) {
    config::AudioFilterConfig filter;
    const auto speech = stack_->speech_bytes("one two three, live conversion test", 0.1, 0.3);
    ASSERT_TRUE(capture_->start_recording(CaptureUse::Dictation, filter));
    auto feed = stack_->pipewire.feed_async(speech, 10s);
    ASSERT_TRUE(
        test::wait_until([&] { return capture_->frames_captured()->load() > 48000u * 2; }, 30s));
    auto live = capture_->stop_recording_blocking();
    feed.reset();
    ASSERT_TRUE(live) << live.error().message();
    ASSERT_TRUE(live->prepared);
    auto again = capture_->stop_recording_blocking();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_FALSE(again->prepared);
    ASSERT_EQ(live->samples.size(), again->samples.size());
    EXPECT_TRUE(live->samples == again->samples);
    const auto& p = *live->prepared;
    EXPECT_TRUE(p.fits(again->samples.size(), 16000, filter));
    EXPECT_EQ(p.voiced_ms, voiced_ms(again->samples, 16000));
    EXPECT_GT(p.voiced_ms.value_or(0), 200u);
    std::vector<float> filtered = again->samples;
    apply_filter_chain(filtered, filter, 16000);
    EXPECT_TRUE(*p.filtered == filtered);
}

TEST_F(CaptureTest, SecondStartKeepsTheBufferAndTheStream) {
    ASSERT_TRUE(capture_->start_recording());  // opens "default" on its own
    EXPECT_TRUE(capture_->has_device());
    auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(440, 1.5), 10s);
    ASSERT_TRUE(test::wait_until([&] { return capture_->frames_captured()->load() > 4800u; }, 20s));
    const auto before = capture_->frames_captured()->load();
    ASSERT_TRUE(capture_->start_recording());
    EXPECT_GE(capture_->frames_captured()->load(), before);
    std::this_thread::sleep_for(300ms);
    auto out = capture_->stop_recording_blocking();
    ASSERT_TRUE(out);
    // Nothing was cleared: the recording holds what came before the second
    // start (48 kHz frames, a third as many samples at 16 kHz) and more.
    EXPECT_GT(out->samples.size(), before / 3 + 100);
}

TEST_F(CaptureTest, ChosenSourceIsRecordedAndRunningStreamStaysPut) {
    auto other = stack_->load_pipe_source("othermic");
    {
        // othermic gets a loud tone, the default microphone only silence.
        ASSERT_TRUE(capture_->set_device("othermic"));
        ASSERT_TRUE(capture_->start_recording());
        test::FifoWriter tone(other.fifo, stack_->tone_bytes(300, 3.0, 0.6));
        std::this_thread::sleep_for(500ms);
        // Choosing another source while recording changes nothing now.
        ASSERT_TRUE(capture_->set_device("default"));
        std::this_thread::sleep_for(300ms);
        auto out = capture_->stop_recording_blocking();
        ASSERT_TRUE(out);
        EXPECT_GT(test::rms(out->samples), 0.2);
    }
    // The next start uses the default microphone: silence.
    auto out = record(std::string(16000 * 2, '\0'), 600ms);
    EXPECT_LT(test::rms(out.samples), 0.05);
    stack_->unload(other.module);
}

TEST_F(CaptureTest, FallbackOnlyWhenTheChosenSourceIsGone) {
    auto& log = test::CapturedLog::instance();
    auto other = stack_->load_pipe_source("spare");
    ASSERT_TRUE(capture_->set_device("spare"));
    // Still listed, or nothing particular chosen: no change.
    for (std::optional<std::string> id :
         {std::optional<std::string>("spare"), std::optional<std::string>("default"),
          std::optional<std::string>(), std::optional<std::string>("null"),
          std::optional<std::string>("device_0")}) {
        EXPECT_FALSE(capture_->try_fallback_if_disconnected(id)) << id.value_or("<none>");
    }
    EXPECT_EQ(current_capture_node(), "spare");
    // A failed listing cannot show the source present: capture goes to the
    // default source.
    EXPECT_TRUE(capture_->try_fallback_if_disconnected("spare", fail("pactl timed out")));
    EXPECT_EQ(current_capture_node(), std::nullopt);
    ASSERT_TRUE(capture_->set_device("spare"));
    EXPECT_EQ(current_capture_node(), "spare");

    stack_->unload(other.module);
    log.clear();
    EXPECT_TRUE(capture_->try_fallback_if_disconnected("spare"));
    EXPECT_EQ(current_capture_node(), std::nullopt);
    EXPECT_EQ(log.count_starting_with("Audio device spare disconnected, fell back to default"), 1u);
    // Capture now records the default microphone.
    auto out = record(stack_->tone_bytes(500, 1.0, 0.5), 700ms);
    EXPECT_GT(test::rms(out.samples), 0.1);
}

TEST_F(CaptureTest, MicrophoneTestOwnsItsRecordingAndDictationTakesOver) {
    ASSERT_TRUE(capture_->start_recording(CaptureUse::MicrophoneTest));
    auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(400, 2.0, 0.5), 10s);
    EXPECT_EQ(capture_->recording_use(), CaptureUse::MicrophoneTest);
    // Half a second of the test's audio (48 kHz frames) is in its buffer.
    ASSERT_TRUE(
        test::wait_until([&] { return capture_->frames_captured()->load() > 24000u; }, 20s));
    // A dictation starting now gets a fresh buffer on the same stream.
    const auto took_over = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture_->start_recording(CaptureUse::Dictation));
    EXPECT_EQ(capture_->recording_use(), CaptureUse::Dictation);
    EXPECT_LT(capture_->frames_captured()->load(), 24000u);
    std::this_thread::sleep_for(300ms);
    auto out = capture_->stop_recording_blocking();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - took_over).count();
    ASSERT_TRUE(out);
    // Only what came after the takeover: the test's half second would show.
    EXPECT_LT(static_cast<double>(out->samples.size()), 16000.0 * (seconds + 0.2));
    EXPECT_GT(out->samples.size(), 1000u);
}

TEST_F(CaptureTest, CoroutineStopMatchesTheRecording) {
    ASSERT_TRUE(capture_->start_recording());
    auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(250, 1.0, 0.4), 10s);
    std::this_thread::sleep_for(700ms);
    auto fut = boost::asio::co_spawn(runtime::io(), capture_->stop_and_get_test_result(),
                                     boost::asio::use_future);
    auto out = fut.get();
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->sample_rate, 16000u);
    EXPECT_GT(out->samples.size(), 4000u);
}

// From the first to the last sample louder than `threshold`, in samples.
std::size_t loud_span(const std::vector<float>& s, float threshold) {
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) < threshold) continue;
        first = std::min(first, i);
        last = i;
    }
    return first < s.size() ? last + 1 - first : 0;
}

// Whether the sound server has taken everything fed into the microphone.
bool microphone_taken(const std::filesystem::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int waiting = -1;
    const bool empty = ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
    ::close(fd);
    return empty;
}

TEST_F(CaptureTest, DictationStartReturnsWithAudioFlowingSoTheFirstSoundIsKept) {
    ASSERT_TRUE(capture_->set_device("default"));
    // A new stream reaches the source a moment after it is started; sound
    // made as soon as the start returned must be in the recording whole.
    ASSERT_TRUE(capture_->start_recording());
    EXPECT_GT(capture_->frames_captured()->load(), 0u);
    auto tone = stack_->tone_bytes(500, 0.3, 0.5);
    tone += std::string(16000 * 2 / 2, '\0');  // half a second of silence after it
    auto feed = stack_->pipewire.feed_async(tone, 10s);
    ASSERT_TRUE(feed->wait());
    EXPECT_TRUE(test::wait_until(
        [&] { return microphone_taken(stack_->pipewire.microphone_fifo()); }, 30s, 5ms));
    auto out = capture_->stop_recording_blocking();
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_NEAR(static_cast<double>(loud_span(out->samples, 0.25f)), 4800.0, 80.0);
    EXPECT_EQ(capture_->frames_lost(), 0u);
}

TEST_F(CaptureTest, StopKeepsTheAudioCapturedBeforeIt) {
    ASSERT_TRUE(capture_->set_device("default"));
    ASSERT_TRUE(capture_->start_recording());
    // The tone runs to the very end of what the microphone gets, and the
    // stop comes as soon as the sound server has taken all of it: what the
    // device holds then and the server's last cycle belong to the recording.
    auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(500, 0.6, 0.5), 10s);
    ASSERT_TRUE(feed->wait());
    ASSERT_TRUE(test::wait_until(
        [&] { return microphone_taken(stack_->pipewire.microphone_fifo()); }, 30s, 1ms));
    auto out = capture_->stop_recording_blocking();
    ASSERT_TRUE(out) << out.error().message();
    // 9600 samples at 16 kHz, less what a busy machine still holds on its
    // way when the microphone's FIFO empties: at most one capture period
    // (40 ms, 640 here), and 5 ms for the resampler's edges. (Before, the
    // stop dropped every read in progress: up to four periods.)
    EXPECT_GE(loud_span(out->samples, 0.25f), 9600u - 640u - 80u);
    EXPECT_LE(loud_span(out->samples, 0.25f), 9600u + 80u);
}

TEST_F(CaptureTest, AudioArrivesOnceASoundServerCycle) {
    ASSERT_TRUE(capture_->set_device("default"));
    ASSERT_TRUE(capture_->start_recording());
    const std::uint32_t rate = capture_->stream_config()->sample_rate;
    // What each hand-over brought, seen from the recording's frame count. A
    // stop waits for the next one, so it must come every cycle (1024 frames
    // at 48 kHz), not once several periods have filled.
    std::vector<std::uint64_t> pieces;
    std::uint64_t seen = capture_->frames_captured()->load();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pieces.size() < 30 && std::chrono::steady_clock::now() < deadline) {
        const std::uint64_t now = capture_->frames_captured()->load();
        if (now != seen) pieces.push_back(now - std::exchange(seen, now));
        std::this_thread::sleep_for(200us);
    }
    ASSERT_TRUE(capture_->stop_recording_blocking());
    ASSERT_GE(pieces.size(), 30u);
    std::sort(pieces.begin(), pieces.end());
    EXPECT_LE(pieces[pieces.size() / 2], rate / 40) << "frames per hand-over at " << rate << " Hz";
}

// The kernel's id of this process's thread with the given name, 0 when none.
pid_t thread_named(const std::string& name) {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return 0;
    pid_t found = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found = std::stoi(e->d_name);
    }
    ::closedir(dir);
    return found;
}

// Whether this process may make a thread real-time without asking.
bool realtime_granted() {
    rlimit rt{};
    if (::getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur > 0) return true;
    bool granted = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        granted = ::sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    }).join();
    return granted;
}

TEST_F(CaptureTest, CaptureThreadRunsRealtimeWhereTheSystemGrantsIt) {
    ASSERT_TRUE(capture_->set_device("default"));
    // A dictation's start returns once the capture thread delivers audio.
    ASSERT_TRUE(capture_->start_recording());
    const pid_t tid = thread_named("orvel-capture");
    ASSERT_NE(tid, 0);
    const int policy = ::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    ASSERT_EQ(::sched_getparam(tid, &param), 0);
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    auto out = capture_->stop_recording_blocking();
    ASSERT_TRUE(out) << out.error().message();
    if (realtime_granted()) {
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_GT(param.sched_priority, 0);
        // Below the sound server's own threads.
        EXPECT_LT(param.sched_priority, 80);
    } else {
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_LE(nice, 0);
    }
}

// Minor page faults so far of every real-time thread of this process but
// the capture thread, by thread id.
std::map<pid_t, long> realtime_thread_faults() {
    std::map<pid_t, long> out;
    const pid_t capture = thread_named("orvel-capture");
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const pid_t tid = std::stoi(e->d_name);
        const int policy = ::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
        if (policy != SCHED_FIFO && policy != SCHED_RR) continue;
        if (tid == capture) continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        // After the name in parentheses: state, then minflt is the 8th field.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 8 && fields >> field; ++i) {
        }
        out[tid] = std::atol(field.c_str());
    }
    ::closedir(dir);
    return out;
}

// The sound server's data thread in this process is what writes the device
// ring while audio flows. A first write to a page of it is a page fault, and
// on a machine short of free memory such a fault can stall the thread long
// enough to miss server cycles: every page is there before the start.
TEST_F(CaptureTest, TheSoundServersThreadTakesNoPageFaultsWhileItFillsTheRing) {
    if (!realtime_granted()) GTEST_SKIP() << "no real-time thread of the sound server here";
    ASSERT_TRUE(capture_->set_device("default"));
    const auto cfg = *capture_->stream_config();
    ASSERT_TRUE(capture_->start_recording());
    const auto before = realtime_thread_faults();
    ASSERT_FALSE(before.empty()) << "the sound server's data thread is not real-time";
    // A little more than the two-second ring: every page of it written once.
    const std::uint64_t wanted = cfg.sample_rate * 5 / 2;
    EXPECT_TRUE(
        test::wait_until([&] { return capture_->frames_captured()->load() >= wanted; }, 30s, 20ms));
    const auto after = realtime_thread_faults();
    auto out = capture_->stop_recording_blocking();
    ASSERT_TRUE(out) << out.error().message();
    long faults = 0;
    for (const auto& [tid, count] : after) {
        const auto it = before.find(tid);
        if (it != before.end()) faults += count - it->second;
    }
    // The ring is 2 s of 48 kHz stereo floats, 188 pages; the thread's own
    // buffers account for a few faults.
    EXPECT_LT(faults, 40) << faults << " page faults while the ring filled";
}

// Keeps threads of this process off the processor for a while, the way a
// machine whose every core is busy keeps a capture thread of normal priority
// waiting: the threads are pinned to one core, where a real-time spinner of
// higher priority runs for the whole hold.
class ThreadHold {
public:
    // `priority`: the spinner's real-time priority, above the held threads'.
    ThreadHold(std::vector<pid_t> tids, std::chrono::milliseconds length, int priority = 50)
        : tids_(std::move(tids)) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (tids_.empty() || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        for (int c = CPU_SETSIZE - 1; c >= 0; --c) {
            if (CPU_ISSET(c, &allowed)) {
                cpu_ = c;
                break;
            }
        }
        if (cpu_ < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        for (const pid_t tid : tids_) {
            cpu_set_t before;
            if (::sched_getaffinity(tid, sizeof before, &before) != 0 ||
                ::sched_setaffinity(tid, sizeof one, &one) != 0)
                return;
            before_.push_back(before);
        }
        pinned_ = true;
        spinner_ = std::thread([this, one, length, priority] {
            sched_param param{};
            param.sched_priority = priority;
            if (::sched_setaffinity(0, sizeof one, &one) != 0 ||
                ::sched_setscheduler(0, SCHED_FIFO, &param) != 0) {
                failed_.store(true);
                return;
            }
            began_ns_.store(steady_ns());
            const auto until = std::chrono::steady_clock::now() + length;
            while (std::chrono::steady_clock::now() < until) {
            }
            ended_.store(true);
        });
    }
    ~ThreadHold() {
        if (spinner_.joinable()) spinner_.join();
        for (std::size_t i = 0; i < before_.size(); ++i)
            ::sched_setaffinity(tids_[i], sizeof before_[i], &before_[i]);
    }
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;

    // Waits until the spinner holds the core; false when it cannot.
    bool wait_holding() const {
        if (!pinned_) return false;
        test::wait_until([&] { return began_ns_.load() != 0 || failed_.load(); }, 10s, 1ms);
        return began_ns_.load() != 0;
    }
    std::int64_t began_ns() const { return began_ns_.load(); }
    bool ended() const { return ended_.load(); }

    static std::int64_t steady_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    std::vector<pid_t> tids_;
    std::vector<cpu_set_t> before_;
    int cpu_ = -1;
    bool pinned_ = false;
    std::thread spinner_;
    std::atomic<std::int64_t> began_ns_{0};
    std::atomic<bool> failed_{false}, ended_{false};
};

// Everything the device captured before the stop belongs to the recording,
// also when the capture thread is late then: held back 400 ms with the stop
// coming while it is held, and back either within the stop's usual wait or
// only after it.
TEST_F(CaptureTest, StopKeepsWhatTheDeviceCapturedWhileTheCaptureThreadWasLate) {
    if (!realtime_granted()) GTEST_SKIP() << "no real-time thread to hold the capture thread with";
    struct Case {
        const char* name;
        std::chrono::milliseconds hold, stop_after;
    };
    for (const Case c : {Case{"back within the stop's wait", 400ms, 300ms},
                         Case{"back only after the stop's wait", 400ms, 100ms}}) {
        SCOPED_TRACE(c.name);
        // The stop must come while the thread is held: on a busy machine the
        // test itself can wake too late for that, and the take is tried again.
        bool inside_the_hold = false;
        for (int attempt = 0; attempt < 5 && !inside_the_hold; ++attempt) {
            ASSERT_TRUE(capture_->set_device("default"));
            ASSERT_TRUE(capture_->start_recording());
            const std::uint32_t rate = capture_->stream_config()->sample_rate;
            const auto frames = capture_->frames_captured();
            ASSERT_TRUE(test::wait_until([&] { return frames->load() >= rate / 2; }, 30s, 1ms));
            const pid_t tid = thread_named("orvel-capture");
            ASSERT_NE(tid, 0);
            std::uint64_t before_hold = 0, at_stop = 0;
            std::int64_t held_ns = 0;
            {
                ThreadHold hold({tid}, c.hold);
                ASSERT_TRUE(hold.wait_holding()) << "the capture thread could not be held";
                before_hold = frames->load();
                // The stop comes while the thread is held, at a chosen moment.
                test::wait_until(
                    [&] {
                        return ThreadHold::steady_ns() - hold.began_ns() >=
                               c.stop_after.count() * 1'000'000;
                    },
                    10s, 1ms);
                held_ns = ThreadHold::steady_ns() - hold.began_ns();
                at_stop = frames->load();
                inside_the_hold = !hold.ended();
                auto out = capture_->stop_recording_blocking();
                ASSERT_TRUE(out) << out.error().message();
                if (!inside_the_hold) continue;
                // What the device captured from the hold's start to the stop, less
                // one sound-server cycle on its way, and what came before it.
                const auto captured_by_stop =
                    before_hold + static_cast<std::uint64_t>(held_ns) * rate / 1'000'000'000u;
                const std::uint64_t cycle = rate / 40;
                EXPECT_GE(frames->load() + cycle, captured_by_stop)
                    << "held " << held_ns / 1'000'000 << " ms, " << frames->load() - before_hold
                    << " frames kept since the hold began";
                EXPECT_GE(out->samples.size() * rate / 16000 + cycle, captured_by_stop);
                EXPECT_EQ(capture_->frames_lost(), 0u);
            }
            if (inside_the_hold) {
                EXPECT_EQ(at_stop, before_hold) << "the capture thread was not held";
            }
        }
        EXPECT_TRUE(inside_the_hold) << "the stop never came inside the hold";
    }
}

}  // namespace
}  // namespace orvel::audio

namespace orvel::audio {
namespace {

// Cycles the sound server never delivers leave no trace in the device's
// buffer: they are lost before any reader sees them. Held off the processor
// for a fifth of a second, the sound server's own thread in this process
// misses its cycles, and the capture says how much shorter the recording is
// than the time it took.
TEST_F(CaptureTest, CyclesTheSoundServerDroppedAreLoggedWithTheirLength) {
    if (!realtime_granted()) GTEST_SKIP() << "no real-time thread to hold the sound server's with";
    auto& log = test::CapturedLog::instance();
    ASSERT_TRUE(capture_->set_device("default"));
    ASSERT_TRUE(capture_->start_recording());
    const std::uint32_t rate = capture_->stream_config()->sample_rate;
    const auto frames = capture_->frames_captured();
    ASSERT_TRUE(test::wait_until([&] { return frames->load() >= rate / 2; }, 30s, 1ms));
    std::vector<pid_t> server_threads;
    for (const auto& [tid, faults] : realtime_thread_faults()) server_threads.push_back(tid);
    ASSERT_FALSE(server_threads.empty()) << "the sound server's data thread is not real-time";
    log.clear();
    const auto began = std::chrono::steady_clock::now();
    const std::uint64_t before = frames->load();
    {
        ThreadHold hold(server_threads, 200ms, 95);
        ASSERT_TRUE(hold.wait_holding());
    }
    // Long enough after the hold for the capture to tell the loss apart.
    ASSERT_TRUE(test::wait_until([&] { return frames->load() >= before + rate; }, 30s, 1ms));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto out = capture_->stop_recording_blocking();
    ASSERT_TRUE(out) << out.error().message();
    // "The sound server delivered 170 ms less audio than the time that passed
    // (8192 frames at 48000 Hz): ...": most of the hold, less what the
    // server's queue kept for the thread, in whole cycles.
    constexpr std::string_view kLine = "The sound server delivered ";
    const auto lines = log.starting_with(std::string(kLine));
    ASSERT_FALSE(lines.empty());
    double ms = 0.0;
    for (const auto& line : lines) ms += std::stod(line.message.substr(kLine.size()));
    EXPECT_GE(ms, 100.0);
    EXPECT_LE(ms, 230.0);
    const double short_by = static_cast<double>(capture_->frames_short());
    EXPECT_NEAR(short_by * 1000.0 / rate, ms, 2.0 * static_cast<double>(lines.size()));
    // What was recorded and what was lost make up the time that passed.
    const double recorded = static_cast<double>(frames->load() - before);
    EXPECT_NEAR((recorded + short_by) / rate, elapsed, 0.06);
    EXPECT_EQ(capture_->frames_lost(), 0u);
    EXPECT_EQ(log.count_starting_with("This recording is "), 1u);
}

}  // namespace
}  // namespace orvel::audio
