// The dictation hotkeys on a real X server: Xvfb with RECORD and XTEST,
// openbox, the program's key listener, and xdotool holding the keys.
#include <thread>

#include "app/hotkey_actions.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/x11_record.hpp"
#include "integration/hotkey_actions/action_fixture.hpp"
#include "peers/isolated_env.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::app::testing {
namespace {

// Sends real key presses through xdotool to an X server shared by the suite and checks which
// dictation actions follow. A recorder thread passes each key event it sees to
// hotkey::handle_key_event, and the tests wait for the resulting calls in hooks. Recorder and
// thread are new for each test, while the registrations, modifier flags and active flag are
// process-wide and are reset before and after. A test calls install() before pressing its keys,
// because SetUp leaves no hotkey registered.
class X11Hotkeys : public ActionFixture {
protected:
    static void SetUpTestSuite() {
        xenv_ = new test::IsolatedEnv("orvel-x11-actions");
        display_ = new test::XvfbDisplay(*xenv_, {.window_manager = true});
    }
    static void TearDownTestSuite() {
        // The display was built on the environment, so it is deleted first.
        delete display_;
        delete xenv_;
    }

    void SetUp() override {
        ActionFixture::SetUp();
        reset_keys();
        auto recorder = hotkey::X11KeyRecorder::open(display_->display());
        ASSERT_TRUE(recorder) << recorder.error().to_string();
        recorder_ = std::move(*recorder);
        thread_ = std::thread([this] {
            auto done = recorder_->run([this](hotkey::KeyEventType type, const hotkey::Key& key) {
                seen_.store(true);
                hotkey::handle_key_event(type, key);
            });
            if (!done) ADD_FAILURE() << done.error().to_string();
        });
        // Keys sent before the thread is recording would be lost, so F12 is tapped again and again
        // until one event sets seen_. No hotkey is registered yet, so these taps start no action.
        ASSERT_TRUE(test::wait_until(
            [&] {
                xdotool({"key", "F12"});
                return seen_.load();
            },
            10s, 100ms));
    }
    void TearDown() override {
        // The X server outlives the test, so keys left down by a test that ended early would still
        // be held in the next one.
        xdotool({"keyup", "space", "alt", "ctrl"});
        xdotool({"keyup", "ctrl+alt+t"});
        // stop() comes before join() because the thread stays in run() until then, and the
        // recorder is destroyed only once its thread has ended. The checks matter because TearDown
        // also runs when an assertion cut SetUp short.
        if (recorder_) recorder_->stop();
        if (thread_.joinable()) thread_.join();
        recorder_.reset();
        reset_keys();
        ActionFixture::TearDown();
    }
    static void reset_keys() {
        hotkey::apply_registrations({});
        auto& f = hotkey::modifier_flags();
        f.ctrl = f.alt = f.shift = f.meta = false;
        hotkey::hotkey_active().store(false);
    }
    // A failed command is reported as a fatal failure, but that only leaves this helper; the
    // calling test carries on.
    static void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto r = test::run_command(args, 10s);
        ASSERT_TRUE(r.ok()) << r.describe();
    }
    void install(std::uint64_t min_hold_ms) {
        start([&](auto& s) {
            s.hotkey = "Ctrl+Alt+Space";
            s.toggle_dictation_hotkey = "Ctrl+Alt+T";
            s.min_hold_ms = min_hold_ms;
        });
        register_dictation_hotkeys(state, live());
    }

    static test::IsolatedEnv* xenv_;
    static test::XvfbDisplay* display_;
    std::unique_ptr<hotkey::X11KeyRecorder> recorder_;
    std::thread thread_;
    std::atomic<bool> seen_{false};
};

test::IsolatedEnv* X11Hotkeys::xenv_ = nullptr;
test::XvfbDisplay* X11Hotkeys::display_ = nullptr;

TEST_F(X11Hotkeys, HoldingTheKeyRecordsAndReleasingStops) {
    install(150);
    xdotool({"keydown", "ctrl+alt+space"});
    ASSERT_TRUE(hooks->wait_for("start-done")) << ::testing::PrintToString(hooks->calls());
    EXPECT_TRUE(state->is_recording->load());
    // Held well past min_hold_ms: the press is seen as long whatever the load.
    std::this_thread::sleep_for(400ms);
    xdotool({"keyup", "space", "alt", "ctrl"});
    ASSERT_TRUE(hooks->wait_for("stop")) << ::testing::PrintToString(hooks->calls());
    EXPECT_EQ(hooks->count("cancel"), 0u);
    EXPECT_EQ(audio(), audio::AudioState::Idle);
}

TEST_F(X11Hotkeys, PressShorterThanMinHoldIsThrownAway) {
    // With a minimum of 60 s the release always comes too early, however slow the machine. The
    // press still starts a recording at once, and the release then ends in "cancel" instead of
    // "stop".
    install(60'000);
    xdotool({"keydown", "ctrl+alt+space"});
    ASSERT_TRUE(hooks->wait_for("start-done"));
    xdotool({"keyup", "space", "alt", "ctrl"});
    ASSERT_TRUE(hooks->wait_for("cancel")) << ::testing::PrintToString(hooks->calls());
    EXPECT_EQ(hooks->count("stop"), 0u);
}

TEST_F(X11Hotkeys, ToggleKeyToggles) {
    install(150);
    xdotool({"key", "ctrl+alt+t"});
    ASSERT_TRUE(hooks->wait_for("toggle")) << ::testing::PrintToString(hooks->calls());
    EXPECT_EQ(hooks->count("start"), 0u);
}

}  // namespace
}  // namespace orvel::app::testing
