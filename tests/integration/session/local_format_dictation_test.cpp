// Local formatting in a real dictation on X11: Xvfb with openbox and two raw
// xterm windows, a phrase spoken into the PipeWire microphone, the stand-in
// local engine, the program's own session hooks, a snippet kept in data.db,
// and the spoken quick edit "delete that" that may only take back the
// previous text in the window it went to.
#include <gtest/gtest.h>

#include <thread>

#include "common/rfc3339.hpp"
#include "common/uuid.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "history/history.hpp"
#include "peers/dictation_steps.hpp"
#include "peers/env_vars.hpp"
#include "peers/log_capture.hpp"
#include "peers/session_value.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::session::testing {
namespace {

using audio::AudioState;
using test::run_start;
using test::run_stop;

constexpr const char* kAddress = "221B Baker Street, London NW1 6XE";

class LocalFormatDictation : public SessionTest {
protected:
    static void SetUpTestSuite() {
        SessionTest::SetUpTestSuite();
        display_ = new test::XvfbDisplay(*env_, {.window_manager = true});
        a_ = display_->open_target("format-A", test::TargetMode::Raw).release();
        b_ = display_->open_target("format-B", test::TargetMode::Raw).release();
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
            c.return_to_origin = true;
            // xterm does not paste on Ctrl+V: the text is typed.
            c.formatting.injection_method = config::InjectionMethod::Keystrokes;
            c.formatting.keystroke_delay_ms = 0;
        });
        use_program_hooks();
    }

    void TearDown() override {
        if (state) {
            auto manager = state->local_models;
            wait_for_state(AudioState::Idle, 60s);
            runtime::block_on(manager->stop_all_models());
        }
        SessionTest::TearDown();
    }

    static void add_snippet(const std::string& trigger, const std::string& expansion) {
        auto conn = db::open_db();
        ASSERT_TRUE(conn) << conn.error().to_string();
        models::Entry e;
        e.id = new_uuid_v4();
        e.entry_type = "snippet";
        e.created_at = now_utc();
        e.updated_at = e.created_at;
        e.sync_status = "pending";
        e.title = trigger;
        e.content = expansion;
        auto made = db::create_entry(*conn, e);
        ASSERT_TRUE(made) << made.error().to_string();
    }

    static void focus(const test::TargetWindow& w) {
        w.focus();
        ASSERT_TRUE(test::wait_until([&] { return display_->active_window() == w.window(); }, 10s));
    }

    // One whole dictation of `phrase` into the window in front.
    void dictate(const std::string& phrase) {
        runtime::block_on(run_start(state));
        ASSERT_TRUE(wait_for_state(AudioState::Recording, 60s));
        speak_into_microphone(phrase);
        runtime::block_on(run_stop(state));
        ASSERT_TRUE(wait_for_state(AudioState::Idle, 120s));
    }

    static void expect_quiet(const std::string& a, const std::string& b) {
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(a_->text(), a);
        EXPECT_EQ(b_->text(), b);
    }

    static test::XvfbDisplay* display_;
    static test::TargetWindow* a_;
    static test::TargetWindow* b_;
    test::EnvVars vars;
};
test::XvfbDisplay* LocalFormatDictation::display_ = nullptr;
test::TargetWindow* LocalFormatDictation::a_ = nullptr;
test::TargetWindow* LocalFormatDictation::b_ = nullptr;

TEST_F(LocalFormatDictation, SpokenSnippetTriggerInsertsTheExpansion) {
    test::LogCapture logs;
    add_snippet("my address", kAddress);
    const std::string before = a_->text();
    focus(*a_);
    dictate("my address");
    const bool arrived = a_->wait_for_text(before + kAddress, 60s);
    EXPECT_TRUE(arrived) << ::testing::PrintToString(a_->text());
    if (!arrived) ADD_FAILURE() << "what the program logged:\n" << logs.dump();

    auto rows = history::get_history();
    ASSERT_TRUE(rows);
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ(rows->front().text, kAddress);
}

TEST_F(LocalFormatDictation, DeleteThatActsOnlyInTheWindowOfThePreviousText) {
    test::LogCapture logs;
    const std::string a0 = a_->text();
    const std::string b0 = b_->text();
    focus(*a_);
    dictate("hello world");
    ASSERT_TRUE(a_->wait_for_text(a0 + "hello world", 60s))
        << ::testing::PrintToString(a_->text()) << logs.dump();

    // Said in the other window: nothing is erased there, nor in A.
    focus(*b_);
    dictate("delete that");
    expect_quiet(a0 + "hello world", b0);
    EXPECT_TRUE(logs.has(log::Level::Info, "Quick edit dropped")) << logs.dump();

    // Said in A: the previous text goes, character by character.
    focus(*a_);
    dictate("delete that");
    const std::string erased = a0 + "hello world" + std::string(11, '\x7f');
    EXPECT_TRUE(a_->wait_for_text(erased, 30s)) << ::testing::PrintToString(a_->text());
    expect_quiet(erased, b0);

    // Nothing is left to take back: a further one does nothing.
    dictate("delete that");
    expect_quiet(erased, b0);
}

}  // namespace
}  // namespace orvel::session::testing
