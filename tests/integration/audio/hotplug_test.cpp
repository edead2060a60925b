// The hot-plug watcher against a real PipeWire stack: a chosen source is
// unloaded and capture falls back once.
#include "audio/hotplug.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "peers/audio_stack.hpp"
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
    {
        // A sound server that lists no source at all.
        const auto bin = stack_->env.make_dir("silent-server");
        for (const char* tool : {"pactl", "pw-dump"}) {
            std::ofstream(bin / tool) << "#!/bin/sh\necho '[]'\n";
            std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
        }
        test::ScopedEnv path;
        path.set("PATH", bin.string() + ":/usr/bin:/bin");
        EXPECT_FALSE(mic_hotplug_check(none));
    }
    EXPECT_EQ(none.seen, (std::vector<bool>{true, false}));
}

TEST_F(HotplugTest, UnpluggedMicrophoneFallsBackAndTellsTheUserOnce) {
    auto src = stack_->load_pipe_source("headset");
    Host host("headset");
    ASSERT_TRUE(host.capture().set_device("headset"));

    std::stop_source stop;
    std::thread watcher([&] { run_mic_hotplug_watcher(host, 100ms, stop.get_token()); });
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(host.saves, 0);  // still listed

    stack_->unload(src.module);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(host.mutex_);
            if (host.saves > 0) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(500ms);  // later checks find "default" and do nothing
    stop.request_stop();
    watcher.join();

    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(host.device_, "default");
    EXPECT_EQ(host.traces, (std::vector<std::string>{"mic_hotplug_error:fallback"}));
    EXPECT_EQ(host.errors,
              (std::vector<std::string>{"Microphone disconnected. Switched to system default."}));
    EXPECT_EQ(current_capture_node(), std::nullopt);
}

// A list the sound server cannot give does not show the chosen source
// present: capture moves to the default source and the user is told, once.
TEST_F(HotplugTest, UnreadableServerListDoesNotCountAsStillPresent) {
    auto src = stack_->load_pipe_source("usbmic");
    Host host("usbmic");
    ASSERT_TRUE(host.capture().set_device("usbmic"));
    ASSERT_EQ(current_capture_node(), "usbmic");
    {
        // pactl and pw-dump cannot be started; the audio layer still lists
        // its devices, but their positional ids say nothing about "usbmic".
        const auto empty_bin = stack_->env.make_dir("no-tools");
        test::ScopedEnv path;
        path.set("PATH", empty_bin.string());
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
