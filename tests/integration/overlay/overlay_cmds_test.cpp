// The overlay's commands through the dispatcher, from the overlay window:
// the faults they must not have and the replies the page relies on.
#include <thread>

#include "history/history.hpp"
#include "injection/paste_clipboard.hpp"
#include "overlay_fixture.hpp"
#include "peers/session_value.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::overlay::testing {
namespace {

// Calls the overlay's commands by name, as the page does, and checks each outcome in up to three
// places: the reply, the events the recording application collected, and the shared state behind
// the commands. A test starts the program first, then often puts the state straight into the
// situation it needs instead of running a real dictation. State behind a lock is read and written
// through small coroutines run to the end by `block_on`, so a value read this way is a copy from
// that moment. Calls come from the overlay window unless a third argument names another one.
class OverlayCommandsTest : public OverlayFixture {
protected:
    // The state's session hooks are the program's own when none are given.
    void start_program(const std::function<void(config::AppConfig&)>& edit = {}) { start(edit); }

    audio::AudioState audio_state() {
        // The state goes in as a parameter, so the coroutine's own frame holds a shared pointer
        // for as long as it runs. The guard is released when the coroutine ends, so the caller
        // gets a copy and holds no lock.
        return runtime::block_on(
            [](std::shared_ptr<app_state::AppState> s) -> runtime::Task<audio::AudioState> {
                auto g = co_await s->audio_state->lock();
                co_return *g;
            }(state));
    }
};

TEST_F(OverlayCommandsTest, CancelWhileIdleReturnsTheOverlayToIdle) {
    start_program();
    auto r = call("cancel_transcription");
    ASSERT_TRUE(r.ok) << r.text;
    const auto kinds = app.overlay_kinds();
    // The whole list is counted, because the last kind alone would miss a "Cancelling" that was
    // sent and then replaced by "Dormant".
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Cancelling"), 0);
    EXPECT_EQ(app.last_kind(), "Dormant");
    EXPECT_EQ(audio_state(), audio::AudioState::Idle);
}

TEST_F(OverlayCommandsTest, RetranscribeRefusesAndLeavesTheSessionIdle) {
    start_program();
    auto none = call("retranscribe_last");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.text, "No recording to transcribe again");
    // The session was claimed for the look-up and handed back.
    EXPECT_EQ(audio_state(), audio::AudioState::Idle);

    // Processing is written directly under the session lock; no transcription is running behind
    // it.
    runtime::block_on([](std::shared_ptr<app_state::AppState> s) -> runtime::Task<void> {
        auto g = co_await s->audio_state->lock();
        *g = audio::AudioState::Processing;
    }(state));
    auto busy = call("retranscribe_last");
    EXPECT_EQ(busy.text, "Already processing");
    // A refusal must leave the session as it found it. Setting it to Idle here, as after the
    // failed look-up above, would end work that belongs to someone else.
    EXPECT_EQ(audio_state(), audio::AudioState::Processing);

    // The session still says Processing at this point, so the reply also shows that the recording
    // flag is looked at ahead of the session state.
    state->is_recording->store(true);
    EXPECT_EQ(call("retranscribe_last").text, "Already recording");
    state->is_recording->store(false);
}

TEST_F(OverlayCommandsTest, CopyingAnEmptyLastTranscriptionFindsNothingToCopyButSucceeds) {
    start_program();
    auto empty_history = call("copy_last_transcription");
    ASSERT_TRUE(empty_history.ok) << empty_history.text;
    // The reply's text is the command's result as JSON. "Nothing to copy" is therefore a
    // successful call that returns false, not an error.
    EXPECT_EQ(empty_history.text, "false");

    history::SaveRequest saved;
    saved.text = "";
    ASSERT_TRUE(history::save_transcription(saved));
    auto blank = call("copy_last_transcription");
    ASSERT_TRUE(blank.ok) << blank.text;
    EXPECT_EQ(blank.text, "true") << "there is a newest transcription; it is empty";
}

TEST_F(OverlayCommandsTest, RetryWithNothingPendingFails) {
    start_program();
    EXPECT_EQ(call("retry_pending_injection").text, "No text waiting to paste");
    // A pending text of white space alone counts as no text: the entry exists, yet the reply must
    // be the same as with no entry at all.
    runtime::block_on([](std::shared_ptr<app_state::AppState> s) -> runtime::Task<void> {
        auto p = co_await s->pending_paste->lock();
        *p = app_state::PendingInjection{"  \n", std::nullopt, "your document"};
    }(state));
    EXPECT_EQ(call("retry_pending_injection").text, "No text waiting to paste");
}

// Typing that stopped part-way has put part of the text in the window: the
// text stays offered to copy, and no later retry (from the overlay or the
// panel, which runs the same command) types it again.
TEST_F(OverlayCommandsTest, ARetryThatMayHaveTypedPartOfTheTextNeverTypesItAgain) {
    test::XvfbDisplay display(isolated, {.window_manager = true});
    desktop = test::session_value("xfce", false, true);
    start_program([](config::AppConfig& c) {
        c.formatting.injection_method = config::InjectionMethod::Keystrokes;
    });
    auto target = display.open_target("retry-target", test::TargetMode::Raw);
    target->focus();
    // U+FDD0 is a noncharacter no key can type: typing stops after "ab".
    const std::string text =
        "ab\xEF\xB7\x90"
        "cd";
    // The text above is written as two literals because a hex escape takes in every hex digit that
    // follows: in one literal, the "c" and "d" would become part of `\x90`. The entry is stored
    // directly, as if an earlier paste had failed.
    runtime::block_on(
        [](std::shared_ptr<app_state::AppState> s, std::string t) -> runtime::Task<void> {
            auto p = co_await s->pending_paste->lock();
            *p = app_state::PendingInjection{std::move(t), "xterm", "the terminal"};
        }(state, text));

    auto first = call("retry_pending_injection");
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(first.text.starts_with("Paste failed: ")) << first.text;
    // The keystrokes reach the window on their own time, so the test waits for them instead of
    // reading the text once.
    EXPECT_TRUE(target->wait_for_text("ab", 10s)) << target->text();
    EXPECT_EQ(app.last_kind(), "ClipboardFallback");

    // Without this, the "ClipboardFallback" checked below could be the one left by the first
    // retry.
    app.clear();
    auto again = call("retry_pending_injection");
    EXPECT_EQ(again.text, "Paste failed: part of the text may already be in the window");
    EXPECT_EQ(app.last_kind(), "ClipboardFallback");
    // Copies the text out while the lock is held. An entry that was dropped comes back as an empty
    // optional, which never equals the text, so the comparison below covers both a lost and a
    // changed entry.
    const auto kept = runtime::block_on(
        [](std::shared_ptr<app_state::AppState> s) -> runtime::Task<std::optional<std::string>> {
            auto p = co_await s->pending_paste->lock();
            co_return *p ? std::optional<std::string>((*p)->text) : std::nullopt;
        }(state));
    EXPECT_EQ(kept, text) << "the text is still offered";
    // Anything typed by the second retry would have arrived by now.
    std::this_thread::sleep_for(300ms);
    // Exact equality matters here: a second round of typing would leave "abab", which still
    // contains "ab".
    EXPECT_EQ(target->text(), "ab");
}

TEST_F(OverlayCommandsTest, TurningDictationOnFromTheFixSavesAndAnnounces) {
    start_program([](config::AppConfig& c) { c.dictation_enabled = false; });
    // This fix is carried out on the spot: the setting itself changes, and the saved settings are
    // announced so that open windows can follow.
    auto r = call("open_health_fix_in_main", {{"code", "dictation_off"}, {"modeId", "default"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(state->config_snapshot().dictation_enabled);
    const auto sent = app.sent();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const SentEvent& e) {
        // The default of false means that an event without the key does not count as the
        // announcement.
        return e.event == "settings_updated" && e.payload.value("dictation_enabled", false);
    }));
    EXPECT_EQ(app.last_kind(), "Dormant");
}

TEST_F(OverlayCommandsTest, OtherFixesOpenInTheMainWindow) {
    start_program();
    auto r = call("open_health_fix_in_main", {{"code", "no_input_device"}, {"modeId", "email"}});
    ASSERT_TRUE(r.ok) << r.text;
    const auto sent = app.sent();
    auto it = std::find_if(sent.begin(), sent.end(),
                           [](const SentEvent& e) { return e.event == "open-health-fix"; });
    ASSERT_NE(it, sent.end());
    // The mode arrives as `modeId` and leaves as `mode_id`. The whole payload is compared, so an
    // added or renamed key fails the test too.
    EXPECT_EQ(it->payload, (nlohmann::json{{"code", "no_input_device"}, {"mode_id", "email"}}));
}

TEST_F(OverlayCommandsTest, InitialStateIsTheLastEventElseTheIdleEvent) {
    start_program();
    // No event has been sent by the test yet, so the answer has to be built from the idle state.
    auto first = call("get_overlay_initial_state");
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.value()["kind"], "Dormant");
    emit_overlay_event(*state, ev::Error{"boom", true});
    EXPECT_EQ(call("get_overlay_initial_state").value(),
              (nlohmann::json{{"kind", "Error"}, {"message", "boom"}, {"can_retranscribe", true}}));
}

// A reloaded overlay never brings back an old pill while onboarding is open
// or dictation is off, and does not wait long for a settings save.
TEST_F(OverlayCommandsTest, InitialStateIsHiddenWhileDictationIsOffOrTheSettingsAreBusy) {
    start_program();
    // Leaves an error as the last event, so each "Hidden" below has to override something that
    // would otherwise be shown.
    emit_overlay_event(*state, ev::Error{"boom", true});
    edit_settings([](config::AppConfig& c) { c.dictation_enabled = false; });
    EXPECT_EQ(call("get_overlay_initial_state").value(), (nlohmann::json{{"kind", "Hidden"}}));
    edit_settings([](config::AppConfig& c) {
        c.dictation_enabled = true;
        c.onboarding_complete = false;
    });
    EXPECT_EQ(call("get_overlay_initial_state").value(), (nlohmann::json{{"kind", "Hidden"}}));
    edit_settings([](config::AppConfig& c) { c.onboarding_complete = true; });
    // The error is back once both conditions are met, so answering "Hidden" did not replace the
    // remembered event.
    EXPECT_EQ(call("get_overlay_initial_state").value()["kind"], "Error");
    {
        // The guard lives until the end of this block, and the call runs inside it. A command that
        // waited for the settings without a limit would never return.
        auto held = state->config->try_lock();
        ASSERT_TRUE(held);
        EXPECT_EQ(call("get_overlay_initial_state").value(), (nlohmann::json{{"kind", "Hidden"}}));
    }
}

// Only the overlay's own page keeps its watchdog quiet.
TEST_F(OverlayCommandsTest, HeartbeatAndReadyFromTheMainWindowAreRefused) {
    start_program();
    EXPECT_EQ(call("overlay_heartbeat", {{"pillPresent", true}}, std::string("main")).text,
              "overlay_heartbeat is only valid from the overlay webview");
    // The refusal has to come before any effect: a heartbeat recorded for the wrong window would
    // make a dead overlay page look alive.
    EXPECT_FALSE(state->overlay->last_heartbeat_at.get().has_value());
    EXPECT_EQ(call("overlay_frontend_ready", nlohmann::json::object(), std::string("main")).text,
              "overlay_frontend_ready is only valid from the overlay webview");
    EXPECT_FALSE(state->overlay->frontend_ready_seen.load());
    EXPECT_TRUE(call("overlay_frontend_ready").ok);
    EXPECT_TRUE(state->overlay->frontend_ready_seen.load());
}

TEST_F(OverlayCommandsTest, MenuRectangleIsKeptInsideTheCanvasAndResizeFailuresAreTold) {
    start_program();
    struct Case {
        nlohmann::json rect;
        std::optional<MenuRect> kept;
    };
    // The canvas is 408 by 208, and a rectangle is cut at its edges. In the first case x runs from
    // -20 to 30, which leaves 0 to 30, and y runs from 10 to 310, which leaves 10 to 208, a height
    // of 198. A rectangle without width, or one that starts at 500, beyond the right edge, leaves
    // nothing to keep.
    const Case cases[] = {
        {{{"x", -20}, {"y", 10}, {"width", 50}, {"height", 300}}, MenuRect{0, 10, 30, 198}},
        {{{"x", 100.5}, {"y", 20}, {"width", 80}, {"height", 40}}, MenuRect{100.5, 20, 80, 40}},
        {{{"x", 10}, {"y", 10}, {"width", 0}, {"height", 40}}, std::nullopt},
        {{{"x", 500}, {"y", 10}, {"width", 40}, {"height", 40}}, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // The call succeeds even where no rectangle is kept; an empty result is not an error.
        ASSERT_TRUE(call("set_overlay_menu_open", {{"open", true}, {"rect", c.rect}}).ok)
            << c.rect.dump();
        EXPECT_EQ(state->overlay->menu_rect.get(), c.kept) << c.rect.dump();
    }
    // A null rectangle is accepted, but one with missing fields is refused.
    EXPECT_FALSE(call("set_overlay_menu_open", {{"open", true}, {"rect", {{"x", 1}}}}).ok);
    ASSERT_TRUE(call("set_overlay_menu_open", {{"open", false}, {"rect", nullptr}}).ok);
    EXPECT_EQ(state->overlay->menu_rect.get(), std::nullopt);

    // Makes the window unable to report its size, which is what the resize fails on.
    window->with([](RecordingWindow& w) { w.size_readable = false; });
    auto failed =
        call("set_overlay_menu_open",
             {{"open", true}, {"rect", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "the overlay window's size could not be read");
    EXPECT_TRUE(state->overlay->menu_open.load()) << "the state is kept when the resize fails";
    EXPECT_EQ(state->overlay->menu_rect.get(), (MenuRect{0, 0, 10, 10}));
}

// A window a little off the canvas size is left alone unless the page asks
// for the canvas exactly.
TEST_F(OverlayCommandsTest, ForceCanvasBringsTheWindowToTheCanvasSize) {
    start_program();
    // The window is 12 wider and 8 higher than the 408 by 208 canvas, which is within the
    // tolerance.
    window->with([](RecordingWindow& w) { w.size = Size{420, 216}; });
    // Drops the calls recorded so far, so the counts below belong to these two commands alone.
    window->clear();
    ASSERT_TRUE(call("resize_overlay_to", {{"size", "Mini"}}).ok);
    EXPECT_EQ(window->count("set_size 408x208"), 0u);
    ASSERT_TRUE(call("resize_overlay_to", {{"size", "Mini"}, {"forceCanvas", true}}).ok);
    EXPECT_EQ(window->count("set_size 408x208"), 1u);
}

TEST_F(OverlayCommandsTest, ResizeAndMetricsCommands) {
    start_program();
    EXPECT_TRUE(call("resize_overlay_to", {{"size", "Mini"}}).ok);
    EXPECT_EQ(state->overlay->size_tier.load(), 1);
    EXPECT_EQ(call("resize_overlay_to", {{"size", "Huge"}}).text, "Unknown overlay size: Huge");
    auto metrics = call("report_overlay_visual_metrics", {{"devicePixelRatio", 1.0}});
    ASSERT_TRUE(metrics.ok) << metrics.text;
    EXPECT_EQ(metrics.value()["canvasWidth"], 408.0);
    EXPECT_EQ(metrics.value()["pageZoomApplied"], false);
    auto from_main =
        call("report_overlay_visual_metrics", {{"devicePixelRatio", 1.0}}, std::string("main"));
    EXPECT_EQ(from_main.text,
              "report_overlay_visual_metrics is only valid from the overlay webview");
}

TEST_F(OverlayCommandsTest, HeartbeatsAndMenusReachTheState) {
    start_program();
    EXPECT_TRUE(call("overlay_heartbeat", {{"pillPresent", false}}).ok);
    EXPECT_TRUE(state->overlay->last_heartbeat_at.get().has_value());
    // A heartbeat without a pill still counts as a heartbeat, but it also starts the time the pill
    // has been absent; the next one with a pill clears that time.
    EXPECT_TRUE(state->overlay->pill_absent_since.get().has_value());
    EXPECT_TRUE(call("overlay_heartbeat", {{"pillPresent", true}}).ok);
    EXPECT_FALSE(state->overlay->pill_absent_since.get().has_value());
    EXPECT_TRUE(call("set_overlay_menu_open", {{"open", true}, {"rect", nullptr}}).ok);
    EXPECT_TRUE(state->overlay->menu_open.load());
    EXPECT_FALSE(call("set_overlay_menu_open", {{"open", true}, {"rect", 3}}).ok);
}

TEST_F(OverlayCommandsTest, TheDrawnPartsReachTheWindowAndOddOnesAreRefused) {
    start_program();
    const nlohmann::json pill = {
        {"x", 104}, {"y", 168}, {"width", 200}, {"height", 36}, {"radius", 18}};
    ASSERT_TRUE(call("set_overlay_shape", {{"boxes", {pill}}}).ok);
    std::vector<ShapeBox> held;
    window->with([&](RecordingWindow& w) { held = w.shape; });
    EXPECT_EQ(held, (std::vector<ShapeBox>{{104, 168, 200, 36, 18}}));
    // An empty list is valid and clears the shape. The last check of this test relies on it.
    EXPECT_TRUE(call("set_overlay_shape", {{"boxes", nlohmann::json::array()}}).ok);

    struct Case {
        const char* what;
        nlohmann::json boxes;
        const char* error;
    };
    // The texts are compared in full. The last case has 17 boxes, one over the limit, and each of
    // them is valid on its own, so only the number can be the reason.
    const Case cases[] = {
        {"not a list", 3,
         "invalid args `boxes` for command `set_overlay_shape`: invalid type: integer `3`, "
         "expected a sequence"},
        {"a box without a height",
         {{{"x", 1}, {"y", 1}, {"width", 2}, {"radius", 0}}},
         "invalid args `boxes` for command `set_overlay_shape`: `height` of a box is not a "
         "finite number"},
        {"a box as text",
         {"pill"},
         "invalid args `boxes` for command `set_overlay_shape`: each box is a map"},
        {"too many", nlohmann::json(std::vector<nlohmann::json>(17, pill)),
         "invalid args `boxes` for command `set_overlay_shape`: at most 16 boxes"},
    };
    for (const auto& c : cases) {
        auto r = call("set_overlay_shape", {{"boxes", c.boxes}});
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.text, c.error) << c.what;
    }
    // Only the overlay's own page draws the overlay.
    EXPECT_EQ(call("set_overlay_shape", {{"boxes", {pill}}}, std::string("main")).text,
              "set_overlay_shape is only valid from the overlay webview");
    // The shape was empty before the refused calls, so any box found here would have come from one
    // of them.
    window->with([&](RecordingWindow& w) { held = w.shape; });
    EXPECT_TRUE(held.empty());
}

TEST_F(OverlayCommandsTest, ClipboardIsReadOnlyWhenTheModeReadsIt) {
    test::XvfbDisplay display(isolated);
    // Builds a settings edit that serves both the start and the later change. The inner function
    // holds its own copy of `read`, because it is called after the outer one has returned.
    auto with_clipboard = [](bool read) {
        // The base mode never reads context: another mode is the active one.
        return [read](config::AppConfig& c) {
            // Every mode except the base one gets the same settings, and the last of them ends up
            // active, so the test depends on no particular mode name.
            for (auto& m : c.modes) {
                if (m.id == "default") continue;
                c.active_mode_id = m.id;
                m.improve_enabled = true;
                m.context.enabled = true;
                m.context.read_clipboard = read;
            }
        };
    };
    start_program(with_clipboard(false));
    ASSERT_TRUE(injection::copy_text_to_clipboard_linux_wait("private note", state->desktop));
    auto off = call("get_context_previews");
    ASSERT_TRUE(off.ok) << off.text;
    EXPECT_TRUE(off.value()["clipboardPreview"].is_null()) << off.text;

    // The clipboard is not touched again. Only the setting differs between the two calls, so the
    // setting alone decides whether the note appears.
    edit_settings(with_clipboard(true));
    auto on = call("get_context_previews");
    ASSERT_TRUE(on.ok) << on.text;
    EXPECT_EQ(on.value()["clipboardPreview"], "private note") << on.text;
}

}  // namespace
}  // namespace orvel::overlay::testing
