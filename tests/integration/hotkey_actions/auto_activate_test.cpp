// The auto-activation loop, one tick at a time (the test is the clock): rule
// switches and returns, the application-class switch, the sensitive
// application peek and flag, and the ticks that must change nothing.
#include "app/auto_activate.hpp"

#include "config/app_config.hpp"
#include "integration/hotkey_actions/action_fixture.hpp"
#include "peers/captured_log.hpp"
#include "peers/test_env.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app::testing {
namespace {

using config::AutoActivateOs;
using config::AutoActivateRule;
using config::PatternType;

config::DictationMode rule_mode(std::string id, std::string name,
                                std::vector<AutoActivateRule> rules) {
    config::DictationMode m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.auto_activate_rules = std::move(rules);
    return m;
}

class AutoActivate : public ActionFixture {
protected:
    // Answers the class question from a table and keeps every question.
    AppClassRequest ask = [this](config::AppConfig, std::string name,
                                 std::string title) -> runtime::Task<std::optional<std::string>> {
        questions.emplace_back(name, title);
        auto it = answers.find(name);
        co_return it == answers.end() ? std::nullopt : it->second;
    };

    void in_front(std::string app, std::string title = "Window") {
        hooks->set_foreground(ForegroundApp{std::move(app), std::move(title)});
    }
    void tick() { runtime::block_on(auto_activate_tick(state, memory, ask)); }
    void start_with_rules(const std::function<void(config::AppConfig&)>& more = {}) {
        start([&](config::AppConfig& s) {
            s.modes.push_back(rule_mode("code-mode", "Code", {{"term", PatternType::ProcessName}}));
            s.modes.push_back(rule_mode(
                "mac-only", "Mac", {{"gedit", PatternType::ProcessName, AutoActivateOs::MacOs}}));
            s.active_mode_id = "default";
            s.default_mode_id = "default";
            if (more) more(s);
        });
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (auto& e : app.events()) out.push_back(e.event);
        return out;
    }

    AutoActivateMemory memory;
    std::map<std::string, std::optional<std::string>> answers;
    std::vector<std::pair<std::string, std::string>> questions;
};

TEST_F(AutoActivate, RuleSwitchesAndLeavingReturnsToTheUsersMode) {
    start_with_rules();
    in_front("xfce4-terminal");
    tick();
    EXPECT_EQ(live().active_mode_id, "code-mode");
    EXPECT_EQ(on_disk().default_mode_id, "default") << "the user's mode is never changed";
    EXPECT_TRUE(state->auto_activate_applied->load());
    EXPECT_EQ(event_names(), (std::vector<std::string>{"mode-changed", "auto-activate-switched"}));
    EXPECT_EQ(app.named("mode-changed")[0].payload, "code-mode");
    EXPECT_EQ(
        app.named("auto-activate-switched")[0].payload,
        (nlohmann::json{
            {"mode_name", "Code"}, {"triggered_by_app", "xfce4-terminal"}, {"is_restore", false}}));
    EXPECT_EQ(hooks->calls(), (std::vector<std::string>{"settings_updated:code-mode",
                                                        "reset_overlay", "peek:Mode: Code"}));

    // Staying in front changes nothing.
    app.clear();
    hooks->clear();
    tick();
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(hooks->calls().empty());

    in_front("gedit");
    tick();
    EXPECT_EQ(live().active_mode_id, "default");
    EXPECT_FALSE(state->auto_activate_applied->load());
    ASSERT_EQ(app.named("auto-activate-switched").size(), 1u);
    EXPECT_EQ(app.named("auto-activate-switched")[0].payload,
              (nlohmann::json{
                  {"mode_name", "Plain"}, {"triggered_by_app", nullptr}, {"is_restore", true}}));
    EXPECT_EQ(hooks->calls(), (std::vector<std::string>{"settings_updated:default", "reset_overlay",
                                                        "peek:Restored: Plain"}));
    EXPECT_TRUE(questions.empty()) << "smart switching is off";
}

TEST_F(AutoActivate, RuleForTheActiveModeOnlyStartsTracking) {
    start_with_rules();
    // Loading puts the user's mode in force, so the active one is chosen afterwards.
    runtime::block_on([](std::shared_ptr<app_state::AppState> st) -> runtime::Task<void> {
        auto guard = co_await st->config->lock();
        auto s = guard->snapshot();
        s.active_mode_id = "code-mode";
        (void)guard->save(std::move(s));
    }(state));
    in_front("gnome-terminal");
    tick();
    EXPECT_TRUE(state->auto_activate_applied->load());
    EXPECT_TRUE(app.events().empty());
    in_front("gedit");
    tick();
    EXPECT_FALSE(state->auto_activate_applied->load());
    EXPECT_EQ(live().active_mode_id, "default");
    EXPECT_EQ(app.named("auto-activate-switched").size(), 1u);
}

TEST_F(AutoActivate, ReturnWhenTheUsersModeIsAlreadyActiveSaysNothing) {
    start_with_rules();
    in_front("xterm");
    tick();
    // The user picks the default mode by hand while the terminal is in front.
    runtime::block_on([](std::shared_ptr<app_state::AppState> st) -> runtime::Task<void> {
        auto guard = co_await st->config->lock();
        auto s = guard->snapshot();
        s.active_mode_id = "default";
        (void)guard->save(std::move(s));
    }(state));
    app.clear();
    in_front("gedit");
    tick();
    EXPECT_FALSE(state->auto_activate_applied->load());
    EXPECT_TRUE(app.events().empty());
}

TEST_F(AutoActivate, ModeThatIsNotReadyIsNeverSwitchedTo) {
    start_with_rules();
    hooks->set_not_ready({"code-mode"});
    in_front("xterm");
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(live().active_mode_id, "default");
    EXPECT_FALSE(state->auto_activate_applied->load());
    EXPECT_EQ(hooks->count("reset_overlay"), 3u) << "the idle overlay shows what to fix";
    EXPECT_TRUE(app.events().empty());
}

TEST_F(AutoActivate, RuleForAnotherSystemNeverSwitches) {
    start_with_rules();
    in_front("gedit");
    tick();
    tick();
    EXPECT_EQ(live().active_mode_id, "default");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(AutoActivate, DictationOffMeansNoPeekNoSwitchNoQuestion) {
    start_with_rules([](auto& s) {
        s.dictation_enabled = false;
        s.decision_features.smart_auto_switch = true;
        s.device_token = "dev-123";
        s.privacy.sensitive_app_patterns = {config::SensitiveAppPattern{
            "xterm", PatternType::ProcessName, config::PrivacyAction::ForceLocal}};
    });
    hooks->local_ready = true;
    answers["xterm"] = "coding";
    in_front("xterm");
    tick();
    tick();
    EXPECT_EQ(live().active_mode_id, "default");
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(hooks->calls().empty());
    EXPECT_TRUE(questions.empty());
    // A take that runs anyway still gets its sensitive flag.
    set_audio(audio::AudioState::Recording);
    tick();
    EXPECT_TRUE(state->sensitive_app_active->load());
}

// A switch whose save fails (the settings file cannot be written) is logged
// once and not tried again every tick. The manager makes the record live
// before it writes, so the mode is in effect in memory all the same: the
// next ticks find it active and announce nothing. The file is written off
// the io threads, and once it can be written the next switch is stored.
TEST_F(AutoActivate, AFailedSaveIsToldOnceAndNotRetriedEveryTick) {
    start_with_rules();
    auto& log = test::CapturedLog::instance();
    log.clear();
    // A folder where the temporary file must go: every write fails, also as root.
    const auto blocker = env.dir() / "config.json.tmp";
    std::filesystem::create_directory(blocker);
    in_front("xterm");
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(live().active_mode_id, "code-mode");
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(log.count_starting_with("Failed to switch the dictation mode to code-mode for xterm"),
              1u);
    EXPECT_EQ(log.count_starting_with("Writing config to temp"), 1u);

    std::filesystem::remove(blocker);
    in_front("gedit");
    tick();
    EXPECT_EQ(live().active_mode_id, "default");
    in_front("xterm");
    tick();
    EXPECT_EQ(live().active_mode_id, "code-mode");
    auto stored = config::read_app_config(test::read_file(env.dir() / "config.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->active_mode_id, "code-mode");
    EXPECT_EQ(log.count_starting_with("Failed to switch the dictation mode"), 1u);
    const auto writes = log.starting_with("Writing config to temp");
    ASSERT_EQ(writes.size(), 3u);
    for (const auto& w : writes) EXPECT_FALSE(w.on_io_thread) << w.message;
}

TEST_F(AutoActivate, BusySettingsLockSkipsTheTick) {
    start_with_rules();
    in_front("xterm");
    {
        auto held = state->config->try_lock();
        ASSERT_TRUE(held);
        tick();
    }
    EXPECT_EQ(live().active_mode_id, "default");
    tick();
    EXPECT_EQ(live().active_mode_id, "code-mode");
}

TEST_F(AutoActivate, ApplicationClassSwitchHoldsWhileThatApplicationIsInFront) {
    start([](auto& s) {
        s.decision_features.smart_auto_switch = true;
        s.device_token = "dev-123";
        s.active_mode_id = "default";
    });
    answers["kate"] = "coding";
    in_front("kate", "main.cpp");
    tick();
    EXPECT_EQ(live().active_mode_id, "coding");
    EXPECT_EQ(event_names(), std::vector<std::string>{"mode-changed"})
        << "no auto-activate-switched for a class switch";
    EXPECT_TRUE(hooks->has_prefix("peek:Switched: ")) << ::testing::PrintToString(hooks->calls());
    EXPECT_FALSE(state->auto_activate_applied->load());

    // The same foreground is asked about once; a new title is a new foreground.
    tick();
    EXPECT_EQ(questions.size(), 1u);
    in_front("kate", "other.cpp");
    tick();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(live().active_mode_id, "coding");

    // Another application in front: the user's mode comes back.
    app.clear();
    in_front("gimp", "image.png");
    tick();
    EXPECT_EQ(live().active_mode_id, "default");
    EXPECT_EQ(event_names(), std::vector<std::string>{"mode-changed"});
    EXPECT_TRUE(hooks->has_prefix("peek:Restored: "));
}

TEST_F(AutoActivate, SensitiveApplicationGetsThePeekOnceAndNoQuestion) {
    start([](auto& s) {
        s.decision_features.smart_auto_switch = true;
        s.device_token = "dev-123";
        s.privacy.sensitive_app_detection = true;
        s.privacy.sensitive_app_patterns = {config::SensitiveAppPattern{
            "keepass", PatternType::ProcessName, config::PrivacyAction::ForceLocal}};
    });
    hooks->local_ready = true;
    in_front("keepassxc", "Passwords");
    tick();
    tick();
    EXPECT_EQ(hooks->count("overlay:SensitiveAppPeek"), 1u);
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(state->sensitive_app_active->load()) << "the flag belongs to a take";

    // During a take the flag follows the foreground, and it ends with the take.
    set_audio(audio::AudioState::Recording);
    tick();
    EXPECT_TRUE(state->sensitive_app_active->load());
    set_audio(audio::AudioState::Idle);
    tick();
    EXPECT_FALSE(state->sensitive_app_active->load());

    in_front("gedit");
    hooks->clear();
    tick();
    EXPECT_EQ(hooks->count("reset_overlay"), 1u) << "leaving the sensitive app clears the peek";
    EXPECT_EQ(questions.size(), 1u);
}

TEST_F(AutoActivate, SensitivePeekWithoutALocalEngineResetsTheOverlayInstead) {
    start([](auto& s) {
        s.privacy.sensitive_app_patterns = {config::SensitiveAppPattern{
            "keepass", PatternType::ProcessName, config::PrivacyAction::ForceLocal}};
    });
    in_front("keepassxc");
    tick();
    EXPECT_EQ(hooks->calls(), std::vector<std::string>{"reset_overlay"});
}

// The browser window in front as the foreground cache knows it, and the
// address a reader put in the state's cache for it: read `age` ago, or (no
// age) stamped ahead so that a slow tick still finds it fresh.
void browser_window(app_state::AppState& state, std::uint64_t window,
                    std::optional<std::string> url, std::chrono::milliseconds age = 0ms) {
    const auto now = std::chrono::steady_clock::now();
    state.foreground_cache->set(app_state::ExternalForegroundCache{window, "firefox", "Docs", now});
    if (url)
        state.browser_url_cache->set(
            app_state::BrowserUrlCache{*url, age.count() != 0 ? now - age : now + 10s, window});
    else
        state.browser_url_cache->set(std::nullopt);
}

TEST_F(AutoActivate, BrowserAddressRuleSwitchesAndAnUnansweringBrowserLeavesTheModeAlone) {
    start([](config::AppConfig& s) {
        s.modes.push_back(
            rule_mode("docs-mode", "Docs", {{"^docs\\.example\\.com$", PatternType::BrowserUrl}}));
        s.active_mode_id = "default";
        s.default_mode_id = "default";
    });
    in_front("firefox", "Docs");
    browser_window(*state, 0x3a00007, "https://Docs.Example.com/d/1");
    tick();
    EXPECT_EQ(live().active_mode_id, "docs-mode");
    EXPECT_TRUE(state->auto_activate_applied->load());

    // The same window, but its address is stale (nobody read it again): the
    // browser did not answer, which is no reason to switch back.
    browser_window(*state, 0x3a00007, "https://docs.example.com/d/1", 800ms);
    app.clear();
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(live().active_mode_id, "docs-mode");
    EXPECT_TRUE(app.events().empty());

    // The address now names another site: the user's mode returns.
    browser_window(*state, 0x3a00007, "https://news.example.org/");
    tick();
    EXPECT_EQ(live().active_mode_id, "default");
    EXPECT_FALSE(state->auto_activate_applied->load());
}

TEST_F(AutoActivate, AnotherBrowserWindowWithoutAnAddressRestoresTheUsersMode) {
    start([](config::AppConfig& s) {
        s.modes.push_back(
            rule_mode("docs-mode", "Docs", {{"docs\\.example", PatternType::BrowserUrl}}));
        s.active_mode_id = "default";
        s.default_mode_id = "default";
    });
    in_front("firefox", "Docs");
    browser_window(*state, 11, "docs.example.com/x");
    tick();
    ASSERT_EQ(live().active_mode_id, "docs-mode");

    // A different window of the browser, whose address nobody knows.
    browser_window(*state, 12, std::nullopt);
    tick();
    EXPECT_EQ(live().active_mode_id, "default");

    // A browser address never counts for an application that is no browser.
    in_front("gedit", "Docs");
    state->foreground_cache->set(
        app_state::ExternalForegroundCache{13, "gedit", "Docs", std::chrono::steady_clock::now()});
    state->browser_url_cache->set(app_state::BrowserUrlCache{
        "https://docs.example.com/", std::chrono::steady_clock::now() + 10s, 13});
    tick();
    EXPECT_EQ(live().active_mode_id, "default");
}

class Reconcile : public AutoActivate {
protected:
    void choose(const std::string& mode_id) {
        runtime::block_on(
            [](std::shared_ptr<app_state::AppState> st, std::string id) -> runtime::Task<void> {
                auto guard = co_await st->config->lock();
                auto s = guard->snapshot();
                s.active_mode_id = id;
                (void)guard->save(std::move(s));
            }(state, mode_id));
        reconcile_auto_activate_after_manual_mode_change(*state, mode_id);
    }
};

TEST_F(Reconcile, ChoosingTheModeTheRulesPickStartsTrackingAnyOtherClearsIt) {
    start_with_rules();
    in_front("xterm");
    choose("code-mode");
    EXPECT_TRUE(state->auto_activate_applied->load());
    // Leaving the terminal later brings the user's mode back.
    in_front("gedit");
    tick();
    EXPECT_EQ(live().active_mode_id, "default");

    in_front("xterm");
    tick();
    ASSERT_TRUE(state->auto_activate_applied->load());
    state->auto_activate_restore_mode_id->set("default");
    choose("default");  // not what the rules pick for the terminal
    EXPECT_FALSE(state->auto_activate_applied->load());
    EXPECT_EQ(state->auto_activate_restore_mode_id->get(), std::nullopt);
}

TEST_F(Reconcile, NoForegroundClearsABusyLockChangesNothing) {
    start_with_rules();
    state->auto_activate_applied->store(true);
    hooks->set_foreground(std::nullopt);
    reconcile_auto_activate_after_manual_mode_change(*state, "code-mode");
    EXPECT_FALSE(state->auto_activate_applied->load());

    in_front("xterm");
    state->auto_activate_applied->store(false);
    {
        auto held = state->config->try_lock();
        ASSERT_TRUE(held);
        reconcile_auto_activate_after_manual_mode_change(*state, "code-mode");
    }
    EXPECT_FALSE(state->auto_activate_applied->load()) << "left as it was";
    state->auto_activate_applied->store(true);
    {
        auto held = state->config->try_lock();
        reconcile_auto_activate_after_manual_mode_change(*state, "default");
    }
    EXPECT_TRUE(state->auto_activate_applied->load()) << "left as it was";
}

}  // namespace
}  // namespace orvel::app::testing
