// The emitter, the idle behaviours with their peek, the reset, placement and
// recovery, on a real application state with a recording window and a clock
// the test moves by hand.
#include <atomic>
#include <thread>

#include "app/startup_notice.hpp"
#include "overlay_fixture.hpp"
#include "peers/captured_log.hpp"
#include "peers/sound_tool_stand_ins.hpp"

namespace orvel::overlay::testing {
namespace {

using config::OverlayIdleBehavior;

bool visible(RecordingWindow& w) {
    bool v = false;
    w.with([&](RecordingWindow& self) { v = self.visible; });
    return v;
}

class OverlayCoreTest : public OverlayFixture {
protected:
    // The settings held as a save or a window reading them holds them.
    std::shared_ptr<runtime::Mutex<config::ConfigManager>::Guard> hold_settings() {
        return std::make_shared<runtime::Mutex<config::ConfigManager>::Guard>(
            runtime::block_on([](std::shared_ptr<app_state::AppState> s)
                                  -> runtime::Task<runtime::Mutex<config::ConfigManager>::Guard> {
                co_return co_await s->config->lock();
            }(state)));
    }
    std::size_t recover_events() const {
        const auto sent = app.sent();
        return static_cast<std::size_t>(
            std::count_if(sent.begin(), sent.end(),
                          [](const SentEvent& e) { return e.event == "overlay-recover"; }));
    }
};

TEST_F(OverlayCoreTest, EmitterSendsToTheOverlayEveryWindowThePanelAndScreenReaders) {
    start();
    ev::Recording r;
    r.level = 0.3f;
    emit_overlay_event(*state, r);
    const auto sent = app.sent();
    auto has = [&](const std::string& window, const std::string& event) {
        return std::any_of(sent.begin(), sent.end(), [&](const SentEvent& e) {
            return e.window == window && e.event == event;
        });
    };
    EXPECT_TRUE(has("overlay", "overlay-state"));
    EXPECT_TRUE(has("", "overlay-state-broadcast"));
    EXPECT_TRUE(has("", "overlay-a11y-announce"));
    EXPECT_EQ(panel_kinds, std::vector<std::string>{"Recording"});
    ASSERT_TRUE(state->overlay->last_event.get());
    EXPECT_TRUE(state->overlay->last_event.get()->is<ev::Recording>());
    EXPECT_TRUE(visible(*window));
    EXPECT_FALSE(state->overlay->pill_hit_rect.get().empty());

    emit_overlay_event(*state, ev::Hidden{});
    EXPECT_TRUE(state->overlay->pill_hit_rect.get().empty());
    EXPECT_FALSE(visible(*window));
}

TEST_F(OverlayCoreTest, IdleBehaviours) {
    struct Row {
        OverlayIdleBehavior behaviour;
        bool idle_visible;
    } rows[] = {{OverlayIdleBehavior::Visible, true},
                {OverlayIdleBehavior::Hidden, false},
                {OverlayIdleBehavior::HiddenWithPeek, false}};
    start();
    for (const auto& row : rows) {
        edit_settings([&](config::AppConfig& c) { c.overlay_idle_behavior = row.behaviour; });
        reset_overlay_state(*state);
        EXPECT_EQ(app.last_kind(), "Dormant");
        EXPECT_EQ(visible(*window), row.idle_visible) << static_cast<int>(row.behaviour);
        // Every behaviour shows a dictation and an error.
        emit_overlay_event(*state, ev::Listening{});
        EXPECT_TRUE(visible(*window));
        emit_overlay_event(*state, ev::Error{"boom", false});
        EXPECT_TRUE(visible(*window));
        reset_overlay_state(*state);
        EXPECT_EQ(visible(*window), row.idle_visible);
    }
}

TEST_F(OverlayCoreTest, PeekShowsAStatusForOnePointEightSeconds) {
    start([](config::AppConfig& c) {
        c.overlay_idle_behavior = OverlayIdleBehavior::HiddenWithPeek;
    });
    reset_overlay_state(*state);
    ASSERT_FALSE(visible(*window));
    app.clear();
    schedule_overlay_idle_peek(*state, "Mode: Email");
    EXPECT_EQ(app.last_kind(), "Status");
    EXPECT_TRUE(visible(*window));
    EXPECT_EQ(state->overlay->size_tier.load(), 1);
    ASSERT_TRUE(sleepers(1));
    clock->advance(1799ms);
    EXPECT_EQ(app.last_kind(), "Status");
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return app.last_kind() == "Dormant"; }));
    EXPECT_FALSE(visible(*window));
    EXPECT_FALSE(state->overlay->idle_peek_active.load());
}

TEST_F(OverlayCoreTest, OnlyTheNewerPeekTimerActs) {
    start([](config::AppConfig& c) {
        c.overlay_idle_behavior = OverlayIdleBehavior::HiddenWithPeek;
    });
    schedule_overlay_idle_peek(*state, "Mode: Email");
    ASSERT_TRUE(sleepers(1));
    clock->advance(1000ms);
    schedule_overlay_idle_peek(*state, "Mode: Notes");
    ASSERT_TRUE(sleepers(2));
    clock->advance(800ms);  // the first peek's deadline: it must do nothing
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
    EXPECT_EQ(app.last_kind(), "Status");
    EXPECT_TRUE(visible(*window));
    clock->advance(1000ms);
    ASSERT_TRUE(eventually([&] { return app.last_kind() == "Dormant"; }));
    EXPECT_FALSE(visible(*window));
}

TEST_F(OverlayCoreTest, ADictationEndsThePeek) {
    start([](config::AppConfig& c) {
        c.overlay_idle_behavior = OverlayIdleBehavior::HiddenWithPeek;
    });
    schedule_overlay_idle_peek(*state, "Mode: Email");
    ASSERT_TRUE(sleepers(1));
    emit_overlay_event(*state, ev::Listening{});
    EXPECT_FALSE(state->overlay->idle_peek_active.load());
    clock->advance(2s);
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
    EXPECT_EQ(app.last_kind(), "Listening");
}

// A reader holds the settings or the session lock for a moment (the windows
// read the settings as a mode change is announced): the peek asked for then
// waits for the lock and is shown, and so is its end.
TEST_F(OverlayCoreTest, APeekAskedWhileALockIsHeldIsShownOnceItIsFree) {
    start([](config::AppConfig& c) {
        c.overlay_idle_behavior = OverlayIdleBehavior::HiddenWithPeek;
    });
    auto hold_session = [&] {
        return std::make_shared<runtime::Mutex<audio::AudioState>::Guard>(
            runtime::block_on([](std::shared_ptr<app_state::AppState> s)
                                  -> runtime::Task<runtime::Mutex<audio::AudioState>::Guard> {
                co_return co_await s->audio_state->lock();
            }(state)));
    };
    const std::vector<std::pair<const char*, std::function<std::shared_ptr<void>()>>> held{
        {"settings", [&] { return hold_settings(); }}, {"session", hold_session}};
    for (const auto& [which, hold] : held) {
        reset_overlay_state(*state);
        ASSERT_FALSE(visible(*window)) << which;
        app.clear();
        auto guard = hold();
        schedule_overlay_idle_peek(*state, "Mode: Email");
        guard.reset();
        ASSERT_TRUE(eventually([&] { return app.last_kind() == "Status"; })) << which;
        EXPECT_TRUE(visible(*window)) << which;
        ASSERT_TRUE(sleepers(1)) << which;
        // The end comes while the lock is held again: it waits too.
        guard = hold();
        clock->advance(1800ms);
        guard.reset();
        ASSERT_TRUE(eventually([&] { return app.last_kind() == "Dormant"; })) << which;
        EXPECT_FALSE(visible(*window)) << which;
        EXPECT_FALSE(state->overlay->idle_peek_active.load()) << which;
    }
}

TEST_F(OverlayCoreTest, APeekNeedsAnOverlayThatHides) {
    start();
    schedule_overlay_idle_peek(*state, "Mode: Email");
    EXPECT_TRUE(app.overlay_kinds().empty());
    EXPECT_FALSE(state->overlay->idle_peek_active.load());
}

TEST_F(OverlayCoreTest, ResetWithDictationOffHidesInTheSmallestTier) {
    start([](config::AppConfig& c) { c.dictation_enabled = false; });
    state->overlay->size_tier.store(2);
    reset_overlay_state(*state);
    EXPECT_EQ(app.last_kind(), "Hidden");
    EXPECT_EQ(state->overlay->size_tier.load(), 0);
}

// A reset that finds the settings held (a save, a window reading them) sends
// the idle pill once they are free: "Hidden" at once made the page stand its
// ready dot in for a pill that said what to fix. A newer event wins.
TEST_F(OverlayCoreTest, AResetWhileTheSettingsAreHeldSendsTheIdlePillOnceTheyAreFree) {
    start([](config::AppConfig& c) { c.provider_keys.clear(); });
    reset_overlay_state(*state);
    const std::string idle = app.last_kind();
    ASSERT_EQ(idle, "NeedsFix");
    for (const bool newer : {false, true}) {
        emit_overlay_event(*state, ev::Cancelling{});
        auto guard = hold_settings();
        reset_overlay_state(*state);
        EXPECT_EQ(app.last_kind(), "Cancelling") << newer;
        if (newer) emit_overlay_event(*state, ev::Recording{});
        guard.reset();
        if (!newer) {
            EXPECT_TRUE(eventually([&] { return app.last_kind() == idle; })) << app.last_kind();
            continue;
        }
        // The waiting reset has had the lock once this hold returns.
        guard = hold_settings();
        guard.reset();
        reset_overlay_state(*state);
        const auto kinds = app.overlay_kinds();
        ASSERT_GE(kinds.size(), 2u);
        EXPECT_EQ(kinds[kinds.size() - 2], "Recording");
        EXPECT_EQ(kinds.back(), idle);
    }
}

TEST_F(OverlayCoreTest, ResetKeepsAnOpenCommandAnswerFullAndClickable) {
    start();
    state->command_notch_open->store(true);
    reset_overlay_state(*state);
    EXPECT_EQ(state->overlay->size_tier.load(), 2);
    EXPECT_TRUE(visible(*window));
    EXPECT_GE(window->count("ignore_cursor off"), 1u);
    EXPECT_TRUE(app.overlay_kinds().empty());
}

TEST_F(OverlayCoreTest, NothingShowsBeforeOnboarding) {
    start([](config::AppConfig& c) { c.onboarding_complete = false; });
    window->with([](RecordingWindow& w) { w.visible = true; });
    ASSERT_TRUE(show_overlay_inner(*state, false));
    EXPECT_FALSE(visible(*window));
    emit_needs_fix(*state, {"no_input_device", "No microphone", "default"});
    EXPECT_TRUE(app.overlay_kinds().empty());
}

// The idle pill shows the microphone fact the watcher keeps, on every road
// that builds it: the reset at the end of a take, the peek's end, the
// watchdog's reaping of a stuck peek and the overlay page's first question.
// None of them starts a sound-server program, however long one would take.
TEST_F(OverlayCoreTest, TheIdlePillReadsTheKeptMicrophoneFactAndAsksNoSoundServer) {
    start([](config::AppConfig& c) {
        c.overlay_idle_behavior = OverlayIdleBehavior::HiddenWithPeek;
    });
    test::HangingSoundTools tools(isolated.make_dir("sound-tools"));
    auto fix_code = [&] {
        const auto sent = app.sent();
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->window == "overlay" && it->event == "overlay-state")
                return it->payload.value("kind", "") == "NeedsFix" ? it->payload.value("code", "?")
                                                                   : it->payload.value("kind", "");
        return std::string("nothing sent");
    };

    reset_overlay_state(*state);
    EXPECT_EQ(fix_code(), "Dormant") << "nothing known yet holds nothing back";

    app_state::record_input_devices(*state, false);
    reset_overlay_state(*state);
    EXPECT_EQ(fix_code(), "no_input_device");
    EXPECT_EQ(state->overlay->size_tier.load(), 1);

    // The peek's end.
    app_state::record_input_devices(*state, true);
    schedule_overlay_idle_peek(*state, "Mode: Email");
    ASSERT_TRUE(sleepers(1));
    app_state::record_input_devices(*state, false);
    clock->advance(1800ms);
    ASSERT_TRUE(eventually([&] { return fix_code() != "Status"; }));
    EXPECT_EQ(fix_code(), "no_input_device");

    // A peek the watchdog finds stuck.
    app_state::record_input_devices(*state, true);
    state->overlay->idle_peek_active.store(true);
    state->overlay->idle_peek_started_at.set(clock->now());
    app.clear();
    spawn_overlay_recovery_watchdog(state);
    ASSERT_TRUE(sleepers(1));
    clock->advance(30s);
    ASSERT_TRUE(eventually([&] { return !app.overlay_kinds().empty(); }));
    EXPECT_EQ(fix_code(), "Dormant");

    // The overlay page asks before any event was sent.
    app_state::record_input_devices(*state, false);
    state->overlay->last_event.set(std::nullopt);
    const auto first = call("get_overlay_initial_state");
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.value()["kind"], "NeedsFix") << first.text;
    EXPECT_EQ(first.value()["code"], "no_input_device") << first.text;

    EXPECT_TRUE(tools.runs().empty()) << tools.runs().front();
}

// A new fact reaches the idle pill at once, not at the next take; while a
// take runs it leaves the overlay alone, and the same fact again does nothing.
TEST_F(OverlayCoreTest, ANewMicrophoneFactRefreshesTheIdlePillBetweenTakesOnly) {
    start();
    test::HangingSoundTools tools(isolated.make_dir("sound-tools"));
    reset_overlay_state(*state);
    app.clear();

    app::keep_input_devices_fact(app, false);
    EXPECT_EQ(app.overlay_kinds(), std::vector<std::string>{"NeedsFix"});
    app::keep_input_devices_fact(app, false);
    EXPECT_EQ(app.overlay_kinds().size(), 1u) << "the same fact again";

    app.clear();
    runtime::block_on([](std::shared_ptr<app_state::AppState> s) -> runtime::Task<void> {
        auto g = co_await s->audio_state->lock();
        *g = audio::AudioState::Recording;
    }(state));
    app::keep_input_devices_fact(app, true);
    EXPECT_TRUE(app.overlay_kinds().empty()) << "a take owns the overlay";
    EXPECT_EQ(app_state::input_devices_seen(*state), app_state::InputDevicesSeen::some);
    EXPECT_TRUE(tools.runs().empty());
}

// The redraw after a new microphone fact happens under the session state's
// lock, the one a take's start takes before it draws its Starting pill: a
// take that starts meanwhile waits, and its pill is never replaced by the
// idle one.
TEST_F(OverlayCoreTest, AMicrophoneFactNeverRedrawsOverATakeThatStartedMeanwhile) {
    test::HangingSoundTools tools(isolated.make_dir("sound-tools"));
    std::mutex m;
    std::condition_variable cv;
    bool held = false, open = false;
    std::thread::id redrawing;
    app.before_sending = [&](std::string_view label, const nlohmann::json&) {
        if (label != "overlay" || std::this_thread::get_id() != redrawing) return;
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    };
    start();
    reset_overlay_state(*state);
    app.clear();

    std::thread fact([&] {
        {
            std::lock_guard lock(m);
            redrawing = std::this_thread::get_id();
        }
        app::keep_input_devices_fact(app, false);
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return held; })) << "no redraw";
    }
    // A take starts now, the way the start does: the state first, then its pill.
    std::atomic<bool> started{false};
    std::thread take([&] {
        runtime::block_on([](std::shared_ptr<app_state::AppState> s) -> runtime::Task<void> {
            auto g = co_await s->audio_state->lock();
            *g = audio::AudioState::Starting;
            emit_overlay_event(*s, ev::Starting{});
        }(state));
        started.store(true);
    });
    // The take may not draw while the redraw is under way.
    EXPECT_FALSE(test::wait_until([&] { return started.load(); }, 300ms, 5ms))
        << "the take drew while the redraw was under way";
    {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    fact.join();
    take.join();
    EXPECT_EQ(app.overlay_kinds(), (std::vector<std::string>{"NeedsFix", "Starting"}));
    EXPECT_EQ(app.last_kind(), "Starting");
}

// What the last take left on the pill (its error, the copied text) stays
// until it is dismissed; a new microphone fact redraws only an idle pill.
TEST_F(OverlayCoreTest, ANewMicrophoneFactLeavesTheLastTakesPillAlone) {
    start();
    test::HangingSoundTools tools(isolated.make_dir("sound-tools"));
    const OverlayEvent left[] = {ev::Error{"Couldn't reach the speech service.", true},
                                 ev::ClipboardFallback{"gedit", 12}};
    bool present = true;
    for (const auto& event : left) {
        emit_overlay_event(*state, event);
        app.clear();
        app::keep_input_devices_fact(app, present);
        present = !present;
        EXPECT_TRUE(app.overlay_kinds().empty()) << app.overlay_kinds().front();
    }
    reset_overlay_state(*state);
    app.clear();
    app::keep_input_devices_fact(app, present);
    EXPECT_EQ(app.overlay_kinds().size(), 1u) << "an idle pill is redrawn";
}

TEST_F(OverlayCoreTest, PlacementMovesOnlyWhenTheAnchorMoves) {
    start();
    ASSERT_TRUE(show_overlay_inner(*state, false));
    EXPECT_EQ(window->count("set_position 756,808"), 1u);
    window->clear();
    ASSERT_TRUE(update_overlay_position_inner(*state, false));
    EXPECT_EQ(window->count("set_position 756,808"), 0u);
    ASSERT_TRUE(update_overlay_position_inner(*state, true));
    EXPECT_EQ(window->count("set_position 756,808"), 1u);
    // The pill's rectangle follows the window: bottom centre of the canvas.
    EXPECT_EQ(state->overlay->pill_hit_rect.get(), (Rect{930, 990, 990, 1016}));
}

TEST_F(OverlayCoreTest, UnpluggingThePinnedMonitorMovesToThePrimary) {
    start();
    window->with([](RecordingWindow& w) {
        w.monitors = {{{1920, 0, 1280, 1024}, 1.0}, {{0, 0, 1920, 1080}, 1.0}};
    });
    ASSERT_TRUE(update_overlay_position_inner(*state, false));
    EXPECT_EQ(window->count("set_position 2356,752"), 1u);
    window->with([](RecordingWindow& w) { w.monitors = {{{0, 0, 1920, 1080}, 1.0}}; });
    ASSERT_TRUE(update_overlay_position_inner(*state, false));
    EXPECT_EQ(window->count("set_position 756,808"), 1u);
}

TEST_F(OverlayCoreTest, ABusySettingsLockNeverBlocksTheOverlay) {
    start([](config::AppConfig& c) { c.overlay_position = config::OverlayPosition::TopLeft; });
    ASSERT_TRUE(update_overlay_position_inner(*state, true));
    EXPECT_EQ(window->count("set_position 64,64"), 1u);
    auto held = state->config->try_lock();
    ASSERT_TRUE(held);
    // With the settings locked the last placement settings and the cached
    // onboarding flag stand in; nothing waits.
    ASSERT_TRUE(update_overlay_position_inner(*state, true));
    EXPECT_EQ(window->count("set_position 64,64"), 2u);
    EXPECT_TRUE(overlay_onboarding_complete(*state));
    reset_overlay_state(*state);
    emit_overlay_event(*state, ev::Recording{});
    schedule_overlay_idle_peek(*state, "Mode: Email");
    EXPECT_EQ(app.last_kind(), "Recording");
}

TEST_F(OverlayCoreTest, ResizeFollowsThePillScaleWithTolerance) {
    start([](config::AppConfig& c) { c.pill_scale = 1.5; });
    EXPECT_FALSE(resize_overlay_inner(*state, 1));
    EXPECT_EQ(window->count("set_size 612x312"), 1u);
    window->clear();
    window->with([](RecordingWindow& w) { w.size = {640, 330}; });  // 28 x 18 larger
    EXPECT_FALSE(resize_overlay_inner(*state, 2));
    EXPECT_EQ(window->calls().size(), 0u);
    EXPECT_EQ(state->overlay->size_tier.load(), 2);
}

TEST_F(OverlayCoreTest, WatchdogRecoversAfterADisplayChange) {
    start();
    ASSERT_TRUE(show_overlay_inner(*state, false));
    spawn_overlay_recovery_watchdog(state);
    ASSERT_TRUE(sleepers(1));
    // The screen shrinks, as an xrandr change does.
    window->with([](RecordingWindow& w) { w.monitors = {{{0, 0, 1600, 900}, 1.0}}; });
    record_overlay_heartbeat(*state);
    window->clear();
    app.clear();
    clock->advance(30s);
    ASSERT_TRUE(eventually([&] { return window->count("set_position 596,628") == 1; }));
    ASSERT_TRUE(eventually([&] {
        const auto sent = app.sent();
        return std::any_of(sent.begin(), sent.end(),
                           [](const SentEvent& e) { return e.event == "overlay-recover"; });
    }));
    EXPECT_EQ(app.last_kind(), "Dormant");
}

TEST_F(OverlayCoreTest, AStalePageIsReloadedAndThenTheUserIsTold) {
    start();
    ASSERT_TRUE(show_overlay_inner(*state, false));
    spawn_overlay_recovery_watchdog(state);
    ASSERT_TRUE(sleepers(1));
    record_overlay_heartbeat(*state);  // and never again: the page is gone
    auto stale_cycle = [&] {
        clock->advance(30s);  // the watchdog finds the heartbeat stale
        ASSERT_TRUE(sleepers(2));
        clock->advance(5s);  // the recovery waits for the page, then hides and shows
        ASSERT_TRUE(sleepers(2));
        clock->advance(50ms);
        ASSERT_TRUE(sleepers(2));
        clock->advance(5s);  // still silent: reload or give up
    };
    // After a reload the recovery waits for the page; the next cycle starts
    // once that wait is over and the recovery has told the page.
    auto page_settled = [&] {
        ASSERT_TRUE(sleepers(2));
        const auto told = recover_events();
        clock->advance(500ms);
        ASSERT_TRUE(eventually([&] { return recover_events() > told; }));
    };
    stale_cycle();
    ASSERT_TRUE(eventually([&] { return window->count("script location.reload()") == 1; }));
    page_settled();
    stale_cycle();
    ASSERT_TRUE(eventually([&] { return window->count("script location.reload()") == 2; }));
    page_settled();
    stale_cycle();
    ASSERT_TRUE(eventually([&] { return !notifications->all().empty(); }));
    EXPECT_EQ(window->count("script location.reload()"), 2u);
    EXPECT_EQ(notifications->all().front(),
              "Dictation pill could not restore. Please restart Orvel.");
}

// The notice that the recovery gave up waits for no notification service:
// the recovery ends while the service holds the call.
TEST_F(OverlayCoreTest, TheGiveUpNoticeHoldsUpNoRecovery) {
    start();
    ASSERT_TRUE(show_overlay_inner(*state, false));
    spawn_overlay_recovery_watchdog(state);
    ASSERT_TRUE(sleepers(1));
    notifications->hold();
    struct LetGo {
        Notifications& n;
        ~LetGo() { n.release(); }
    } let_go{*notifications};
    record_overlay_heartbeat(*state);
    auto& log = test::CapturedLog::instance();
    const auto ended_before = log.count_starting_with("overlay_recovery trigger=");
    for (int reloads = 0; reloads < 3; ++reloads) {
        clock->advance(30s);
        ASSERT_TRUE(sleepers(2));
        clock->advance(5s);
        ASSERT_TRUE(sleepers(2));
        clock->advance(50ms);
        ASSERT_TRUE(sleepers(2));
        clock->advance(5s);
        if (reloads == 2) break;
        ASSERT_TRUE(sleepers(2));
        const auto told = recover_events();
        clock->advance(500ms);
        ASSERT_TRUE(eventually([&] { return recover_events() > told; }));
    }
    EXPECT_TRUE(eventually([&] {
        return log.count_starting_with("overlay_recovery_failed reason=max_reload_attempts") > 0 &&
               log.count_starting_with("overlay_recovery trigger=") > ended_before;
    }));
    EXPECT_TRUE(notifications->all().empty());
    notifications->release();
    ASSERT_TRUE(eventually([&] { return !notifications->all().empty(); }));
    EXPECT_EQ(notifications->all().front(),
              "Dictation pill could not restore. Please restart Orvel.");
}

// A recovery hides and shows the window without a new event; the loop
// empties the pill's rectangle while the window is hidden.
TEST_F(OverlayCoreTest, TheIdleDotTakesClicksAgainOnceTheWindowIsBack) {
    start([](config::AppConfig& c) { c.overlay_idle_behavior = OverlayIdleBehavior::Visible; });
    emit_overlay_event(*state, ev::Dormant{});
    ASSERT_TRUE(visible(*window));
    // The pointer rests on the idle dot, bottom centre of the canvas at 756,808.
    window->with([](RecordingWindow& w) { w.pointer = Point{960, 1000}; });
    spawn_overlay_cursor_hit_test_loop(state);
    ASSERT_TRUE(sleepers(1));
    // Past the hold-off that follows the placement, so only the pointer counts.
    clock->advance(600ms);
    ASSERT_TRUE(eventually([&] { return window->count("ignore_cursor off") == 1; }));
    EXPECT_EQ(window->count("ignore_cursor on"), 1u);  // the loop's start

    window->with([](RecordingWindow& w) { w.visible = false; });
    ASSERT_TRUE(sleepers(1));
    clock->advance(33ms);
    ASSERT_TRUE(sleepers(1));
    clock->advance(100ms);
    ASSERT_TRUE(eventually([&] { return state->overlay->pill_hit_rect.get() == Rect{}; }));
    window->with([](RecordingWindow& w) { w.visible = true; });
    window->clear();
    ASSERT_TRUE(sleepers(1));
    clock->advance(100ms);
    EXPECT_TRUE(eventually([&] { return window->count("ignore_cursor off") == 1; }))
        << ::testing::PrintToString(window->calls());
    EXPECT_EQ(window->count("ignore_cursor on"), 0u);
}

TEST_F(OverlayCoreTest, AFreshHeartbeatNeedsNoRecovery) {
    start();
    ASSERT_TRUE(show_overlay_inner(*state, false));
    spawn_overlay_recovery_watchdog(state);
    ASSERT_TRUE(sleepers(1));
    clock->advance(29s);
    record_overlay_heartbeat(*state);
    window->clear();
    clock->advance(1s);
    ASSERT_TRUE(sleepers(1));  // the watchdog sleeps again
    EXPECT_EQ(window->count("show"), 0u);
}

}  // namespace
}  // namespace orvel::overlay::testing
