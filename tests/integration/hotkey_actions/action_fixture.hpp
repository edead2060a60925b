/*
 * Gives a test a state wired to two recorders: `app` stores the events sent to windows, and
 * `hooks` stores one string for each recorded action. SetUp creates the hooks first, so a test can
 * set the foreground or the knobs before calling start(), which saves the settings, builds the
 * state around both recorders and gives `app` a weak reference back. Each recorder guards its list
 * with its own mutex and hands out copies, so a test may read while tasks on other threads append.
 * TearDown detaches `app` from the state before letting go of it.
 */
#pragma once
// A real application state on a private data directory (real config.json),
// a window handle that keeps every event it is given, and action hooks that
// record what the hotkey actions and background tasks asked of the areas
// around them. The dictation control moves the real session state the way a
// take does, so the tasks see what they would see in the program.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/action_hooks.hpp"
#include "app/program_state.hpp"
#include "app_state/app_state.hpp"
#include "ipc/call.hpp"
#include "peers/db_env.hpp"
#include "peers/overlay_notice.hpp"
#include "peers/peer_process.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app::testing {

using namespace std::chrono_literals;

struct SentEvent {
    std::string window;  // empty: every window
    std::string event;
    nlohmann::json payload;
};

class RecordingApp : public ipc::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({"", std::string(event), payload});
    }
    void emit_to(std::string_view label, std::string_view event,
                 const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(label), std::string(event), payload});
    }
    void exit(int) override {}
    std::string app_version() const override { return "0.0.0-test"; }
    // Yields null until set_state() has run and again once the last owner drops the state. A
    // strong reference here would keep the state alive after TearDown resets it, since `app` lives
    // as long as the fixture.
    std::shared_ptr<app_state::AppState> state() const override { return state_.lock(); }

    void set_state(std::weak_ptr<app_state::AppState> s) { state_ = std::move(s); }
    std::vector<SentEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Filters the copy made by events() and takes no lock itself: the mutex is not recursive, so
    // locking here as well would deadlock.
    std::vector<SentEvent> named(std::string_view event) const {
        std::vector<SentEvent> out;
        for (auto& e : events())
            if (e.event == event) out.push_back(e);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<SentEvent> events_;
    std::weak_ptr<app_state::AppState> state_;
};

class RecordingHooks : public ActionHooks {
public:
    // Dictation control.
    runtime::Task<void> start_dictation(std::shared_ptr<app_state::AppState> s,
                                        RecordingActive r) override {
        add("start");
        {
            auto audio = co_await s->audio_state->lock();
            // A start outside Idle leaves "start" in the log without "start-done", and neither the
            // audio state nor `r` changes.
            if (*audio != audio::AudioState::Idle) co_return;
            *audio = audio::AudioState::Starting;
        }
        // The guard above is already released at this point, so during the wait other tasks can
        // take the lock and observe Starting.
        if (start_takes.count() > 0) {
            const std::chrono::steady_clock::duration wait = start_takes;
            co_await runtime::sleep_for(wait);
        }
        {
            auto audio = co_await s->audio_state->lock();
            *audio = audio::AudioState::Recording;
        }
        // The flag goes up after the state is Recording, and "start-done" is logged last, so a
        // test that waits for that entry finds both already set.
        r->store(true);
        add("start-done");
    }
    runtime::Task<void> stop_dictation(std::shared_ptr<app_state::AppState> s,
                                       RecordingActive r) override {
        add("stop");
        // `s` and `r` are by-value parameters held in this coroutine's frame, which keeps the
        // references passed on valid until end_take finishes.
        co_await end_take(*s, *r);
    }
    runtime::Task<void> cancel_dictation(std::shared_ptr<app_state::AppState> s,
                                         RecordingActive r) override {
        add("cancel");
        // With cancel_fixes off the request is logged but the take goes on, which lets a test see
        // how callers cope with a cancel that has no effect.
        if (cancel_fixes) co_await end_take(*s, *r);
    }
    runtime::Task<void> toggle_dictation(std::shared_ptr<app_state::AppState>,
                                         RecordingActive) override {
        // Only logged: the audio state and the flag stay as they are, unlike with start and stop.
        add("toggle");
        co_return;
    }
    runtime::Task<void> start_ask_orvel(std::shared_ptr<app_state::AppState>) override {
        add("ask");
        co_return;
    }

    // Windows and overlay.
    void emit_settings_updated(app_state::AppState&, const config::AppConfig& saved) override {
        add("settings_updated:" + saved.active_mode_id);
    }
    void emit_overlay_event(app_state::AppState&, const OverlayEvent& event) override {
        const auto n = test::OverlayNotice::of(event);
        // The fields are part of the entry when there are some, so count() needs the complete text
        // including the dumped JSON; has_prefix("overlay:") matches either form.
        add("overlay:" + n.kind + (n.fields.empty() ? "" : ":" + n.fields.dump()));
    }
    void reset_overlay_state(app_state::AppState&) override { add("reset_overlay"); }
    void schedule_overlay_idle_peek(app_state::AppState&, std::string text) override {
        add("peek:" + text);
    }
    bool overlay_window_exists(app_state::AppState&) override { return overlay_exists; }
    Result<void> apply_tray_menu_state(app_state::AppState&, bool enabled,
                                       audio::AudioState s) override {
        // The last part is the enumerator's number, so reordering AudioState changes the text that
        // tests compare with.
        add(std::string("tray:") + (enabled ? "on" : "off") + ":" +
            std::to_string(static_cast<int>(s)));
        return {};
    }

    // Foreground and readiness.
    std::optional<ForegroundApp> capture_and_resolve_external_foreground(
        app_state::AppState&) override {
        // Both foreground queries answer from the same stored value, so one set_foreground() call
        // steers the two of them.
        std::lock_guard lock(mutex_);
        return foreground_;
    }
    std::optional<ForegroundApp> foreground_for_auto_activate(app_state::AppState&) override {
        std::lock_guard lock(mutex_);
        return foreground_;
    }
    std::optional<std::string> validate_mode_voice_issue(const config::AppConfig&,
                                                         const config::DictationMode& m) override {
        std::lock_guard lock(mutex_);
        if (not_ready_.contains(m.id)) return std::string("not ready");
        return std::nullopt;
    }
    bool any_local_stt_ready() override { return local_ready; }

    runtime::Task<Result<void>> run_sync_cycle_with_options(app_state::AppState&,
                                                            bool manual) override {
        add(manual ? "sync:manual" : "sync");
        // The call is logged before the outcome is chosen, so a failing sync is counted as well. A
        // non-empty sync_error becomes the error text.
        if (sync_error.empty()) co_return Result<void>{};
        co_return std::unexpected(Error(sync_error));
    }
    runtime::Task<void> maybe_push_stats(app_state::AppState&) override {
        add("stats");
        co_return;
    }

    void set_foreground(std::optional<ForegroundApp> fg) {
        std::lock_guard lock(mutex_);
        foreground_ = std::move(fg);
    }
    void set_not_ready(std::set<std::string> ids) {
        std::lock_guard lock(mutex_);
        not_ready_ = std::move(ids);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Compares whole entries: after "start" and "start-done", count("start") is 1, and
    // "sync:manual" does not count as "sync".
    std::size_t count(const std::string& what) const {
        std::size_t n = 0;
        for (auto& c : calls()) n += c == what;
        return n;
    }
    // Matches only at the beginning of an entry, so "peek:" finds "peek:Mode: Code" but not an
    // entry that has it further in.
    bool has_prefix(const std::string& prefix) const {
        for (auto& c : calls())
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // An entry logged earlier satisfies the wait at once. To wait for a repeat of the same action,
    // call clear() first.
    bool wait_for(const std::string& what, std::chrono::milliseconds limit = 10s) const {
        return test::wait_until([&] { return count(what) > 0; }, limit);
    }
    // Forgets the log only; the foreground, the modes marked not ready and the knobs keep their
    // values.
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // These knobs are read without the mutex, so set them while no task that reads them is
    // running.
    std::chrono::milliseconds start_takes{0};
    bool cancel_fixes = true;
    bool overlay_exists = false;
    bool local_ready = false;
    std::string sync_error;

private:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
    }
    // Lowers the flag before the state turns Idle, the reverse of the order in start_dictation, so
    // a task that takes the lock and sees Idle finds the flag already cleared.
    static runtime::Task<void> end_take(app_state::AppState& s, std::atomic<bool>& r) {
        r.store(false);
        auto audio = co_await s.audio_state->lock();
        *audio = audio::AudioState::Idle;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::optional<ForegroundApp> foreground_;
    std::set<std::string> not_ready_;
};

// The state of a program that has just started with the given settings.
class ActionFixture : public ::testing::Test {
protected:
    void SetUp() override { hooks = std::make_shared<RecordingHooks>(); }
    void TearDown() override {
        // The test may have failed before a state existed. Resetting drops only the fixture's
        // reference, so another holder could outlive `app`; clearing the pointer first keeps it
        // from reaching a destroyed object.
        if (state) state->app = nullptr;
        state.reset();
    }

    // Writes config.json through the real manager, then creates the state.
    void start(const std::function<void(config::AppConfig&)>& edit = {}) {
        {
            auto manager = config::ConfigManager::load();
            // A failed ASSERT returns from start() alone, not from the calling test, which then
            // goes on with `state` still null.
            ASSERT_TRUE(manager) << manager.error().message();
            auto settings = manager->snapshot();
            // Set before `edit` runs, so a test can turn it off again.
            settings.onboarding_complete = true;
            if (edit) edit(settings);
            ASSERT_TRUE(manager->save(std::move(settings)));
        }
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        // None: the program's own, as start-up builds them.
        if (!program_actions) parts.actions = hooks;
        auto created = app::make_app_state(&app, std::move(parts));
        ASSERT_TRUE(created) << created.error().message();
        state = *created;
        app.set_state(state);
    }

    // Reads the settings in memory, which can differ from on_disk() when a save has failed.
    config::AppConfig live() { return state->config_snapshot(); }
    // The settings as a fresh start would read them from disk.
    config::AppConfig on_disk() {
        auto manager = config::ConfigManager::load();
        EXPECT_TRUE(manager);
        return manager->snapshot();
    }
    void set_audio(audio::AudioState s) {
        // The state and the value are arguments, not captures, so they live in the coroutine frame
        // and do not depend on the lambda object.
        runtime::block_on([](std::shared_ptr<app_state::AppState> st,
                             audio::AudioState v) -> runtime::Task<void> {
            auto guard = co_await st->audio_state->lock();
            *guard = v;
        }(state, s));
    }
    audio::AudioState audio() {
        return runtime::block_on(
            [](std::shared_ptr<app_state::AppState> st) -> runtime::Task<audio::AudioState> {
                auto guard = co_await st->audio_state->lock();
                co_return *guard;
            }(state));
    }

    // Declared first, so it is built before the other members and destroyed after them.
    test::DataDirEnv env;
    RecordingApp app;
    std::shared_ptr<RecordingHooks> hooks;
    // Builds the state with the program's own action hooks instead of `hooks`.
    bool program_actions = false;
    std::shared_ptr<app_state::AppState> state;
};

}  // namespace orvel::app::testing
