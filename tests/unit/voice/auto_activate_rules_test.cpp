// The rules that pick a dictation mode for the application in front, the
// active mode, the mode to return to, and the language names.
#include "voice/auto_activate_rules.hpp"

#include <gtest/gtest.h>

#include "config/mode_catalog.hpp"
#include "log/log.hpp"
#include "peers/log_capture.hpp"
#include "voice/mode_health.hpp"

namespace orvel::voice {
namespace {

using config::AutoActivateOs;
using config::AutoActivateRule;
using config::PatternType;

config::DictationMode mode(std::string id, std::vector<AutoActivateRule> rules = {}) {
    config::DictationMode m;
    m.id = id;
    m.name = id + "-name";
    m.auto_activate_rules = std::move(rules);
    return m;
}

// The browser's address as a reader would give it, counting the requests.
struct BrowserAddress {
    std::optional<std::string> url = "https://Mail.Example.com/inbox?folder=1";
    int requests = 0;
    BrowserUrlSource source() {
        return [this] {
            ++requests;
            return url;
        };
    }
};

class Rules : public ::testing::Test {
protected:
    BrowserAddress address;
};

TEST_F(Rules, OneRuleAgainstTheForeground) {
    struct Case {
        AutoActivateRule rule;
        std::string app;
        std::string title;
        std::optional<std::string> host;
        bool matches;
    };
    const Case cases[] = {
        {{"firefox", PatternType::ProcessName}, "Firefox", "", {}, true},
        {{"Firefox", PatternType::ProcessName}, "Firefox", "", {}, false},
        {{"Inbox", PatternType::WindowTitle}, "thunderbird", "inbox - Mail", {}, false},
        {{"Inbox", PatternType::WindowTitle}, "thunderbird", "Inbox - Mail", {}, true},
        {{"code", PatternType::ProcessName}, "vscode", "", {}, true},
        {{"code", PatternType::ProcessName}, "codeblocks", "", {}, true},
        {{"^code$", PatternType::ProcessName}, "codeblocks", "", {}, false},
        {{"^code$", PatternType::ProcessName}, "code", "", {}, true},
        {{"  slack  ", PatternType::BundleId}, "Slack", "", {}, true},
        {{"   ", PatternType::ProcessName}, "anything", "", {}, false},
        {{"mail\\.example", PatternType::BrowserUrl}, "firefox", "", "mail.example.com", true},
        {{"mail\\.example", PatternType::BrowserUrl}, "gedit", "", "mail.example.com", false},
        {{"mail\\.example", PatternType::BrowserUrl}, "firefox", "", std::nullopt, false},
        {{"ÉDITEUR", PatternType::ProcessName}, "éditeur", "", {}, false},
        {{"éditeur", PatternType::ProcessName}, "ÉDITEUR", "", {}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auto_activate_rule_matches(c.rule, c.app, c.title, c.host), c.matches)
            << "pattern '" << c.rule.app_pattern << "' against '" << c.app << "' / '" << c.title
            << "'";
    }
}

TEST_F(Rules, InvalidPatternIsReportedAndNeverMatches) {
    test::LogCapture logs;
    EXPECT_FALSE(auto_activate_rule_matches({"(unclosed", PatternType::ProcessName}, "x", "", {}));
    EXPECT_TRUE(logs.has(log::Level::Warn, "Auto-activate invalid regex pattern: "));
}

TEST_F(Rules, FirstModeInListOrderWinsAndOtherSystemsAreSkipped) {
    config::AppConfig s;
    s.modes = {mode("mac", {{"term", PatternType::ProcessName, AutoActivateOs::MacOs}}),
               mode("win", {{"term", PatternType::ProcessName, AutoActivateOs::Windows}}),
               mode("first", {{"nomatch", PatternType::ProcessName},
                              {"term", PatternType::ProcessName, AutoActivateOs::Linux}}),
               mode("second", {{"terminal", PatternType::ProcessName}})};
    EXPECT_EQ(match_auto_activate_rules(s, "gnome-terminal", "", address.source()), "first");
    EXPECT_EQ(match_auto_activate_rules(s, "gedit", "", address.source()), std::nullopt);
    EXPECT_EQ(address.requests, 0) << "no BrowserUrl rule was reached";

    config::AppConfig only_other;
    only_other.modes = {s.modes[0], s.modes[1]};
    EXPECT_FALSE(any_applicable_rule(only_other));
    EXPECT_TRUE(any_applicable_rule(s));
}

TEST_F(Rules, BrowserHostIsAskedOnceAndOnlyWhenABrowserRuleIsReached) {
    config::AppConfig s;
    s.modes = {
        mode("a", {{"nothing", PatternType::ProcessName}, {"docs\\.", PatternType::BrowserUrl}}),
        mode("b", {{"other\\.", PatternType::BrowserUrl}}),
        mode("mail", {{"^mail\\.example\\.com$", PatternType::BrowserUrl}})};
    auto verdict = evaluate_auto_activate_rules(s, "firefox", "Inbox", address.source());
    EXPECT_EQ(verdict.mode_id, "mail");
    EXPECT_TRUE(verdict.by_browser_url);
    EXPECT_FALSE(verdict.browser_url_unknown);
    EXPECT_EQ(address.requests, 1);

    // Not a browser: its address is never asked for and the rules do not match.
    address.requests = 0;
    verdict = evaluate_auto_activate_rules(s, "gedit", "Inbox", address.source());
    EXPECT_EQ(verdict.mode_id, std::nullopt);
    EXPECT_FALSE(verdict.browser_url_unknown);
    EXPECT_EQ(address.requests, 0);

    // A browser whose address is not known: no match, and the verdict says why.
    address.url = std::nullopt;
    verdict = evaluate_auto_activate_rules(s, "firefox", "Inbox", address.source());
    EXPECT_EQ(verdict.mode_id, std::nullopt);
    EXPECT_TRUE(verdict.browser_url_unknown);

    // An address without a host counts as unknown too.
    address.url = "file:///home/user/a.html";
    verdict = evaluate_auto_activate_rules(s, "firefox", "Inbox", address.source());
    EXPECT_TRUE(verdict.browser_url_unknown);
}

TEST_F(Rules, AnEarlierModeWinsBeforeTheBrowserIsAsked) {
    config::AppConfig s;
    s.modes = {mode("browser-title", {{"Inbox", PatternType::WindowTitle}}),
               mode("mail", {{"mail", PatternType::BrowserUrl}})};
    const auto verdict = evaluate_auto_activate_rules(s, "firefox", "Inbox", address.source());
    EXPECT_EQ(verdict.mode_id, "browser-title");
    EXPECT_FALSE(verdict.by_browser_url);
    EXPECT_EQ(address.requests, 0);
}

TEST_F(Rules, InvalidPatternInTheListIsReportedOncePerRuleChange) {
    config::AppConfig s;
    s.modes = {mode("bad", {{"([", PatternType::ProcessName}}),
               mode("good", {{"kate", PatternType::ProcessName}})};
    test::LogCapture logs;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(match_auto_activate_rules(s, "kate", "", address.source()), "good");
    }
    EXPECT_EQ(logs.count(log::Level::Warn, "Auto-activate invalid regex pattern"), 1u)
        << logs.dump();

    s.modes[0].auto_activate_rules[0].app_pattern = "((";
    EXPECT_EQ(match_auto_activate_rules(s, "kate", "", address.source()), "good");
    EXPECT_EQ(logs.count(log::Level::Warn, "Auto-activate invalid regex pattern"), 2u);

    // Editing another rule compiles only that rule: the invalid one, still
    // the same, is not reported again.
    s.modes[1].auto_activate_rules.push_back({"gedit", PatternType::ProcessName});
    EXPECT_EQ(match_auto_activate_rules(s, "gedit", "", address.source()), "good");
    EXPECT_EQ(logs.count(log::Level::Warn, "Auto-activate invalid regex pattern"), 2u)
        << logs.dump();

    // A changed rule set takes effect at once.
    s.modes[0].auto_activate_rules[0].app_pattern = "kat";
    EXPECT_EQ(match_auto_activate_rules(s, "kate", "", address.source()), "bad");
}

TEST_F(Rules, ActiveModeAndRestoreMode) {
    config::AppConfig s;
    s.modes = {mode("writing"), mode("default")};
    s.active_mode_id = "Default";
    EXPECT_EQ(config::find_active_mode(s).id, "default");
    s.active_mode_id = "writing";
    EXPECT_EQ(config::find_active_mode(s).id, "writing");
    s.modes.clear();
    EXPECT_EQ(config::find_active_mode(s).id, "default");

    s.modes = {mode("writing"), mode("default")};
    s.default_mode_id = "  writing ";
    EXPECT_EQ(resolve_auto_activate_restore_mode_id(s), "writing");
    s.default_mode_id = "";
    EXPECT_EQ(resolve_auto_activate_restore_mode_id(s), "default");
    s.default_mode_id = "gone";
    EXPECT_EQ(resolve_auto_activate_restore_mode_id(s), "default");
}

TEST_F(Rules, LanguageNames) {
    EXPECT_EQ(language_display_name("yue"), "Cantonese");
    EXPECT_EQ(language_display_name("fr"), "French");
    EXPECT_EQ(language_display_name("auto"), "Auto-detect");
    EXPECT_EQ(language_display_name("EN"), "EN");
    EXPECT_EQ(language_display_name("xx"), "xx");
}

}  // namespace
}  // namespace orvel::voice
