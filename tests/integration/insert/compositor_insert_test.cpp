// The compositor roads of the insertion step: the stand-in COSMIC compositor
// (restore, then the input method), and emulated input through a stand-in
// RemoteDesktop portal on a private bus with EIS on socket pairs, including
// a cancel that arrives while the portal's permission dialog is open.
#include <thread>

#include "commands/overlay_cmds.hpp"
#include "focus/focus_linux.hpp"
#include "focus/linux_origin.hpp"
#include "injection/libei.hpp"
#include "injection/linux_dictation.hpp"
#include "injection/wayland_vk.hpp"
#include "insert_fixture.hpp"
#include "peers/fake_cosmic_compositor.hpp"
#include "peers/fake_remote_desktop.hpp"
#include "peers/isolated_env.hpp"
#include "peers/session_bus.hpp"
#include "peers/session_value.hpp"
#include "peers/sway_session.hpp"
#include "peers/test_env.hpp"
#include "peers/wayland_text_client.hpp"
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

class CosmicInsert : public InsertFixture {
protected:
    void SetUp() override {
        InsertFixture::SetUp();
        compositor = std::make_unique<test::FakeCosmicCompositor>(
            dir.path(), test::FakeCompositorOptions{.activate_on_request = true});
        vars.set("XDG_RUNTIME_DIR", dir.path().string());
        vars.set("WAYLAND_DISPLAY", compositor->socket_name());
        vars.set("WAYLAND_SOCKET", std::nullopt);
        vars.set("DISPLAY", std::nullopt);
        state->desktop = test::session_value("cosmic", true);
        state->focus_answer = focus::make_cosmic_focus_answer();
    }
    void TearDown() override {
        compositor->stop();
        InsertFixture::TearDown();
    }
    test::TempDir dir{"orvel-cosmic-insert"};
    std::unique_ptr<test::FakeCosmicCompositor> compositor;
};

TEST_F(CosmicInsert, RestoredWindowWithoutTextInputIsBlockedAndNothingTypedBlindly) {
    const int a = compositor->add_window("org.app.Editor", "draft", true);
    const int b = compositor->add_window("org.app.Browser", "news");
    app_state::Guarded<std::optional<focus::ExternalForegroundCache>> slot;
    const auto target =
        focus::capture_linux_focus_now(slot, state->desktop, state->focus_answer.get());
    ASSERT_TRUE(target);
    compositor->set_states(a, {});
    compositor->set_states(b, {2});

    InsertRequest r;
    r.text = "cosmic text";
    r.edit_actions = {EA::backspace(2)};
    r.focus_target = target;
    r.target_app_name = "org.app.Editor";
    EXPECT_EQ(insert(std::move(r)), InsertEnd::NotDelivered);

    // The gate brought A back and chose the input method, which had no
    // text field: the block, never the generic injector.
    EXPECT_EQ(compositor->activate_requests(), std::vector<int>{a});
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "Linux IME insert after restore skipped (text-input not active)"))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Error, "[injection-focus] injection blocked: " +
                                                std::string(injection::kNotInsertedError)));
    // The edit steps went to the compositor (which has no virtual keyboard).
    EXPECT_TRUE(logs.has(log::Level::Error, "Failed to inject backspaces: "));
    EXPECT_FALSE(logs.has(log::Level::Info, "Injection success"));
    // No clipboard road on this stand-in: the overlay says so.
    const auto events = hooks.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "Error");
    EXPECT_EQ(events[0].fields["message"], kCopyFailedMessage);
    EXPECT_EQ(last_text(), "");
}

// The same stand-in compositor beside an X server whose clipboard takes the
// text: the input method has no field and the compositor offers no virtual
// keyboard, so the paste keys fail once the text is on the clipboard. That
// is an offer of the text, not a failed insert.
class CosmicClipboardOffer : public CosmicInsert {
protected:
    static void SetUpTestSuite() {
        x_env_ = new test::IsolatedEnv("orvel-cosmic-offer-x");
        display_ = new test::XvfbDisplay(*x_env_);
    }
    static void TearDownTestSuite() {
        delete display_;
        delete x_env_;
    }
    void SetUp() override {
        CosmicInsert::SetUp();
        vars.set("DISPLAY", display_->display());
    }
    static std::string clipboard_text() {
        auto r = test::run_command({"xclip", "-selection", "clipboard", "-o"}, 5s);
        return r.ok() ? r.out : std::string();
    }
    void expect_offered_once(const std::string& text) {
        const auto events = hooks.events();
        ASSERT_EQ(events.size(), 1u) << logs.dump();
        EXPECT_EQ(events[0].kind, "ClipboardFallback");
        ASSERT_TRUE(pending());
        EXPECT_EQ(pending()->text, text);
        EXPECT_EQ(clipboard_text(), text);
        EXPECT_TRUE(
            logs.has(log::Level::Info, "Linux compositor clipboard offered; not claiming insert"))
            << logs.dump();
        EXPECT_FALSE(logs.has(log::Level::Error, "[injection-focus] injection blocked"));
        EXPECT_FALSE(
            logs.has(log::Level::Error, "[injection-focus] command/voice-edit injection blocked"));
        EXPECT_FALSE(logs.has(log::Level::Warn, "Clipboard fallback copy failed"));
        EXPECT_FALSE(logs.has(log::Level::Info, "Injection success"));
    }
    static inline test::IsolatedEnv* x_env_ = nullptr;
    static inline test::XvfbDisplay* display_ = nullptr;
};

TEST_F(CosmicClipboardOffer, DictationLeftOnTheClipboardIsOfferedNotBlocked) {
    compositor->add_window("org.app.Editor", "draft", true);
    app_state::Guarded<std::optional<focus::ExternalForegroundCache>> slot;
    const auto target =
        focus::capture_linux_focus_now(slot, state->desktop, state->focus_answer.get());
    ASSERT_TRUE(target);

    InsertRequest r;
    r.text = "offered text";
    r.focus_target = target;
    r.target_app_name = "org.app.Editor";
    EXPECT_EQ(insert(std::move(r)), InsertEnd::NotDelivered);
    expect_offered_once("offered text");
    EXPECT_EQ(last_text(), "");
}

TEST_F(CosmicClipboardOffer, CommandResultLeftOnTheClipboardIsOfferedNotBlocked) {
    CommandInsertRequest r;
    r.text = "command offer";
    r.target_app_name = "org.app.Editor";
    const auto result = insert_command(std::move(r));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(*result);  // the offer was shown
    expect_offered_once("command offer");
    EXPECT_FALSE(logs.has(log::Level::Warn, "no saved target HWND"));
}

class PortalInsert : public InsertFixture {
protected:
    // An X11 window under the Wayland session (an XWayland application) is
    // one the gate can find in front: it goes to the compositor's road.
    static void SetUpTestSuite() {
        x_env_ = new test::IsolatedEnv("orvel-portal-insert-x");
        display_ = new test::XvfbDisplay(*x_env_, {.window_manager = true});
        window_ = display_->open_target("xwayland-app", test::TargetMode::Raw).release();
    }
    static void TearDownTestSuite() {
        delete window_;
        delete display_;
        delete x_env_;
    }
    void start(test::FakeRemoteDesktopOptions options = {}) {
        bus = std::make_unique<test::SessionBus>(env);
        portal = std::make_unique<test::FakeRemoteDesktop>(bus->address(), std::move(options));
        ASSERT_TRUE(bus->wait_for_name(test::FakeRemoteDesktop::kBusName));
        vars.set("WAYLAND_DISPLAY", "wayland-none");
        vars.set("DISPLAY", display_->display());
        state->desktop = test::session_value("gnome", true, true);
        window_->focus();
        ASSERT_TRUE(
            test::wait_until([&] { return display_->active_window() == window_->window(); }, 10s));
        app_state::Guarded<std::optional<focus::ExternalForegroundCache>> slot;
        captured = focus::capture_linux_focus_now(slot, state->desktop);
        ASSERT_TRUE(captured && std::holds_alternative<focus::X11Target>(*captured));
    }
    void TearDown() override {
        portal.reset();
        bus.reset();
        InsertFixture::TearDown();
    }
    InsertRequest xwayland_window_request(std::string text) const {
        InsertRequest r;
        r.text = std::move(text);
        r.focus_target = captured;
        r.target_app_name = "xterm";
        return r;
    }
    // A native Wayland window on GNOME, which no X11 query can see.
    static InsertRequest native_window_request(std::string text) {
        InsertRequest r;
        r.text = std::move(text);
        r.focus_target = focus::WaylandTarget{"gnome", "gedit", "notes", std::nullopt, 0};
        r.target_app_name = "gedit";
        return r;
    }
    std::vector<std::string> eis_texts() const {
        std::vector<std::string> out;
        for (const auto& server : portal->eis_servers())
            for (const auto& t : server->texts()) out.push_back(t);
        return out;
    }
    void expect_all_closed() {
        EXPECT_TRUE(test::wait_until(
            [&] { return portal->closed_sessions().size() == portal->sessions().size(); }, 10s));
    }
    // The run's one session, still open for the next dictation.
    void expect_one_session_kept() {
        EXPECT_EQ(portal->sessions().size(), 1u);
        EXPECT_TRUE(portal->closed_sessions().empty());
    }
    static std::string clipboard_text() {
        auto r = test::run_command({"xclip", "-selection", "clipboard", "-o"}, 5s);
        return r.ok() ? r.out : std::string();
    }

    test::IsolatedEnv env{"orvel-portal-insert"};
    std::unique_ptr<test::SessionBus> bus;
    std::unique_ptr<test::FakeRemoteDesktop> portal;
    std::optional<focus::LinuxFocusTarget> captured;
    static test::IsolatedEnv* x_env_;
    static test::XvfbDisplay* display_;
    static test::TargetWindow* window_;
};
test::IsolatedEnv* PortalInsert::x_env_ = nullptr;
test::XvfbDisplay* PortalInsert::display_ = nullptr;
test::TargetWindow* PortalInsert::window_ = nullptr;

using Keysyms = std::vector<std::pair<std::int32_t, std::uint32_t>>;

// A desktop that always reports the same native window in front.
class FixedAnswer : public focus::FocusAnswer {
public:
    explicit FixedAnswer(focus::FrontWindow w) : window_(std::move(w)) {}
    std::string_view name() const override { return "fixed"; }
    std::optional<focus::FrontWindow> front_window() override { return window_; }
    bool activate(const focus::FrontWindow&) override { return false; }

private:
    focus::FrontWindow window_;
};

TEST_F(PortalInsert, EditStepsTextAndReturnGoThroughTheCompositor) {
    ASSERT_NO_FATAL_FAILURE(start());
    set_last_text("earlier");
    auto r = xwayland_window_request("portal text");
    r.edit_actions = {EA::backspace(2)};
    r.press_enter = true;
    EXPECT_EQ(insert(std::move(r)), InsertEnd::Delivered) << logs.dump();

    EXPECT_EQ(eis_texts(), std::vector<std::string>{"portal text"});
    // BackSpace twice before the text, Return after it.
    EXPECT_EQ(
        portal->keysyms(),
        (Keysyms{{0xff08, 1}, {0xff08, 0}, {0xff08, 1}, {0xff08, 0}, {0xff0d, 1}, {0xff0d, 0}}));
    EXPECT_TRUE(
        logs.has(log::Level::Info, "Injection success: chars=11 words=2 method=wayland-libei"));
    EXPECT_TRUE(hooks.events().empty());
    EXPECT_EQ(last_text(), "portal text");
    expect_one_session_kept();

    // The next dictation of the run asks nothing again.
    EXPECT_EQ(insert(xwayland_window_request("second")), InsertEnd::Delivered) << logs.dump();
    EXPECT_EQ(eis_texts(), (std::vector<std::string>{"portal text", "second"}));
    EXPECT_EQ(portal->calls("Start").size(), 1u);
    expect_one_session_kept();
}

TEST_F(PortalInsert, EmptyTextWithOnlyAnUndoIsDeliveredWithoutAnInsert) {
    ASSERT_NO_FATAL_FAILURE(start());
    set_last_text("earlier");
    auto r = xwayland_window_request("");
    r.edit_actions = {EA::undo()};
    EXPECT_EQ(insert(std::move(r)), InsertEnd::Delivered) << logs.dump();
    EXPECT_TRUE(eis_texts().empty());
    EXPECT_EQ(portal->keysyms(), (Keysyms{{0xffe3, 1}, {0x7a, 1}, {0x7a, 0}, {0xffe3, 0}}));
    EXPECT_FALSE(logs.has(log::Level::Error, "[injection-focus] injection blocked"));
    EXPECT_EQ(last_text(), "");
}

// The consent refused, the X11 window the gate found in front still gets
// the text: the X server types it (XTest into Xwayland).
TEST_F(PortalInsert, RefusedPortalLeavesAnX11WindowToTheXServer) {
    ASSERT_NO_FATAL_FAILURE(start({.start_response = 1}));
    window_->focus();
    const std::string before = window_->text();
    EXPECT_EQ(insert(xwayland_window_request("refused text")), InsertEnd::Delivered) << logs.dump();
    EXPECT_TRUE(eis_texts().empty());
    EXPECT_TRUE(window_->wait_for_text(before + "refused text", 10s)) << window_->text();
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "Linux compositor road did not reach the X11 window; "
                         "typing through Xwayland"))
        << logs.dump();
    EXPECT_FALSE(logs.has(log::Level::Error, "[injection-focus] injection blocked"));
    EXPECT_EQ(last_text(), "refused text");
    // The refusal holds for the run: the next dictation does not ask again.
    EXPECT_EQ(insert(xwayland_window_request(" again")), InsertEnd::Delivered);
    EXPECT_EQ(portal->calls("Start").size(), 1u);
    EXPECT_TRUE(window_->wait_for_text(before + "refused text again", 10s)) << window_->text();
    expect_all_closed();
}

// An EIS device without a text interface could only paste, and an xterm
// takes Ctrl+V as a control byte: the X server types into its own window.
TEST_F(PortalInsert, AnX11WindowIsTypedByTheXServerWhereEisCanOnlyPaste) {
    ASSERT_NO_FATAL_FAILURE(start({.eis = {.text = false}}));
    window_->focus();
    const std::string before = window_->text();
    EXPECT_EQ(insert(xwayland_window_request("typed by the X server")), InsertEnd::Delivered)
        << logs.dump();
    EXPECT_TRUE(window_->wait_for_text(before + "typed by the X server", 10s)) << window_->text();
    for (const auto& server : portal->eis_servers())
        for (const auto& r : server->requests()) EXPECT_NE(r.what, "key");
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "Linux compositor road did not reach the X11 window; "
                         "typing through Xwayland"));
}

// A native window (no X11 id) never goes to the X server: a refused portal
// keeps the text for the user.
TEST_F(PortalInsert, RefusedPortalKeepsTheTextOfANativeWindow) {
    ASSERT_NO_FATAL_FAILURE(start({.start_response = 1}));
    state->focus_answer =
        std::make_shared<FixedAnswer>(focus::FrontWindow{"gedit", "notes", 0, 0, ""});
    auto r = native_window_request("refused text");
    r.focus_target = focus::WaylandTarget{"gnome", "gedit", "notes",
                                          identity::WaylandCookie{"gedit", "notes", ""}, 0};
    EXPECT_EQ(insert(std::move(r)), InsertEnd::NotDelivered);
    EXPECT_TRUE(eis_texts().empty());
    EXPECT_TRUE(logs.has(log::Level::Error, "[injection-focus] injection blocked: " +
                                                std::string(injection::kNotInsertedError)))
        << logs.dump();
    EXPECT_FALSE(logs.has(log::Level::Info, "Injection success"));
    EXPECT_EQ(last_text(), "");
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->text, "refused text");
}

TEST_F(PortalInsert, CancelWhileThePermissionDialogIsOpenWinsTheRace) {
    ASSERT_NO_FATAL_FAILURE(start({.hold_start = true}));
    set_last_text("earlier");
    auto r = xwayland_window_request("never typed");
    r.press_enter = true;
    runtime::CancellationToken cancel;
    r.token = cancel;
    std::thread canceller([&] {
        test::wait_until([&] { return !portal->calls("Start").empty(); }, 20s);
        cancel.cancel();
    });
    const auto end = insert(std::move(r));
    canceller.join();
    EXPECT_EQ(end, InsertEnd::Cancelled);
    EXPECT_TRUE(eis_texts().empty());
    EXPECT_TRUE(portal->keysyms().empty());  // no Return either
    EXPECT_TRUE(hooks.events().empty());
    EXPECT_EQ(last_text(), "earlier");
    EXPECT_FALSE(pending());
    expect_all_closed();
    EXPECT_FALSE(state->portal_link->refused());
}

// The X11 query cannot see a native window on GNOME, so nothing tells the
// window the dictation began in from the one the user went to: the text is
// kept on the clipboard for the user instead of being typed into whichever
// window the compositor has focused.
TEST_F(PortalInsert, NativeWindowThatCannotBeConfirmedKeepsTheText) {
    ASSERT_NO_FATAL_FAILURE(start());
    // An X server with nothing in front that its query can see (a native
    // window has the focus), whose clipboard still takes the text.
    test::XvfbDisplay bare(*x_env_);
    vars.set("DISPLAY", bare.display());
    EXPECT_EQ(insert(native_window_request("kept text")), InsertEnd::NotDelivered);
    EXPECT_TRUE(eis_texts().empty());
    EXPECT_TRUE(portal->sessions().empty()) << "no emulated input was even asked for";
    EXPECT_TRUE(logs.has(log::Level::Warn, "[injection-focus] Linux origin gate: " +
                                               std::string(focus::kOriginRestoreError)))
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Error, "[injection-focus] injection blocked: " +
                                                std::string(focus::kOriginRestoreError)));
    const auto events = hooks.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "ClipboardFallback");
    EXPECT_EQ(clipboard_text(), "kept text");
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->text, "kept text");
    EXPECT_EQ(last_text(), "");

    // A sensitive application's text is kept in Orvel only.
    auto sensitive = native_window_request("the vault code");
    sensitive.sensitive = true;
    EXPECT_EQ(insert(std::move(sensitive)), InsertEnd::NotDelivered);
    EXPECT_TRUE(eis_texts().empty());
    const auto after = hooks.events();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].kind, "Error");
    EXPECT_EQ(after[1].fields["message"], std::string(kSensitiveBlockedMessage));
    EXPECT_EQ(clipboard_text(), "kept text");
}

// Emulated input that took the text onto the clipboard but could not send
// Ctrl+V: the text is offered once, not reported as a failed insert and
// copied a second time.
TEST_F(PortalInsert, PasteKeysThatCannotGoOutLeaveTheTextOffered) {
    ASSERT_NO_FATAL_FAILURE(start({.eis = {.text = false, .hang_up_after_device = true}}));
    // A native window the desktop confirms (an X11 one would be typed into
    // through the X server: this EIS device can only paste).
    state->focus_answer =
        std::make_shared<FixedAnswer>(focus::FrontWindow{"gedit", "notes", 0, 0, "w1"});
    auto r = native_window_request("portal offer");
    r.focus_target = focus::WaylandTarget{"gnome", "gedit", "notes",
                                          identity::WaylandCookie{"gedit", "notes", "w1"}, 0};
    EXPECT_EQ(insert(std::move(r)), InsertEnd::NotDelivered);
    const auto events = hooks.events();
    ASSERT_EQ(events.size(), 1u) << logs.dump();
    EXPECT_EQ(events[0].kind, "ClipboardFallback");
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->text, "portal offer");
    EXPECT_EQ(clipboard_text(), "portal offer");
    EXPECT_TRUE(
        logs.has(log::Level::Info, "Linux compositor clipboard offered; not claiming insert"))
        << logs.dump();
    EXPECT_FALSE(logs.has(log::Level::Error, "[injection-focus] injection blocked"));
    EXPECT_FALSE(logs.has(log::Level::Info, "Injection success"));
}

// The overlay's Paste button after a failed insert: the text goes to the
// window in front through the same gate, and only a road that delivered it
// counts as pasted.
class PasteRetry : public PortalInsert {
protected:
    void set_pending(const std::string& text) {
        runtime::block_on(
            [](std::shared_ptr<app_state::AppState> s, std::string t) -> runtime::Task<void> {
                auto p = co_await s->pending_paste->lock();
                *p = app_state::PendingInjection{t, std::string("xterm"), "your document"};
            }(state, text));
    }
    Result<void> retry() { return runtime::block_on(commands::retry_pending_injection(state)); }
};

TEST_F(PasteRetry, TypesIntoTheWindowInFront) {
    ASSERT_NO_FATAL_FAILURE(start());
    set_pending("retried text");
    auto r = retry();
    ASSERT_TRUE(r) << r.error().to_string() << "\n" << logs.dump();
    EXPECT_EQ(eis_texts(), std::vector<std::string>{"retried text"});
    EXPECT_FALSE(pending());
}

// Nothing in front that the desktop can name (a native window has the focus)
// and no portal: the X server would take the keys and drop them, which is no
// paste. The text stays offered.
TEST_F(PasteRetry, NoWindowToConfirmIsAFailureAndTheTextStaysOffered) {
    ASSERT_NO_FATAL_FAILURE(start({.start_response = 1}));
    test::XvfbDisplay bare(*x_env_);
    vars.set("DISPLAY", bare.display());
    set_pending("kept for later");
    auto r = retry();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("Paste failed: ")) << r.error().to_string();
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->text, "kept for later");
    EXPECT_TRUE(eis_texts().empty());
    EXPECT_FALSE(logs.has(log::Level::Info, "Injection success"));
}

TEST_F(PortalInsert, CommandResultWithoutSavedWindowUsesTheCompositorFirst) {
    ASSERT_NO_FATAL_FAILURE(start());
    CommandInsertRequest r;
    r.text = "command text";
    r.target_app_name = "gedit";
    const auto result = insert_command(std::move(r));
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(*result);
    EXPECT_EQ(eis_texts(), std::vector<std::string>{"command text"});
}

}  // namespace
}  // namespace orvel::pipeline::testing

namespace orvel::pipeline::testing {
namespace {

// The virtual-keyboard plan (the COSMIC desktop name) on a real compositor:
// headless sway with a text-input client as the focused field.
class SwayInsert : public InsertFixture {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-sway-insert");
        sway_ = new test::SwaySession(*env_);
    }
    static void TearDownTestSuite() {
        delete sway_;
        delete env_;
    }
    void SetUp() override {
        InsertFixture::SetUp();
        vars.set("DISPLAY", std::nullopt);
        state->desktop = test::session_value("cosmic", true);
    }
    static inline test::IsolatedEnv* env_ = nullptr;
    static inline test::SwaySession* sway_ = nullptr;
};

TEST_F(SwayInsert, CommandResultWithoutSavedWindowGoesInThroughTheInputMethod) {
    test::WaylandTextClient field("command-field");
    sway_->swaymsg({"[app_id=\"command-field\"]", "focus"});
    ASSERT_TRUE(test::wait_until([&] { return field.has_keyboard_focus(); }, 10s));
    field.clear();

    CommandInsertRequest r;
    r.text = "answer from the command";
    r.press_enter = true;
    r.completion_body = "Command complete";
    const auto result = insert_command(std::move(r));
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(*result);
    ASSERT_TRUE(test::wait_until(
        [&] { return field.commits() == std::vector<std::string>{"answer from the command"}; },
        10s))
        << logs.dump();
    // Return on the virtual keyboard after the text.
    ASSERT_TRUE(test::wait_until([&] { return field.keys().size() >= 2; }, 10s));
    EXPECT_EQ(field.keys()[0].key, injection::vk::kKeyEnter);
    EXPECT_TRUE(hooks.events().empty());
}

}  // namespace
}  // namespace orvel::pipeline::testing
