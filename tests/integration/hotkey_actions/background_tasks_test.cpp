// The audio-state watchdog (with the test's own clock), the sync tasks and
// the command notch's Escape.
#include "app/background_tasks.hpp"

#include "hotkey/registry.hpp"
#include "integration/hotkey_actions/action_fixture.hpp"
#include "log/log.hpp"
#include "peers/log_capture.hpp"

namespace orvel::app::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Each test gets a fresh fixture, so no suspicion carries over from one test to the next. Within a
// test the successive checks share one memory, which lets a stuck state build up over time.
class BackgroundTasks : public ActionFixture {
protected:
    // Takes the time as an argument instead of waiting for it, so ten minutes of checks run at
    // once. The tests below expect true just when a check had to step in.
    bool check(app_state::Clock::time_point at) {
        return runtime::block_on(audio_state_watchdog_check(state, memory, at));
    }
    WatchdogMemory memory;
    const app_state::Clock::time_point t0 = app_state::Clock::now();
};

TEST_F(BackgroundTasks, TakeThatStartsRecordingInTimeIsLeftAlone) {
    start();
    test::LogCapture logs;
    set_audio(audio::AudioState::Recording);
    // The audio state says Recording while is_recording is still false, which is suspicious. The
    // checks at 0, 2, 4, 6 and 8 s stay under the 10 s limit.
    for (int s = 0; s <= 8; s += 2) EXPECT_FALSE(check(t0 + std::chrono::seconds(s)));
    // With the flag set, state and flag agree, so the check at 10 s finds nothing to repair
    // although the limit counted from t0 is reached.
    state->is_recording->store(true);
    EXPECT_FALSE(check(t0 + 10s));
    state->is_recording->store(false);
    EXPECT_FALSE(check(t0 + 12s)) << "the suspicious time starts afresh";
    // Counted from 12 s only 8 s have passed. Had the watchdog kept t0 as the start, 20 s would be
    // over the limit and this check would return true.
    EXPECT_FALSE(check(t0 + 20s));
    EXPECT_FALSE(logs.has(log::Level::Error, "audio-state watchdog"));
    EXPECT_TRUE(hooks->calls().empty());
}

TEST_F(BackgroundTasks, ProcessingIsNeverTouched) {
    start();
    set_audio(audio::AudioState::Processing);
    // Runs up to sixty times the 10 s limit, so a longer limit for Processing would show up here
    // as well.
    for (int s = 0; s <= 600; s += 2) ASSERT_FALSE(check(t0 + std::chrono::seconds(s)));
    EXPECT_EQ(audio(), audio::AudioState::Processing);
}

TEST_F(BackgroundTasks, StuckStartIsCancelledThroughTheDictation) {
    start();
    test::LogCapture logs;
    set_audio(audio::AudioState::Starting);
    hotkey::HotkeyRegistration reg;
    reg.id = "hold";
    reg.dictation = true;
    // The flag is held through a pointer, so this handle still sees the change after the registry
    // has received its own copy of reg.
    auto held = reg.active;
    held->store(true);
    hotkey::apply_registrations({reg});

    EXPECT_FALSE(check(t0));
    EXPECT_FALSE(check(t0 + 9s));
    // The limit is inclusive: 9 s passes, exactly 10 s triggers the repair.
    EXPECT_TRUE(check(t0 + 10s));
    EXPECT_TRUE(logs.has(log::Level::Error, "audio-state watchdog: stuck in Starting for >10s"))
        << logs.dump();
    EXPECT_EQ(hooks->calls(), std::vector<std::string>{"cancel"})
        << "the cancel path resumes media and resets the overlay itself";
    EXPECT_EQ(audio(), audio::AudioState::Idle);
    EXPECT_FALSE(held->load()) << "the dictation hotkeys are no longer held";
    // The registrations live outside the fixture, so they are emptied by hand to keep "hold" out
    // of later tests.
    hotkey::apply_registrations({});
}

TEST_F(BackgroundTasks, StuckStateThatTheCancelCannotEndIsForcedToIdle) {
    start();
    // The recorded cancel now leaves the audio state as it is, which makes the watchdog fall back
    // on its own repair.
    hooks->cancel_fixes = false;
    set_audio(audio::AudioState::Recording);
    EXPECT_FALSE(check(t0));
    EXPECT_TRUE(check(t0 + 11s));
    EXPECT_EQ(audio(), audio::AudioState::Idle);
    // The order matters: the normal cancel is tried first, and only after it fails are the tray
    // and the overlay put right separately. When the cancel works, it is the only call.
    EXPECT_EQ(hooks->calls(), (std::vector<std::string>{"cancel", "tray:on:0", "reset_overlay"}));
    // Repaired: the next checks start from nothing.
    EXPECT_FALSE(check(t0 + 13s));
}

TEST_F(BackgroundTasks, SyncTasksRunOnScheduleAndLogOnlyAtDebug) {
    start();
    test::LogCapture logs;
    std::vector<app_state::Clock::duration> waits;
    // Notes the requested wait and returns at once. It captures locals by reference, which holds
    // because block_on does not return before the task is done.
    Sleeper instant = [&](app_state::Clock::duration d) -> runtime::Task<void> {
        waits.push_back(d);
        co_return;
    };
    runtime::block_on(startup_sync_task(state, instant));
    EXPECT_EQ(waits, std::vector<app_state::Clock::duration>{std::chrono::seconds(25)});
    EXPECT_EQ(hooks->calls(), (std::vector<std::string>{"sync", "stats"}));
    EXPECT_FALSE(logs.has(log::Level::Debug, "sync"));

    hooks->clear();
    hooks->sync_error = "sync is paused";
    runtime::block_on(startup_sync_task(state, instant));
    runtime::block_on(periodic_sync_round(state));
    // A failed sync does not hold back the stats: both runs still make the pair "sync", "stats".
    EXPECT_EQ(hooks->calls(), (std::vector<std::string>{"sync", "stats", "sync", "stats"}));
    EXPECT_TRUE(logs.has(log::Level::Debug, "Startup sync: sync is paused")) << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Debug, "Periodic sync: sync is paused"));

    // The periodic task waits 300 s before every round and ends with the state.
    waits.clear();
    // The task gets only a weak reference, so the reset in the sleeper below can really end the
    // state while the task waits.
    std::weak_ptr<app_state::AppState> weak = state;
    int rounds = 0;
    Sleeper counting = [&](app_state::Clock::duration d) -> runtime::Task<void> {
        waits.push_back(d);
        // The third wait drops the state. Rounds one and two have synced by then and the third
        // wakes to nothing, hence three waits but two syncs.
        if (++rounds == 3) {
            state->app = nullptr;
            state.reset();
        }
        co_return;
    };
    hooks->clear();
    runtime::block_on(periodic_sync_task(weak, counting));
    EXPECT_EQ(waits, std::vector<app_state::Clock::duration>(3, std::chrono::seconds(300)));
    EXPECT_EQ(hooks->count("sync"), 2u);
}

TEST_F(BackgroundTasks, EscapeClosesTheNotchAndDropsItsWork) {
    for (bool overlay : {false, true}) {
        SCOPED_TRACE(overlay ? "overlay open" : "overlay closed");
        // Only the first pass builds the state. The second reuses it, so the recorded events and
        // calls are cleared on each pass.
        if (!state) start();
        app.clear();
        hooks->clear();
        hooks->overlay_exists = overlay;
        state->command_notch_open->store(true);
        // The open notch is recorded both in the state and in the hotkey module, and the dismissal
        // has to clear both.
        hotkey::set_command_notch_open(true);
        // The state goes in as a parameter and so lives in the coroutine's frame. Both guards end
        // with the coroutine, which leaves the locks free for the dismissal.
        runtime::block_on([](std::shared_ptr<app_state::AppState> st) -> runtime::Task<void> {
            auto review = co_await st->command_review.lock();
            *review =
                app_state::ActiveCommandReview{"id", "name", "instr", "answer", {}, std::nullopt};
            auto paste = co_await st->pending_paste->lock();
            *paste = app_state::PendingInjection{"text", std::nullopt, std::nullopt};
        }(state));

        runtime::block_on(command_notch_dismiss_task(state));
        EXPECT_FALSE(state->command_notch_open->load());
        EXPECT_FALSE(hotkey::command_notch_open());
        // try_lock gives no value while the lock is held, so this also shows that the dismissal
        // has let go of it.
        EXPECT_FALSE(state->command_review.try_lock().value()->has_value());
        EXPECT_FALSE(state->pending_paste->try_lock().value()->has_value());
        auto sent = app.named("command-notch-dismissed");
        // One event goes out without a window name in either case. An existing overlay gets a
        // second one addressed to it.
        ASSERT_EQ(sent.size(), overlay ? 2u : 1u);
        EXPECT_EQ(sent[0].window, "");
        EXPECT_TRUE(sent[0].payload.is_null());
        if (overlay) {
            EXPECT_EQ(sent[1].window, "overlay");
        }
        EXPECT_EQ(hooks->calls(), std::vector<std::string>{"reset_overlay"});
    }
}

}  // namespace
}  // namespace orvel::app::testing
