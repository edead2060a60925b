// The auto-activation loop, one tick at a time (the test is the clock): rule
// switches and returns, the application-class switch, the sensitive
// application peek and flag, and the ticks that must change nothing.
#include "app/auto_activate.hpp"

#include "commands/auto_activate_rules.hpp"
#include "integration/hotkey_actions/action_fixture.hpp"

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
    runtime::block_on([](std::shared_ptr<AppState> st) -> runtime::Task<void> {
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
    runtime::block_on([](std::shared_ptr<AppState> st) -> runtime::Task<void> {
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

}  // namespace
}  // namespace orvel::app::testing
