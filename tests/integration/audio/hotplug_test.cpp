// The hot-plug watcher against a real PipeWire stack: a chosen source is
// unloaded and capture falls back once, told by the server, with no child
// program started.
#include "audio/hotplug.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "peers/audio_stack.hpp"
#include "peers/captured_log.hpp"
#include "peers/isolated_env.hpp"

namespace orvel::audio {
namespace {

using namespace std::chrono_literals;

// Stands in for the application state: a settings value, the capture behind
// a mutex, and records of what the watcher told the user.
class Host : public HotplugHost {
public:
    explicit Host(std::optional<std::string> device)
        : device_(std::move(device)), capture_(std::move(*AudioCapture::create(VADConfig{}))) {}
    std::optional<std::string> configured_audio_device() override {
        std::lock_guard lock(mutex_);
        return device_;
    }
    void with_capture(const std::function<void(AudioCapture&)>& step) override {
        std::lock_guard lock(capture_mutex_);
        step(capture_);
    }
    void save_default_device() override {
        std::lock_guard lock(mutex_);
        device_ = "default";
        ++saves;
    }
    void overlay_trace(std::string_view event, std::string_view detail) override {
        std::lock_guard lock(mutex_);
        traces.push_back(std::string(event) + ":" + std::string(detail));
    }
    void show_overlay_error(std::string_view message) override {
        std::lock_guard lock(mutex_);
        errors.emplace_back(message);
    }
    void record_input_devices(bool any_present) override {
        std::lock_guard lock(mutex_);
        seen.push_back(any_present);
    }

    AudioCapture& capture() { return capture_; }
    std::mutex mutex_;
    std::mutex capture_mutex_;
    std::optional<std::string> device_;
    AudioCapture capture_;
    int saves = 0;
    std::vector<std::string> traces, errors;
    std::vector<bool> seen;  // what each check found
};

class HotplugTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack_ = new test::AudioStack(); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
    }
    static test::AudioStack* stack_;
};
test::AudioStack* HotplugTest::stack_ = nullptr;

TEST_F(HotplugTest, NothingToDoLeavesNoTrace) {
    auto src = stack_->load_pipe_source("deskmic");
    struct Case {
        std::optional<std::string> chosen;
    };
    for (const auto& c : {Case{"deskmic"}, Case{"default"}, Case{std::nullopt}, Case{"null"},
                          Case{""}, Case{"device_0"}}) {
        Host host(c.chosen);
        ASSERT_TRUE(host.capture().set_device(c.chosen.value_or("default")));
        EXPECT_FALSE(mic_hotplug_check(host)) << c.chosen.value_or("<none>");
        EXPECT_EQ(host.saves, 0);
        EXPECT_TRUE(host.errors.empty());
    }
    stack_->unload(src.module);
    // A positional id is never replaced, even with its device gone.
    Host positional("device_7");
    ASSERT_TRUE(positional.capture().set_device("device_7"));
    EXPECT_FALSE(mic_hotplug_check(positional));
    // No device open yet: nothing to fall back from.
    Host idle("deskmic");
    EXPECT_FALSE(mic_hotplug_check(idle));
}

// Every check, chosen microphone or not, records whether any microphone is
// there: the one fact the tray and the permission status read.
TEST_F(HotplugTest, EveryCheckRecordsWhetherAnyMicrophoneIsThere) {
    Host none(std::nullopt);
    auto src = stack_->load_pipe_source("roommic");
    EXPECT_FALSE(mic_hotplug_check(none));
    stack_->unload(src.module);
    // A sound server that lists no source at all.
    EXPECT_FALSE(mic_hotplug_check(none, std::vector<AudioDevice>{}));
    EXPECT_EQ(none.seen, (std::vector<bool>{true, false}));
}

// The sound-server tools behind a wrapper that leaves a line in `mark` each
// time anything starts them, then runs the real tool.
std::string marking_tools(const test::AudioStack& stack, const std::filesystem::path& mark) {
    const auto bin = stack.env.make_dir("marking-tools-" + mark.filename().string());
    for (const char* tool : {"pactl", "pw-dump"}) {
        std::ofstream(bin / tool) << "#!/bin/sh\necho " << tool << " >> '" << mark.string()
                                  << "'\nexec /usr/bin/" << tool << " \"$@\"\n";
        std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    }
    return bin.string() + ":/usr/bin:/bin";
}

std::size_t lines_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The sound server tells of the unplugging: no timer is needed (the fallback
// interval here is an hour) and no child program is started.
TEST_F(HotplugTest, UnpluggedMicrophoneFallsBackAndTellsTheUserOnce) {
    auto src = stack_->load_pipe_source("headset");
    Host host("headset");
    ASSERT_TRUE(host.capture().set_device("headset"));
    const auto mark = stack_->env.root() / "tools-started";
    test::ScopedEnv path;
    path.set("PATH", marking_tools(*stack_, mark));

    std::stop_source stop;
    std::thread watcher([&] { run_mic_hotplug_watcher(host, 1h, stop.get_token()); });
    // The first list comes at once and shows the headset present.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(host.mutex_);
        return !host.seen.empty();
    }));
    EXPECT_EQ(host.saves, 0);

    stack_->unload(src.module);  // the test's own pactl: one line
    const bool fell_back = wait_for([&] {
        std::lock_guard lock(host.mutex_);
        return host.saves > 0;
    });
    // Later changes find "default" chosen and do nothing.
    auto other = stack_->load_pipe_source("spare");  // and a second line
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(host.mutex_);
        return host.seen.size() >= 3;
    }));
    stop.request_stop();
    watcher.join();
    EXPECT_EQ(lines_in(mark), 2u) << "the watcher started a sound-server tool";
    stack_->unload(other.module);

    ASSERT_TRUE(fell_back);
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(host.device_, "default");
    EXPECT_EQ(host.traces, (std::vector<std::string>{"mic_hotplug_error:fallback"}));
    EXPECT_EQ(host.errors,
              (std::vector<std::string>{"Microphone disconnected. Switched to system default."}));
    EXPECT_EQ(current_capture_node(), std::nullopt);
}

// Without a sound server the audio layer is looked at every interval, and the
// cause is logged once, not at every look.
TEST_F(HotplugTest, WithoutSoundServerTheCauseIsLoggedOnce) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    const auto mark = stack_->env.root() / "tools-started-again";
    test::ScopedEnv env;
    env.set("PATH", marking_tools(*stack_, mark));
    env.set("PULSE_SERVER", "unix:" + (stack_->env.root() / "no-server").string());
    Host host(std::nullopt);
    std::stop_source stop;
    std::thread watcher([&] { run_mic_hotplug_watcher(host, 20ms, stop.get_token()); });
    const bool checked = wait_for([&] {
        std::lock_guard lock(host.mutex_);
        return host.seen.size() >= 5;
    });
    stop.request_stop();
    watcher.join();
    ASSERT_TRUE(checked);
    EXPECT_EQ(log.count_starting_with("Session microphone list unavailable ("), 1u);
    EXPECT_EQ(lines_in(mark), 0u) << "a sound-server tool was started";
}

// A list the sound server cannot give does not show the chosen source
// present: capture moves to the default source and the user is told, once.
TEST_F(HotplugTest, UnreadableServerListDoesNotCountAsStillPresent) {
    auto src = stack_->load_pipe_source("usbmic");
    Host host("usbmic");
    ASSERT_TRUE(host.capture().set_device("usbmic"));
    ASSERT_EQ(current_capture_node(), "usbmic");
    {
        // No sound server answers and pw-dump cannot be started; the audio
        // layer still lists its devices, but their positional ids say
        // nothing about "usbmic".
        const auto empty_bin = stack_->env.make_dir("no-tools");
        test::ScopedEnv env;
        env.set("PATH", empty_bin.string());
        env.set("PULSE_SERVER", "unix:" + (stack_->env.root() / "gone").string());
        ASSERT_FALSE(list_linux_session_sources());
        EXPECT_TRUE(mic_hotplug_check(host));
        EXPECT_EQ(host.saves, 1);
        EXPECT_EQ(
            host.errors,
            (std::vector<std::string>{"Microphone disconnected. Switched to system default."}));
        EXPECT_EQ(current_capture_node(), std::nullopt);
        // The choice is "default" now: later checks have nothing to do.
        EXPECT_FALSE(mic_hotplug_check(host));
        EXPECT_EQ(host.saves, 1);
    }
    stack_->unload(src.module);
}

}  // namespace
}  // namespace orvel::audio
