// The microphone list and the microphone test commands against a real
// PipeWire stack, sharing one capture object with dictation as the
// application state does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "commands/audio_cmds.hpp"
#include "commands/command_rows.hpp"
#include "ipc/dispatcher.hpp"
#include "peers/audio_stack.hpp"
#include "peers/captured_log.hpp"
#include "peers/peer_process.hpp"

namespace orvel::commands {
namespace {

using namespace std::chrono_literals;
using audio::AudioCapture;
using audio::CaptureUse;

// Drives the microphone test commands (start, stop, level) and the device list command, and checks
// how a test and a dictation share one capture object. The audio stack lives for the whole suite,
// while the capture object and its mutex are rebuilt for each case. The start and stop commands
// reach the capture, the chosen device and the filter settings through context_; with_capture()
// goes round the commands to play the dictation's part or to inspect the state. Tones are fed into
// the virtual microphone in the background, and it is drained between cases so that sound from one
// does not reach the next.
class MicTestCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack_ = new test::AudioStack(); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
        // The commands run on the shared runtime, which is ended once, after the last case,
        // because later cases still need it.
        runtime::shutdown();
    }
    void SetUp() override {
        stack_->pipewire.drain_microphone();
        capture_ = std::make_unique<runtime::Mutex<AudioCapture>>(
            std::move(*AudioCapture::create(audio::VADConfig{})));
        // A plain pointer: context_ does not own the capture, so it may be used only while
        // capture_ holds this object.
        context_.capture = capture_.get();
        // The callbacks read configured_ and filter_ when they are called, not now, so a case may
        // change either after SetUp and before start().
        context_.configured_audio_device = [this]() -> runtime::Task<std::optional<std::string>> {
            co_return configured_;
        };
        context_.effective_audio_filter = [this](std::optional<focus::ForegroundPair>)
            -> runtime::Task<config::AudioFilterConfig> { co_return filter_; };
    }
    void TearDown() override {
        // Whatever a case left recording ends before the next one starts.
        runtime::block_on([](runtime::Mutex<AudioCapture>& c) -> runtime::Task<void> {
            // The lock is awaited rather than taken directly, so this has to run inside a
            // coroutine, and block_on makes TearDown wait for it.
            auto guard = co_await c.lock();
            (void)guard->stop_recording_blocking();
        }(*capture_));
        stack_->pipewire.drain_microphone();
    }

    Result<void> start() { return runtime::block_on(test_microphone_start(context_)); }
    Result<MicrophoneTestResult> stop() {
        return runtime::block_on(test_microphone_stop(context_));
    }
    float level() { return runtime::block_on(test_microphone_level(*capture_)); }
    // Runs a step on the capture object under its lock.
    template <class F>
    auto with_capture(F f) {
        // The lambda captures nothing and gets the step as a parameter, so the step lives in the
        // coroutine's own frame for as long as it runs.
        return runtime::block_on(
            [](runtime::Mutex<AudioCapture>& c,
               F fn) -> runtime::Task<decltype(fn(std::declval<AudioCapture&>()))> {
                auto guard = co_await c.lock();
                // The guard is released when the coroutine ends, so a step should return a value,
                // not a reference into the capture.
                co_return fn(*guard);
            }(*capture_, std::move(f)));
    }

    static test::AudioStack* stack_;
    std::unique_ptr<runtime::Mutex<AudioCapture>> capture_;
    MicrophoneTestContext context_;
    std::optional<std::string> configured_;
    config::AudioFilterConfig filter_;
};
test::AudioStack* MicTestCommands::stack_ = nullptr;

float peak(const std::vector<float>& s) {
    // Starting from zero makes an empty recording give 0. Magnitudes are compared, so {-0.5, 0.2}
    // gives 0.5.
    float p = 0.0f;
    for (float x : s) p = std::max(p, std::fabs(x));
    return p;
}

TEST_F(MicTestCommands, TestRecordsTheDefaultMicrophoneAt16kThroughTheFilters) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    configured_ = std::nullopt;  // nothing chosen: the default source
    auto started = start();
    ASSERT_TRUE(started) << started.error().message();
    // Fed once the stream runs: an idle source may consume what waits in its FIFO.
    auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(300, 2.0, 0.1), 10s);
    EXPECT_EQ(audio::current_capture_node(), std::nullopt);
    // The live level follows the tone once it arrives.
    EXPECT_TRUE(test::wait_until([&] { return level() > 0.1f; }, 20s, 50ms));
    // More sound is gathered after the level first rises, since the size check below needs over
    // half a second: 8000 samples at 16000 per second.
    std::this_thread::sleep_for(600ms);
    auto r = stop();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->sample_rate, 16000u);
    EXPECT_GT(r->samples.size(), 8000u);
    // The chain normalises the peak to -6 dBFS.
    EXPECT_NEAR(peak(r->samples), 0.501f, 0.01f);
    EXPECT_GT(r->level, 0.0f);
    EXPECT_LE(r->level, 1.0f);
    // The live level drops to zero with the stop and does not hold its last value.
    EXPECT_EQ(level(), 0.0f);
    EXPECT_EQ(log.count_starting_with("Test recording started"), 1u);
    // The two prefixes part at the colon and the comma, so neither count takes in the other's
    // line.
    EXPECT_EQ(log.count_starting_with("Test stopped: "), 1u);
    EXPECT_EQ(log.count_starting_with("Test stopped, level: "), 1u);

    const auto j = to_json(*r);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.begin().key(), "level");
    EXPECT_EQ(j["sample_rate"], 16000);
    EXPECT_EQ(j["samples"].size(), r->samples.size());
}

TEST_F(MicTestCommands, WithoutFiltersTheLevelIsTenTimesTheRmsCapped) {
    struct Case {
        const char* name;
        double amplitude;
    };
    // Set before start(), and it holds for both tones because filter_ belongs to the fixture.
    filter_.enabled = false;
    for (const auto& c : {Case{"quiet", 0.02}, Case{"loud", 0.5}}) {
        ASSERT_TRUE(start()) << c.name;
        // Long enough to outlast the recording however late this thread wakes.
        auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(440, 4.0, c.amplitude), 10s);
        // Only the loud tone can be awaited by level; the quiet one, with its amplitude of 0.02,
        // is just given time.
        if (c.amplitude > 0.1) {
            ASSERT_TRUE(test::wait_until([&] { return level() > 0.5f; }, 20s)) << c.name;
        }
        std::this_thread::sleep_for(800ms);
        auto r = stop();
        ASSERT_TRUE(r) << c.name;
        ASSERT_FALSE(r->samples.empty()) << c.name;
        // A steady sine has an RMS of its amplitude divided by 1.414. The quiet tone gives about
        // 0.014, so a level near 0.14; the loud one gives about 0.35, so 3.5, which the cap turns
        // into 1. Silence at the edges lowers these a little, hence the RMS of the actual samples.
        const double expected = std::min(10.0 * test::rms(r->samples), 1.0);
        EXPECT_NEAR(r->level, expected, 1e-4) << c.name;
        if (c.amplitude > 0.1) {
            // Exact equality holds because the cap yields 1 itself, not a rounded product.
            EXPECT_EQ(r->level, 1.0f) << c.name;
            // Unfiltered: the tone keeps its own peak instead of the
            // normaliser's -6 dBFS.
            EXPECT_NEAR(peak(r->samples), c.amplitude, 0.1) << c.name;
        }
        // The four-second tone outlasts the recording, so the feeder is let go first and the pipe
        // emptied after it; the other way round it could fill again.
        feed.reset();
        stack_->pipewire.drain_microphone();
    }
}

TEST_F(MicTestCommands, AnOpenDeviceIsKeptWhateverTheSettingSays) {
    // The device is opened before the setting changes, so start() finds one in place and has no
    // reason to look up the name, which no source here bears.
    ASSERT_TRUE(with_capture([](AudioCapture& c) { return c.set_device("default"); }));
    configured_ = "some-other-microphone";
    ASSERT_TRUE(start());
    EXPECT_EQ(audio::current_capture_node(), std::nullopt);
    EXPECT_EQ(with_capture([](AudioCapture& c) { return c.recording_use(); }),
              CaptureUse::MicrophoneTest);
    ASSERT_TRUE(stop());
}

TEST_F(MicTestCommands, NeverCutsOrJoinsADictation) {
    auto& log = test::CapturedLog::instance();
    // Called without a use, start_recording() records as a dictation, as the check further down
    // confirms.
    ASSERT_TRUE(with_capture([](AudioCapture& c) { return c.start_recording(); }));
    auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(350, 2.0, 0.3), 10s);
    std::this_thread::sleep_for(300ms);

    auto refused = start();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Failed to start: "))
        << refused.error().message();
    // Cleared after the refused start, so the zero count below speaks of stop() alone.
    log.clear();
    // With a dictation running, stopping a test is no error: it succeeds with an empty result and
    // leaves the recording open.
    auto r = stop();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->samples.empty());
    EXPECT_EQ(r->level, 0.0f);
    EXPECT_EQ(r->sample_rate, 16000u);
    EXPECT_EQ(log.count_starting_with("Test stopped: "), 0u);

    // The dictation records on, untouched.
    EXPECT_EQ(with_capture([](AudioCapture& c) { return c.recording_use(); }),
              CaptureUse::Dictation);
    std::this_thread::sleep_for(200ms);
    auto dictation = with_capture([](AudioCapture& c) { return c.stop_recording_blocking(); });
    ASSERT_TRUE(dictation);
    // 16000 * 2 / 10 is 3200 samples, or 0.2 s, well under the 0.5 s slept in total, which leaves
    // room for a slow stream start.
    EXPECT_GT(dictation->samples.size(), 16000u * 2 / 10);
    // A full tone of amplitude 0.3 has an RMS near 0.21, so 0.05 tells it from silence even with
    // gaps.
    EXPECT_GT(test::rms(dictation->samples), 0.05);
}

// A dictation's stop marks its moment at once and hands the recording over
// a little later (after the selected text and the settings are read): the
// recording stays the dictation's until then, and a test asked for meanwhile
// is refused instead of closing it.
TEST_F(MicTestCommands, ATestDuringADictationsStopLeavesItsRecordingWhole) {
    ASSERT_TRUE(with_capture([](AudioCapture& c) { return c.start_recording(); }));
    auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(350, 2.0, 0.3), 10s);
    // Frames are counted at the stream's own rate, which need not be 16000. Half of it is half a
    // second: 24000 frames at 48000.
    const std::uint32_t rate =
        with_capture([](AudioCapture& c) { return c.stream_config()->sample_rate; });
    ASSERT_TRUE(test::wait_until(
        [&] {
            // Each poll takes the lock and gives it back, so the capture is not held between
            // looks.
            return with_capture([](AudioCapture& c) { return c.frames_captured()->load(); }) >=
                   rate / 2;
        },
        20s, 10ms));
    // From here the dictation is marked as stopped but not yet collected, the gap in which the
    // test is asked for.
    with_capture([](AudioCapture& c) {
        c.mark_stop();
        return true;
    });

    auto refused = start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Failed to start: the microphone is recording a dictation");
    EXPECT_EQ(with_capture([](AudioCapture& c) { return c.recording_use(); }),
              CaptureUse::Dictation);
    // Nor does the capture itself let a test in.
    EXPECT_FALSE(with_capture(
        [](AudioCapture& c) { return c.start_recording(CaptureUse::MicrophoneTest); }));

    auto dictation = with_capture([](AudioCapture& c) { return c.stop_recording_blocking(); });
    ASSERT_TRUE(dictation) << dictation.error().message();
    // Half a second was awaited above, so at 16000 per second more than 8000 samples must come
    // back.
    EXPECT_GT(dictation->samples.size(), 16000u / 2);
    EXPECT_GT(test::rms(dictation->samples), 0.05);
    // Only the collecting stop clears the use; mark_stop() left it as Dictation.
    EXPECT_EQ(with_capture([](AudioCapture& c) { return c.recording_use(); }), std::nullopt);
}

TEST_F(MicTestCommands, StopWithoutATestGivesNothingNotTheLastRecording) {
    auto feed = stack_->pipewire.feed_async(stack_->tone_bytes(350, 1.0, 0.3), 10s);
    ASSERT_TRUE(with_capture([](AudioCapture& c) { return c.start_recording(); }));
    std::this_thread::sleep_for(400ms);
    // This ends the dictation and takes its samples, so the stop() that follows must not hand them
    // out again.
    ASSERT_TRUE(with_capture([](AudioCapture& c) { return c.stop_recording_blocking(); }));
    auto r = stop();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->samples.empty());
    EXPECT_EQ(r->level, 0.0f);
}

TEST_F(MicTestCommands, DeviceListThroughTheDispatcher) {
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        std::optional<ipc::Answer> answer;
    };
    // Shared with the responder, so an answer that comes after the wait has timed out still has
    // somewhere to go.
    auto wait = std::make_shared<Wait>();
    ipc::IpcCall call{"get_audio_devices", ipc::Payload::from_json(ipc::json::object()), "main",
                      nullptr, ipc::Responder("get_audio_devices", [wait](ipc::Answer a) {
                          std::lock_guard lock(wait->m);
                          wait->answer = std::move(a);
                          wait->cv.notify_all();
                      })};
    ASSERT_TRUE(commands::dispatch_command(call));
    std::unique_lock lock(wait->m);
    // The predicate also covers an answer given before the wait began. The lock stays held
    // afterwards, so the reads below are guarded.
    ASSERT_TRUE(wait->cv.wait_for(lock, 10s, [&] { return wait->answer.has_value(); }));
    // Two layers: the optional says that an answer came, the answer inside says whether the
    // command succeeded.
    ASSERT_TRUE(*wait->answer) << wait->answer->error();
    const auto list = ipc::json::parse((*wait->answer)->json_text());
    ASSERT_TRUE(list.is_array());
    ASSERT_FALSE(list.empty());
    // The virtual microphone is the default source.
    const auto def = std::find_if(list.begin(), list.end(),
                                  [](const ipc::json& d) { return d["id"] == "default"; });
    ASSERT_NE(def, list.end()) << list.dump();
    EXPECT_EQ((*def)["is_default"], true);
    // The three fields are id, name and is_default, so the source name kept in the device record
    // is not sent.
    EXPECT_EQ((*def).size(), 3u);
    // Keys in the reply's own order.
    const auto text = (*wait->answer)->json_text();
    // Looked for in the raw text, because a parsed object need not keep the order of its keys.
    EXPECT_NE(text.find(R"({"id":"default","name":)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(,"is_default":true})"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvel::commands
