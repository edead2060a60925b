// The six dictation hotkeys: which registrations the settings give, and what
// their press, release and cancel handlers do to the state, the settings
// file, the overlay and the dictation control.
#include "app/hotkey_actions.hpp"

#include <fstream>

#include "config/mode_catalog.hpp"
#include "hotkey/registry.hpp"
#include "integration/hotkey_actions/action_fixture.hpp"
#include "log/log.hpp"
#include "peers/captured_log.hpp"
#include "peers/log_capture.hpp"

namespace orvel::app::testing {
namespace {

// The settings file is written off the io threads: an fsync there would
// hold up every task behind it.
void expect_settings_written_off_the_io_threads() {
    // The captured log is one shared instance, so callers clear it just before the action.
    // Otherwise writes made during start() would be judged too.
    const auto writes = test::CapturedLog::instance().starting_with("Writing config to temp");
    // Without this check the loop would pass on an empty list, that is, when nothing was saved at
    // all.
    EXPECT_FALSE(writes.empty());
    for (const auto& w : writes) EXPECT_FALSE(w.on_io_thread) << w.message;
}

using Registrations = std::vector<hotkey::HotkeyRegistration>;

// Keeps the order of the list, so the comparisons below check the order of the registrations as
// well as their presence.
std::vector<std::string> ids(const Registrations& list) {
    std::vector<std::string> out;
    for (auto& r : list) out.push_back(r.id);
    return out;
}

class HotkeyActions : public ActionFixture {
protected:
    // Stores a press time `held` before now, or none, and then releases with that same now. The
    // elapsed time is therefore exact: 299ms gives 299 even on a slow machine.
    void press_release(PushToTalk key, std::optional<std::chrono::milliseconds> held) {
        const auto now = std::chrono::steady_clock::now();
        runtime::block_on([](std::shared_ptr<app_state::AppState> s,
                             std::optional<MonoTime> at) -> runtime::Task<void> {
            // The guard is gone when this coroutine ends. The release that follows needs the same
            // lock to take the press time.
            auto guard = co_await s->hotkey_pressed_at->lock();
            *guard = at;
        }(state, held ? std::optional<MonoTime>(now - *held) : std::nullopt));
        runtime::block_on(push_to_talk_release(state, state->is_recording, key, now));
    }
    std::optional<MonoTime> pressed_at() {
        return runtime::block_on(
            [](std::shared_ptr<app_state::AppState> s) -> runtime::Task<std::optional<MonoTime>> {
                auto guard = co_await s->hotkey_pressed_at->lock();
                co_return *guard;
            }(state));
    }
    // Tests that look into the latency trace call this before the press or release they measure.
    void env_marker_on() { std::ofstream(env.dir() / "latency-debug") << ""; }
    // True if some line ends in the marker with a tab right before it, so the whole last field has
    // to match: "T1" is found in "5\tT1" but not in "5\tXT1". The size test keeps the index of the
    // tab from running below zero. A trace file that does not exist reads as no match.
    bool trace_has(const std::string& marker) {
        std::ifstream in(env.dir() / "latency-trace.log");
        std::string line;
        while (std::getline(in, line))
            if (line.size() > marker.size() &&
                line.compare(line.size() - marker.size(), marker.size(), marker) == 0 &&
                line[line.size() - marker.size() - 1] == '\t')
                return true;
        return false;
    }
    bool voice_edit() {
        return runtime::block_on([](std::shared_ptr<app_state::AppState> s) -> runtime::Task<bool> {
            auto guard = co_await s->voice_edit_active->lock();
            co_return *guard;
        }(state));
    }
};

TEST_F(HotkeyActions, RegistrationsFollowTheSettings) {
    start();
    // The keys stand in the order hold, toggle, language toggle, ask, voice edit, mode cycle,
    // which is also the order of the resulting registrations.
    DictationHotkeys all{"Ctrl+Alt+Space", "Ctrl+Alt+T", "Ctrl+Alt+L",
                         "Ctrl+Alt+A",     "Ctrl+Alt+E", "Ctrl+Shift+M"};
    struct Case {
        DictationHotkeys keys;
        // Without a mode both the hold and the toggle key are registered. A mode keeps its own key
        // and drops the other; the remaining four do not depend on it.
        std::optional<config::RecordingMode> mode;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {all,
         std::nullopt,
         {"hold", "toggle", "language-toggle", "ask-orvel", "voice-edit", "mode-cycle"}},
        {all,
         config::RecordingMode::Toggle,
         {"toggle", "language-toggle", "ask-orvel", "voice-edit", "mode-cycle"}},
        {all,
         config::RecordingMode::Hold,
         {"hold", "language-toggle", "ask-orvel", "voice-edit", "mode-cycle"}},
        {{}, std::nullopt, {}},
        {{"  ", "", std::nullopt, "\t", std::nullopt, std::nullopt}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        test::LogCapture logs;
        auto list = create_registrations(state, state->is_recording, c.keys, c.mode);
        EXPECT_EQ(ids(list), c.expect);
        if (c.mode == config::RecordingMode::Toggle) {
            // A hold key left out because of the mode must not be mentioned in the info log
            // either.
            EXPECT_FALSE(logs.has(log::Level::Info, "Hold")) << logs.dump();
        }
        if (c.expect.empty()) {
            // Keys that are missing, empty or made of blanks count as not set: they give no
            // registration and no log line that claims one.
            EXPECT_EQ(logs.count(log::Level::Info, "registered"), 0u) << logs.dump();
        }
        for (auto& r : list) {
            EXPECT_EQ(r.dictation, r.id == "hold" || r.id == "toggle") << r.id;
            // The cancel handler does not follow the dictation flag: voice-edit has one without
            // being marked as dictation, and toggle is marked but has none.
            EXPECT_EQ(static_cast<bool>(r.on_cancel), r.id == "hold" || r.id == "voice-edit");
            EXPECT_TRUE(r.on_press && r.on_release);
        }
    }
}

TEST_F(HotkeyActions, UnparsableKeyCostsOnlyItsOwnRow) {
    start();
    test::LogCapture logs;
    DictationHotkeys keys;
    // Both dictation keys are unreadable but are logged differently: the hold key as an error, the
    // toggle key as a warning.
    keys.hold = "Ctrl+Bogus";
    keys.toggle = "Ctrl+Nope";
    // The blanks around the key do not stop it from being parsed. The log shows the setting as it
    // was typed, so the expected message below contains them too.
    keys.voice_edit = "  Ctrl+Alt+E  ";
    auto list = create_registrations(state, state->is_recording, keys, std::nullopt);
    EXPECT_EQ(ids(list), std::vector<std::string>{"voice-edit"});
    EXPECT_EQ(logs.count(log::Level::Error, "Failed to parse hold hotkey: Ctrl+Bogus"), 1u)
        << logs.dump();
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to parse toggle dictation hotkey: Ctrl+Nope"),
              1u);
    EXPECT_TRUE(logs.has(log::Level::Info, "Voice-edit hotkey registered:   Ctrl+Alt+E  "));
}

TEST_F(HotkeyActions, ReleaseDecidesBetweenStopAndCancelByHoldTime) {
    struct Case {
        std::uint64_t min_hold;
        std::optional<std::chrono::milliseconds> held;  // none: no press time known
        std::string expect;
        std::string marker;
        bool info_line;
    };
    // The minimum is inclusive: with 300, a hold of 299 ms cancels and one of 300 ms stops. With a
    // minimum of 0 even a hold of 0 ms keeps the take. If the press time is unknown, the release
    // stops rather than cancels, so no speech is thrown away on a guess.
    const Case cases[] = {
        {300, 299ms, "cancel", "hold_release_short_elapsed_299_min_300", true},
        {300, 300ms, "stop", "hold_release_long_elapsed_300_min_300", false},
        {0, 0ms, "stop", "hold_release_long_elapsed_0_min_0", false},
        {300, std::nullopt, "stop", "hold_release_no_start_time", false},
    };
    start();
    env_marker_on();
    for (const auto& c : cases) {
        {
            auto s = live();
            s.min_hold_ms = c.min_hold;
            // Saves the changed copy under the settings lock, which is released at the end of the
            // coroutine so that the release handler can read the new minimum.
            runtime::block_on([](std::shared_ptr<app_state::AppState> st,
                                 config::AppConfig v) -> runtime::Task<void> {
                auto guard = co_await st->config->lock();
                (void)guard->save(std::move(v));
            }(state, s));
        }
        // Clears the calls of the case before, since the comparison below expects exactly one.
        hooks->clear();
        test::LogCapture logs;
        press_release(PushToTalk::Hold, c.held);
        EXPECT_EQ(hooks->calls(), std::vector<std::string>{c.expect}) << c.marker;
        EXPECT_EQ(logs.has(log::Level::Info, "Hold release: elapsed"), c.info_line) << logs.dump();
        if (c.info_line) {
            EXPECT_TRUE(
                logs.has(log::Level::Info,
                         "Hold release: elapsed 299 ms < min_hold_ms 300 \u2192 short press"));
        }
        if (!c.held) {
            EXPECT_TRUE(logs.has(log::Level::Warn, "Hold release: no press_start_time"));
        }
        // The trace file keeps growing over the cases. Each case has a marker of its own, so a hit
        // cannot stem from an earlier one.
        EXPECT_TRUE(trace_has(c.marker)) << c.marker;
        EXPECT_FALSE(pressed_at().has_value()) << "the release consumes the press time";
    }
}

// Onboarding finished after start-up: the press with dictation off shows the
// notice at once, without a restart.
TEST_F(HotkeyActions, DictationOffNoticeFollowsOnboardingFinishedSinceStart) {
    start([](auto& s) {
        s.onboarding_complete = false;
        s.dictation_enabled = false;
        s.active_mode_id = "default";
    });
    runtime::block_on(push_to_talk_press(state, state->is_recording, PushToTalk::Hold,
                                         std::chrono::steady_clock::now()));
    EXPECT_TRUE(hooks->calls().empty()) << "before onboarding the overlay stays away";
    // Changes the settings of the running state, and nothing is started again. The second press
    // shows the notice only if the handler reads the current value instead of one remembered from
    // the start.
    auto saved = runtime::block_on(config::update_config(
        *state->config, [](config::AppConfig& c) { c.onboarding_complete = true; }));
    ASSERT_TRUE(saved);
    runtime::block_on(push_to_talk_press(state, state->is_recording, PushToTalk::Hold,
                                         std::chrono::steady_clock::now()));
    EXPECT_EQ(
        hooks->calls(),
        std::vector<std::string>{
            R"(overlay:NeedsFix:{"code":"dictation_off","message":"Dictation is off","mode_id":"default"})"});
}

TEST_F(HotkeyActions, DictationOffRefusesThePressAndIgnoresAReleaseWithNothingToEnd) {
    start([](auto& s) {
        s.dictation_enabled = false;
        s.active_mode_id = "default";
    });
    runtime::block_on(push_to_talk_press(state, state->is_recording, PushToTalk::VoiceEdit,
                                         std::chrono::steady_clock::now()));
    EXPECT_EQ(
        hooks->calls(),
        std::vector<std::string>{
            R"(overlay:NeedsFix:{"code":"dictation_off","message":"Dictation is off","mode_id":"default"})"});
    // The refusal comes before the press leaves its mark: a voice-edit key that was turned away
    // must not switch the flag on for a later take.
    EXPECT_FALSE(voice_edit());

    hooks->clear();
    // No take is running, so the release makes neither a stop nor a cancel call, although 500 ms
    // would be a long enough hold.
    press_release(PushToTalk::Hold, 500ms);
    EXPECT_TRUE(hooks->calls().empty());

    // Switched off while a take runs: the release still ends it.
    set_audio(audio::AudioState::Recording);
    // Both signs of a running take are set, the audio state and the flag. Dictation remains off,
    // so it is the running take that lets the release through.
    state->is_recording->store(true);
    press_release(PushToTalk::Hold, 500ms);
    EXPECT_EQ(hooks->calls(), std::vector<std::string>{"stop"});
    EXPECT_EQ(audio(), audio::AudioState::Idle);

    // The listener abandoning a chord always cancels.
    hooks->clear();
    // Dictation is still off and no take is running here, yet the cancel goes through: unlike the
    // release, it does not depend on either.
    runtime::block_on(push_to_talk_cancel(state, state->is_recording));
    EXPECT_EQ(hooks->calls(), std::vector<std::string>{"cancel"});
}

TEST_F(HotkeyActions, PressStartsWithTheKeysVoiceEditValue) {
    start();
    const auto at = std::chrono::steady_clock::now();
    runtime::block_on(push_to_talk_press(state, state->is_recording, PushToTalk::VoiceEdit, at));
    EXPECT_TRUE(voice_edit());
    // The stored time is the one handed in, not a clock reading made later in the handler, so time
    // spent getting to the handler does not shorten the hold.
    EXPECT_EQ(pressed_at(), at);
    EXPECT_EQ(hooks->calls(), (std::vector<std::string>{"start", "start-done"}));
    // Ends the first take by hand, so that the second press does not meet one under way.
    set_audio(audio::AudioState::Idle);
    runtime::block_on(
        push_to_talk_press(state, state->is_recording, PushToTalk::Hold, std::nullopt));
    EXPECT_FALSE(voice_edit()) << "the last press wins";
    EXPECT_EQ(pressed_at(), at) << "a press without a time leaves the stored one";
}

TEST_F(HotkeyActions, QuickReleaseWaitsForTheStartItFollows) {
    start();
    // The start lasts much longer than the gap between the two callbacks, so the release arrives
    // while the start is still running.
    hooks->start_takes = 400ms;
    auto list = create_registrations(state, state->is_recording,
                                     DictationHotkeys::from_settings(live()), std::nullopt);
    ASSERT_FALSE(list.empty());
    ASSERT_EQ(list[0].id, "hold");
    // The two callbacks run back to back, as for a quick tap. Their work goes on after they
    // return, which is why the test waits for the outcome below.
    hotkey::run_callback(list[0].on_press, "press");
    hotkey::run_callback(list[0].on_release, "release");
    // Waits for either ending. A wrong "stop" then fails at the comparison below instead of using
    // up the 10 s.
    ASSERT_TRUE(
        test::wait_until([&] { return hooks->count("stop") + hooks->count("cancel") > 0; }, 10s));
    auto calls = hooks->calls();
    // Guards the three indexed reads that follow.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "start");
    // The release must not overtake the start. If it were handled before "start-done", it would
    // find nothing to end and the take would go on recording with no key held.
    EXPECT_EQ(calls[1], "start-done");
    EXPECT_EQ(calls[2], "cancel") << "a tap shorter than min_hold_ms throws the take away";
    EXPECT_EQ(audio(), audio::AudioState::Idle) << "the take did not keep recording";
}

TEST_F(HotkeyActions, ToggleAndAsk) {
    start([](auto& s) { s.dictation_enabled = false; });
    runtime::block_on(toggle_press(state, state->is_recording));
    EXPECT_TRUE(hooks->has_prefix("overlay:NeedsFix:"));
    // A refused toggle stores no press time, just as a refused push-to-talk press leaves the
    // voice-edit flag alone.
    EXPECT_FALSE(pressed_at().has_value());

    runtime::block_on([](std::shared_ptr<app_state::AppState> st) -> runtime::Task<void> {
        auto guard = co_await st->config->lock();
        // Copy, change and save happen under one lock, so no other save can fall in between and be
        // overwritten by this older copy.
        auto s = guard->snapshot();
        s.dictation_enabled = true;
        (void)guard->save(std::move(s));
        // Switches the flag on beforehand, so that the toggle press has something to reset. With
        // the flag already false the check below would prove nothing.
        auto ve = co_await st->voice_edit_active->lock();
        *ve = true;
    }(state));
    hooks->clear();
    runtime::block_on(toggle_press(state, state->is_recording));
    EXPECT_EQ(hooks->calls(), std::vector<std::string>{"toggle"});
    EXPECT_TRUE(pressed_at().has_value());
    EXPECT_FALSE(voice_edit());

    hooks->clear();
    runtime::block_on(ask_orvel_press(state, state->is_recording));
    // The flag is set by hand because the recorded "ask" starts no real take. The same key then
    // works as a stop: the first press gives "ask", the second "stop".
    state->is_recording->store(true);
    runtime::block_on(ask_orvel_press(state, state->is_recording));
    EXPECT_EQ(hooks->calls(), (std::vector<std::string>{"ask", "stop"}));
}

// An empty language list means that the mode has none of its own.
config::DictationMode make_mode(std::string id, std::string name,
                                std::vector<std::string> languages = {}) {
    config::DictationMode m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.languages = std::move(languages);
    return m;
}

TEST_F(HotkeyActions, LanguageToggleSwapsTheFirstTwoLanguages) {
    start([](auto& s) {
        s.languages = {"en", "fr", "de"};
        s.active_mode_id = "notes";
        s.default_mode_id = "notes";
    });
    // A mode without its own list follows the default mode's.
    auto before = live();
    bool has_notes = false;
    // Checks the ground the test stands on: "notes" exists and has no languages of its own. With
    // its own list, the swap would have no reason to reach the default mode.
    for (auto& m : before.modes) has_notes |= m.id == "notes" && m.languages.empty();
    ASSERT_TRUE(has_notes);
    // Drops the writes made during start(), so that only those of the toggle are checked.
    test::CapturedLog::instance().clear();
    runtime::block_on(language_toggle_press(state));
    expect_settings_written_off_the_io_threads();
    // Reads the file rather than the settings in memory, so a swap that was never saved would fail
    // here.
    auto after = on_disk();
    // Only the first two trade places: en, fr, de becomes fr, en, de. The active mode follows the
    // default mode, so the default mode's list is expected to change in the same way.
    EXPECT_EQ(after.languages, (std::vector<std::string>{"fr", "en", "de"}));
    for (auto& m : after.modes)
        if (m.id == "default") {
            EXPECT_EQ(m.languages, (std::vector<std::string>{"fr", "en", "de"}));
        }
    // The windows hear of the new settings before the overlay names the language, and the
    // highlighted one is the new first entry, "fr".
    EXPECT_EQ(hooks->calls(),
              (std::vector<std::string>{
                  "settings_updated:notes",
                  R"(overlay:Status:{"highlight":"French","message":"Language: "})"}));
}

TEST_F(HotkeyActions, LanguageToggleWithOneLanguageOrNoModeDoesNothing) {
    start([](auto& s) { s.languages = {"en"}; });
    // The file time is taken after start(). If it is unchanged afterwards, the press did not write
    // the file again, not even with the same content.
    const auto before = std::filesystem::last_write_time(env.dir() / "config.json");
    runtime::block_on(language_toggle_press(state));
    EXPECT_TRUE(hooks->calls().empty());
    EXPECT_EQ(std::filesystem::last_write_time(env.dir() / "config.json"), before);
}

TEST_F(HotkeyActions, ModeCycleSkipsModesThatAreNotReady) {
    start([](auto& s) {
        s.modes = {make_mode("A", "Alpha"), make_mode("B", "Beta"), make_mode("C", "Gamma")};
        s.active_mode_id = "A";
        s.default_mode_id = "A";
    });
    hooks->set_not_ready({"B"});
    // Stands for an automatic switch in effect, so that the press has a flag to clear.
    state->auto_activate_applied->store(true);
    // Reads the list back instead of using the three modes above, because it can hold more than
    // was put in.
    const auto modes = live().modes;
    ASSERT_GE(modes.size(), 3u);
    test::CapturedLog::instance().clear();
    runtime::block_on(mode_cycle_press(state, state->is_recording));
    expect_settings_written_off_the_io_threads();
    auto saved = on_disk();
    // The built-in modes come back on save; the cycle follows list order.
    std::size_t p = 0;
    while (modes[p].id != "A") ++p;
    config::DictationMode next;
    // Works out the expected mode as the cycle should: step on from A, wrap at the end and skip B.
    // For a list A, B, C, step 1 gives B, which is not ready, and step 2 gives C. Stopping before
    // a full round keeps A itself from being picked.
    for (std::size_t step = 1; step < modes.size(); ++step) {
        next = modes[(p + step) % modes.size()];
        if (next.id != "B") break;
    }
    // A manual switch moves the default mode along with the active one.
    EXPECT_EQ(saved.active_mode_id, next.id);
    EXPECT_EQ(saved.default_mode_id, next.id);
    EXPECT_TRUE(saved.sync_settings_rev.has_value());
    EXPECT_FALSE(state->auto_activate_applied->load()) << "a manual switch ends an automatic one";
    auto changed = app.named("mode-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].payload, next.id);
    const std::string name = config::user_facing_mode_name(next.id, next.name);
    // The event carries the id, while the peek shows the user-facing name. The overlay is reset
    // before the peek, so the reset cannot wipe the new text.
    EXPECT_EQ(hooks->calls(), (std::vector<std::string>{"settings_updated:" + next.id,
                                                        "reset_overlay", "peek:Mode: " + name}));

    // During a recording the overlay gets a notice instead of the idle peek.
    hooks->clear();
    state->is_recording->store(true);
    runtime::block_on(mode_cycle_press(state, state->is_recording));
    // Two calls instead of three: the overlay reset is left out while recording. The assertion
    // also guards the index below.
    ASSERT_EQ(hooks->calls().size(), 2u);
    EXPECT_TRUE(hooks->calls()[1].starts_with("overlay:Status:")) << hooks->calls()[1];
}

TEST_F(HotkeyActions, ModeCycleWithNothingReady) {
    start();
    std::set<std::string> all;
    for (auto& m : live().modes) all.insert(m.id);
    // With every mode marked as not ready, the active one included, the cycle goes round without
    // finding a target.
    hooks->set_not_ready(all);
    const auto active = live().active_mode_id;
    runtime::block_on(mode_cycle_press(state, state->is_recording));
    // The overlay is still reset, but nothing is announced, and the file keeps the mode that was
    // active before.
    EXPECT_EQ(hooks->calls(), std::vector<std::string>{"reset_overlay"});
    EXPECT_EQ(on_disk().active_mode_id, active);
    EXPECT_TRUE(app.named("mode-changed").empty());
}

TEST_F(HotkeyActions, PressCallbackWritesTheLatencyMarkers) {
    start();
    env_marker_on();
    auto list = create_registrations(state, state->is_recording,
                                     DictationHotkeys::from_settings(live()), std::nullopt);
    ASSERT_EQ(list[0].id, "hold");
    hotkey::run_callback(list[0].on_press, "press");
    // Part of the markers come from the work the callback starts, not from the callback itself.
    // Once the start is done they have all been written, so the trace can be read without a race.
    ASSERT_TRUE(hooks->wait_for("start-done"));
    for (const char* marker :
         {"T0", "hold_callback_invoked", "T1", "hold_spawn_started", "hold_config_acquired"})
        EXPECT_TRUE(trace_has(marker)) << marker;
}

}  // namespace
}  // namespace orvel::app::testing
