// The insertion step on a real X server: Xvfb with openbox and two raw xterm
// windows, A (where the dictation began) and B (where the user went
// meanwhile), xclip as the clipboard reader.
#include <fmt/format.h>

#include <thread>

#include "common/text.hpp"
#include "focus/linux_origin.hpp"
#include "injection/linux_dictation.hpp"
#include "insert_fixture.hpp"
#include "peers/isolated_env.hpp"
#include "peers/session_value.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::pipeline::testing {
namespace {

using EA = injection::EditAction;

class RuntimeShutdown : public ::testing::Environment {
public:
    void TearDown() override { runtime::shutdown(); }
};
[[maybe_unused]] auto* const kRuntimeShutdown =
    ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

std::string clipboard_text() {
    auto r = test::run_command({"xclip", "-selection", "clipboard", "-o"}, 5s);
    return r.ok() ? r.out : std::string();
}

class X11Insert : public InsertFixture {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-x11-insert");
        display_ = new test::XvfbDisplay(*env_, {.window_manager = true});
        a_ = display_->open_target("target-A", test::TargetMode::Raw).release();
        b_ = display_->open_target("target-B", test::TargetMode::Raw).release();
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
        delete display_;
        delete env_;
    }
    void SetUp() override {
        InsertFixture::SetUp();
        vars.set("WAYLAND_DISPLAY", std::nullopt);
        state->desktop = test::session_value("xfce", false, true);
    }
    static void focus(const test::TargetWindow& w) {
        w.focus();
        ASSERT_TRUE(test::wait_until([&] { return display_->active_window() == w.window(); }, 10s));
    }
    // A captured while in front, then the user moves to B.
    std::optional<focus::LinuxFocusTarget> capture_a_then_focus_b() {
        focus(*a_);
        app_state::Guarded<std::optional<focus::ExternalForegroundCache>> slot;
        auto target = focus::capture_linux_focus_now(slot, state->desktop);
        EXPECT_TRUE(target && std::holds_alternative<focus::X11Target>(*target));
        focus(*b_);
        return target;
    }
    static config::AppConfig typing_config(bool return_to_origin) {
        config::AppConfig c;
        c.return_to_origin = return_to_origin;
        // xterm does not paste on Ctrl+V: the text is typed.
        c.formatting.injection_method = config::InjectionMethod::Keystrokes;
        c.formatting.keystroke_delay_ms = 0;
        return c;
    }
    // Nothing more arrives in either window for a while.
    static void expect_quiet(const std::string& a, const std::string& b) {
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(a_->text(), a);
        EXPECT_EQ(b_->text(), b);
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& e : hooks.events()) out.push_back(e.kind);
        return out;
    }

    static test::IsolatedEnv* env_;
    static test::XvfbDisplay* display_;
    static test::TargetWindow* a_;
    static test::TargetWindow* b_;
};
test::IsolatedEnv* X11Insert::env_ = nullptr;
test::XvfbDisplay* X11Insert::display_ = nullptr;
test::TargetWindow* X11Insert::a_ = nullptr;
test::TargetWindow* X11Insert::b_ = nullptr;

struct Row {
    const char* name;
    std::string text;
    std::vector<EA> edits;
    bool press_enter;
    bool return_to_origin;
    bool sensitive;
    bool with_target;
    // What follows.
    InsertEnd end;
    std::string in_a;             // raw bytes A received
    std::string overlay;          // "" none, else the one event's kind
    std::string overlay_message;  // Error's message
    bool offered;                 // on the clipboard with a pending insertion
    std::string memory;           // last_inserted_text afterwards
};

class X11Routes : public X11Insert, public ::testing::WithParamInterface<Row> {};

TEST_P(X11Routes, ReachOnlyTheCapturedWindow) {
    const Row& row = GetParam();
    set_last_text("twelve chars");
    InsertRequest r;
    r.text = row.text;
    r.edit_actions = row.edits;
    r.press_enter = row.press_enter;
    r.sensitive = row.sensitive;
    r.target_app_name = "xterm";
    r.config = typing_config(row.return_to_origin);
    auto target = capture_a_then_focus_b();
    if (row.with_target) r.focus_target = target;

    EXPECT_EQ(insert(std::move(r)), row.end) << logs.dump();
    if (!row.in_a.empty()) {
        EXPECT_TRUE(a_->wait_for_text(row.in_a, 10s)) << ::testing::PrintToString(a_->text());
    }
    expect_quiet(row.in_a, "");

    const auto events = hooks.events();
    if (row.overlay.empty()) {
        EXPECT_TRUE(events.empty()) << ::testing::PrintToString(kinds());
    } else {
        ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(kinds());
        EXPECT_EQ(events[0].kind, row.overlay);
        if (!row.overlay_message.empty()) {
            EXPECT_EQ(events[0].fields["message"], row.overlay_message);
        }
    }
    const auto kept = pending();
    if (row.offered) {
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->text, row.text);
        EXPECT_EQ(kept->target_app_name, "xterm");
        EXPECT_EQ(kept->target_label, "xterm");
        EXPECT_EQ(events[0].fields["target_app_label"], "xterm");
        EXPECT_EQ(events[0].fields["char_count"], row.text.size());  // bytes of the UTF-8 text
        EXPECT_EQ(clipboard_text(), row.text);
    } else {
        EXPECT_FALSE(kept);
        if (!row.text.empty()) {
            EXPECT_NE(clipboard_text(), row.text);
        }
    }
    EXPECT_EQ(last_text(), row.memory);
    EXPECT_EQ(state->last_text_chars->load(), text::char_count(row.memory));
    if (row.end == InsertEnd::NotDelivered && row.overlay != "Error") {
        EXPECT_TRUE(logs.has(log::Level::Error, "[injection-focus] injection blocked: "));
    }
}

const std::string kRestoreError(focus::kOriginRestoreError);

INSTANTIATE_TEST_SUITE_P(Table, X11Routes,
                         ::testing::Values(
                             // The gate brings A back; the injector types there and presses Return.
                             Row{"restored",
                                 "hello there",
                                 {},
                                 true,
                                 true,
                                 false,
                                 true,
                                 InsertEnd::Delivered,
                                 "hello there\r",
                                 "",
                                 "",
                                 false,
                                 "hello there"},
                             // Edit steps go to the verified window before the text.
                             Row{"edits_first",
                                 "ok",
                                 {EA::backspace(2), EA::undo()},
                                 false,
                                 true,
                                 false,
                                 true,
                                 InsertEnd::Delivered,
                                 "\x7f\x7f\x1a"
                                 "ok",
                                 "",
                                 "",
                                 false,
                                 "ok"},
                             // Only edit steps: they edit the memory too; Return still goes out.
                             Row{"edit_only",
                                 "",
                                 {EA::backspace(3)},
                                 true,
                                 true,
                                 false,
                                 true,
                                 InsertEnd::Delivered,
                                 "\x7f\x7f\x7f\r",
                                 "",
                                 "",
                                 false,
                                 "twelve ch"},
                             // No restore allowed and B in front: nothing typed, not even the edit
                             // steps or Return; the text waits on the clipboard. The count is in
                             // characters, not bytes.
                             Row{"refused_offered",
                                 "h\xC3\xA9llo w\xC3\xB6rld",
                                 {EA::backspace(1)},
                                 true,
                                 false,
                                 false,
                                 true,
                                 InsertEnd::NotDelivered,
                                 "",
                                 "ClipboardFallback",
                                 "",
                                 true,
                                 "twelve chars"},
                             Row{"no_target_offered",
                                 "for A only",
                                 {},
                                 false,
                                 true,
                                 false,
                                 false,
                                 InsertEnd::NotDelivered,
                                 "",
                                 "ClipboardFallback",
                                 "",
                                 true,
                                 "twelve chars"},
                             // A sensitive application's text never goes to the clipboard.
                             Row{"sensitive_blocked",
                                 "secret words",
                                 {},
                                 false,
                                 false,
                                 true,
                                 true,
                                 InsertEnd::NotDelivered,
                                 "",
                                 "Error",
                                 std::string(kSensitiveBlockedMessage),
                                 false,
                                 "twelve chars"},
                             // Only edit steps and the gate refuses: the refusal itself is shown.
                             Row{"empty_refused",
                                 "",
                                 {EA::undo()},
                                 true,
                                 false,
                                 false,
                                 true,
                                 InsertEnd::NotDelivered,
                                 "",
                                 "Error",
                                 kRestoreError,
                                 false,
                                 "twelve chars"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Insert, RetranscriptionIsCopiedNeverTyped) {
    InsertRequest r;
    r.text = "copied again";
    r.insert_result = false;
    r.config = typing_config(true);
    r.focus_target = capture_a_then_focus_b();
    EXPECT_EQ(insert(std::move(r)), InsertEnd::Delivered);
    EXPECT_EQ(clipboard_text(), "copied again");
    expect_quiet("", "");
    EXPECT_TRUE(hooks.events().empty());
    EXPECT_EQ(last_text(), "copied again");
    EXPECT_FALSE(pending());
}

// A re-transcription of a sensitive application's dictation is not left on
// the clipboard; one whose copy fails is not either. Its saved entry holds
// the text, so both are delivered with a warning, and the text is what a
// following quick edit works on.
TEST_F(X11Insert, RetranscriptionThatIsNotCopiedIsStillDelivered) {
    const std::string before = clipboard_text();
    InsertRequest sensitive;
    sensitive.text = "the vault code";
    sensitive.insert_result = false;
    sensitive.sensitive = true;
    sensitive.config = typing_config(true);
    sensitive.focus_target = capture_a_then_focus_b();
    EXPECT_EQ(insert(std::move(sensitive)), InsertEnd::Delivered);
    EXPECT_EQ(clipboard_text(), before);
    EXPECT_TRUE(
        logs.has(log::Level::Warn, "Retranscribe: not copied, the application is sensitive"));
    EXPECT_EQ(last_text(), "the vault code");

    InsertRequest uncopied;
    uncopied.text = "no clipboard here";
    uncopied.insert_result = false;
    uncopied.config = typing_config(true);
    uncopied.focus_target = capture_a_then_focus_b();
    {
        // No display and no Wayland: there is no clipboard to put it on.
        test::EnvVars gone;
        gone.set("DISPLAY", std::nullopt);
        gone.set("WAYLAND_DISPLAY", std::nullopt);
        EXPECT_EQ(insert(std::move(uncopied)), InsertEnd::Delivered);
    }
    EXPECT_TRUE(logs.has(log::Level::Warn, "Retranscribe: copy to clipboard failed"));
    EXPECT_EQ(last_text(), "no clipboard here");
    EXPECT_TRUE(hooks.events().empty());
    EXPECT_FALSE(pending());
    expect_quiet("", "");
}

// A later quick edit may act only where the text was typed; a copied text
// leaves it nothing to act on.
TEST_F(X11Insert, InsertionPlaceIsKeptOnlyForTypedText) {
    auto place = [&] {
        return runtime::block_on([](std::shared_ptr<app_state::AppState> s)
                                     -> runtime::Task<std::optional<app_state::InsertionPlace>> {
            auto g = co_await s->last_text_place->lock();
            co_return *g;
        }(state));
    };
    EXPECT_FALSE(place());
    InsertRequest typed;
    typed.text = "typed";
    typed.config = typing_config(true);
    typed.target_app_name = "xterm";
    const auto before = app_state::Clock::now();
    typed.focus_target = capture_a_then_focus_b();
    const auto target = typed.focus_target;
    EXPECT_EQ(insert(std::move(typed)), InsertEnd::Delivered) << logs.dump();
    EXPECT_TRUE(a_->wait_for_text("typed", 10s)) << ::testing::PrintToString(a_->text());
    const auto kept = place();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->target, target);
    EXPECT_GE(kept->at, before);

    InsertRequest copied;
    copied.text = "copied";
    copied.insert_result = false;
    copied.config = typing_config(true);
    copied.focus_target = target;
    EXPECT_EQ(insert(std::move(copied)), InsertEnd::Delivered);
    EXPECT_FALSE(place());
    expect_quiet("typed", "");
}

TEST_F(X11Insert, EditMemoryCutsCharactersAndUndoEmptiesIt) {
    set_last_text("h\xC3\xA9llo");  // five characters, six bytes
    auto edit = [&](std::vector<EA> edits) {
        runtime::block_on(
            [](std::shared_ptr<app_state::AppState> s, std::vector<EA> e) -> runtime::Task<void> {
                co_await remember_edit_actions(*s, e);
            }(state, std::move(edits)));
    };
    edit({EA::backspace(3)});
    EXPECT_EQ(last_text(), "h\xC3\xA9");
    EXPECT_EQ(state->last_text_chars->load(), 2u);
    edit({EA::backspace(20)});
    EXPECT_EQ(last_text(), "");
    EXPECT_EQ(state->last_text_chars->load(), 0u);
    set_last_text("again");
    edit({EA::undo()});
    EXPECT_EQ(last_text(), "");
    EXPECT_EQ(state->last_text_chars->load(), 0u);
}

// The answer goes back to the window the dictation started in, although
// another one is in front now: typed there with its Return, nothing elsewhere.
TEST_F(X11Insert, CommandAnswerIsTypedWithItsReturnIntoTheWindowTheDictationStartedIn) {
    CommandInsertRequest r;
    r.text = "command answer";
    r.config = typing_config(true);
    r.target_app_name = "xterm";
    r.press_enter = true;
    r.completion_body = "Command complete";
    r.focus_target = capture_a_then_focus_b();
    const auto result = insert_command(std::move(r));
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(*result);
    EXPECT_TRUE(a_->wait_for_text("command answer\r", 10s)) << ::testing::PrintToString(a_->text());
    expect_quiet("command answer\r", "");
}

TEST_F(X11Insert, CommandResultWithSavedWindowThatCannotComeBackIsNeverTyped) {
    CommandInsertRequest r;
    r.text = "edited text";
    r.config = typing_config(false);
    r.target_app_name = "xterm";
    r.variant = ResultVariant::VoiceEdit;
    r.focus_target = capture_a_then_focus_b();
    const auto result = insert_command(std::move(r));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(*result);  // offered on the clipboard
    expect_quiet("", "");
    EXPECT_EQ(clipboard_text(), "edited text");
    EXPECT_TRUE(logs.has(log::Level::Error,
                         "[injection-focus] voice-edit injection blocked: " + kRestoreError));
}

TEST_F(X11Insert, CommandResultWithoutSavedWindowGoesToTheClipboard) {
    focus(*b_);
    CommandInsertRequest r;
    r.text = "no target";
    r.config = typing_config(true);
    r.target_app_name = "xterm";
    const auto result = insert_command(std::move(r));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(*result);
    expect_quiet("", "");
    EXPECT_EQ(clipboard_text(), "no target");
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->text, "no target");
    EXPECT_TRUE(logs.has(log::Level::Warn,
                         "[injection-focus] command/voice-edit: no saved target HWND at injection "
                         "time; blocking blind inject"));
    EXPECT_TRUE(
        logs.has(log::Level::Error, "[injection-focus] command/voice-edit injection blocked: " +
                                        std::string(injection::kNoTargetError)));

    CommandInsertRequest sensitive;
    sensitive.text = "private";
    sensitive.config = typing_config(true);
    sensitive.sensitive = true;
    sensitive.variant = ResultVariant::VoiceEdit;
    const auto refused = insert_command(std::move(sensitive));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kSensitiveBlockedMessage);
    EXPECT_EQ(clipboard_text(), "no target");
}

// An X11 window of a Wayland session (an XWayland application) that the
// user left: the focus preparation asks for it again and checks it is in
// front before the command's text is typed there.
TEST_F(X11Insert, CommandResultForAnXWaylandWindowIsBroughtBackAndTyped) {
    CommandInsertRequest r;
    r.text = "back in A";
    r.config = typing_config(true);
    r.target_app_name = "xterm";
    r.completion_body = "Command complete";
    r.focus_target = capture_a_then_focus_b();
    state->desktop = test::session_value("sway", true, true);
    const auto result = insert_command(std::move(r));
    ASSERT_TRUE(result) << result.error() << logs.dump();
    EXPECT_FALSE(*result);
    EXPECT_EQ(display_->active_window(), a_->window());
    EXPECT_TRUE(a_->wait_for_text("back in A", 10s)) << ::testing::PrintToString(a_->text());
    expect_quiet("back in A", "");
}

// Without a restore the focus preparation only checks: the user is elsewhere,
// so nothing is typed and the preparation's own words say why.
TEST_F(X11Insert, FocusPreparationWithoutRestoreRefusesAnotherWindow) {
    CommandInsertRequest r;
    r.text = "stays out";
    r.config = typing_config(false);
    r.target_app_name = "xterm";
    r.focus_target = capture_a_then_focus_b();
    const auto result = insert_command(std::move(r));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(*result);
    EXPECT_EQ(display_->active_window(), b_->window()) << "no activation was asked for";
    EXPECT_EQ(clipboard_text(), "stays out");
    expect_quiet("", "");

    // A saved window that is gone: the restore fails, the check refuses.
    const auto closed = display_->open_target("target-C", test::TargetMode::Raw);
    focus(*closed);
    app_state::Guarded<std::optional<focus::ExternalForegroundCache>> slot;
    CommandInsertRequest gone;
    gone.text = "nowhere";
    gone.config = typing_config(true);
    gone.target_app_name = "xterm";
    gone.focus_target = focus::capture_linux_focus_now(slot, state->desktop);
    const auto gone_id = std::get<focus::X11Target>(*gone.focus_target).window;
    closed->close();
    focus(*b_);
    const auto refused = insert_command(std::move(gone));
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_TRUE(*refused);
    EXPECT_TRUE(logs.has(log::Level::Warn,
                         fmt::format("[injection-focus] restore_foreground returned false "
                                     "(target_id={})",
                                     gone_id)))
        << logs.dump();
    expect_quiet("", "");
}

// A captured window that no X11 id names is reached only by the compositor's
// road; where the desktop has none, the text is offered, never typed by the
// injector into whatever holds the focus, even when the window in front
// looks like the one captured.
TEST_F(X11Insert, CommandResultForAWindowWithoutAnX11IdIsNeverTyped) {
    focus(*b_);
    state->desktop = test::session_value("xfce", true, true);
    CommandInsertRequest r;
    r.text = "not typed blind";
    r.config = typing_config(true);
    r.target_app_name = "xterm";
    r.variant = ResultVariant::VoiceEdit;
    r.focus_target = focus::WaylandTarget{"xfce", "xterm", "", std::nullopt,
                                          static_cast<std::uint32_t>(b_->pid())};
    const auto result = insert_command(std::move(r));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(*result);
    expect_quiet("", "");
    EXPECT_EQ(clipboard_text(), "not typed blind");
    EXPECT_TRUE(logs.has(log::Level::Error, "[injection-focus] voice-edit injection blocked: " +
                                                std::string(injection::kNotInsertedError)));
}

}  // namespace
}  // namespace orvel::pipeline::testing
