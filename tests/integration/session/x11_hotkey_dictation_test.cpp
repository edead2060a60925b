// A whole dictation as a user makes it on X11: Xvfb with openbox and two
// xterm windows, the dictation hotkey held with xdotool and seen through the
// program's key listener, a phrase spoken into the PipeWire microphone, the
// installed local engine (the stand-in that recognises with PocketSphinx),
// and the program's own session hooks capturing the window at the start and
// inserting the text. The user moves to the other window while speaking.
#include <gtest/gtest.h>

#include <thread>

#include "app/action_hooks.hpp"
#include "app/hotkey_actions.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/x11_record.hpp"
#include "peers/engine_fixture.hpp"
#include "peers/env_vars.hpp"
#include "peers/http_server.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_value.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"
#include "session_fixture.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::session::testing {
namespace {

using audio::AudioState;

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = test::run_command(args, 10s);
    ASSERT_TRUE(r.ok()) << r.describe();
}

class X11HotkeyDictation : public SessionTest {
protected:
    static void SetUpTestSuite() {
        SessionTest::SetUpTestSuite();
        display_ = new test::XvfbDisplay(*env_, {.window_manager = true});
        a_ = display_->open_target("dictation-A", test::TargetMode::Raw).release();
        b_ = display_->open_target("dictation-B", test::TargetMode::Raw).release();
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
        delete display_;
        SessionTest::TearDownTestSuite();
    }

    void SetUp() override {
        SessionTest::SetUp();
        vars.set("WAYLAND_DISPLAY", std::nullopt);
        desktop = test::session_value("xfce", false, true);
        use_local_stand_in_engine([](config::AppConfig& c) {
            c.hotkey = "Ctrl+Alt+Space";
            c.min_hold_ms = 150;
            c.return_to_origin = true;
            // xterm does not paste on Ctrl+V: the text is typed.
            c.formatting.injection_method = config::InjectionMethod::Keystrokes;
            c.formatting.keystroke_delay_ms = 0;
        });

        // The program's own hooks, as the start-up builds them (the
        // state's action hooks are the program's when none are given).
        use_program_hooks();

        auto recorder = hotkey::X11KeyRecorder::open(display_->display());
        ASSERT_TRUE(recorder) << recorder.error().to_string();
        recorder_ = std::move(*recorder);
        listening_ = std::thread([this] {
            auto done = recorder_->run([this](hotkey::KeyEventType type, const hotkey::Key& key) {
                seen_.store(true);
                hotkey::handle_key_event(type, key);
            });
            if (!done) ADD_FAILURE() << done.error().to_string();
        });
        ASSERT_TRUE(test::wait_until(
            [&] {
                xdotool({"key", "F12"});
                return seen_.load();
            },
            10s, 100ms));
        app::register_dictation_hotkeys(state, state->config_snapshot());
    }

    void TearDown() override {
        let_go();
        if (recorder_) recorder_->stop();
        if (listening_.joinable()) listening_.join();
        recorder_.reset();
        hotkey::apply_registrations({});
        if (state) {
            auto manager = state->local_models;
            wait_for_state(AudioState::Idle, 60s);
            runtime::block_on(manager->stop_all_models());
        }
        SessionTest::TearDown();
    }

    // The main key goes up first, as a person lets go. Lifting Ctrl first
    // would let a repeat of the held Space arrive as Alt+Space, which opens
    // the window manager's window menu; its keyboard grab then eats the
    // first letters typed.
    static void let_go() { xdotool({"keyup", "space", "alt", "ctrl"}); }

    static void focus(const test::TargetWindow& w) {
        w.focus();
        ASSERT_TRUE(test::wait_until([&] { return display_->active_window() == w.window(); }, 10s));
    }

    static test::XvfbDisplay* display_;
    static test::TargetWindow* a_;
    static test::TargetWindow* b_;
    test::EnvVars vars;
    std::unique_ptr<hotkey::X11KeyRecorder> recorder_;
    std::thread listening_;
    std::atomic<bool> seen_{false};
};
test::XvfbDisplay* X11HotkeyDictation::display_ = nullptr;
test::TargetWindow* X11HotkeyDictation::a_ = nullptr;
test::TargetWindow* X11HotkeyDictation::b_ = nullptr;

TEST_F(X11HotkeyDictation, SpokenPhraseLandsInTheWindowThatHadTheFocusAtThePress) {
    test::LogCapture logs;
    focus(*a_);
    xdotool({"keydown", "ctrl+alt+space"});
    ASSERT_TRUE(wait_for_state(AudioState::Recording, 60s)) << static_cast<int>(audio_state());
    speak_into_microphone("open the door");
    // The user goes elsewhere before letting go.
    focus(*b_);
    let_go();

    // The keys pressed while A was in front reach A too; the phrase follows.
    const bool arrived =
        a_->wait_for([](const std::string& text) { return text.ends_with("open the door"); }, 120s);
    EXPECT_TRUE(arrived) << ::testing::PrintToString(a_->text());
    if (!arrived) {
        ADD_FAILURE() << "B holds " << ::testing::PrintToString(b_->text());
        ADD_FAILURE() << "what the program logged:\n" << logs.dump();
    }
    ASSERT_TRUE(wait_for_state(AudioState::Idle, 60s));
    EXPECT_EQ(display_->active_window(), a_->window());  // brought back for the text
    EXPECT_EQ(b_->text().find("open"), std::string::npos) << ::testing::PrintToString(b_->text());

    std::string last;
    runtime::block_on(
        [](std::shared_ptr<app_state::AppState> s, std::string& out) -> runtime::Task<void> {
            auto g = co_await s->last_text->lock();
            out = *g;
        }(state, last));
    EXPECT_EQ(last, "open the door");
}

}  // namespace
}  // namespace orvel::session::testing
