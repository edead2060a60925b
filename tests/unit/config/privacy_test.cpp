// Sensitive-application patterns: RE2 with (?i), the pattern type's text,
// broken patterns skipped with one warning, edited lists seen at once.
#include "config/privacy.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "config/app_config.hpp"
#include "config/device_id.hpp"
#include "peers/log_capture.hpp"

namespace orvel::config {
namespace {

SensitiveAppPattern pattern(std::string text, PatternType type) {
    return SensitiveAppPattern{std::move(text), type, PrivacyAction::ForceLocal};
}

TEST(SensitiveApps, DefaultPatternMatchesPasswordManagersInAnyCase) {
    const PrivacyConfig defaults;
    // `Bitwarden-desktop` shows that part of a name is enough for a match. The title `Passwords`
    // is the same for each row, so `firefox` and the empty name also show that the default
    // patterns do not react to it.
    const std::pair<std::string_view, bool> names[] = {
        {"KeePassXC", true},         {"keepassxc", true}, {"1Password", true}, {"bitwarden", true},
        {"Bitwarden-desktop", true}, {"NordPass", true},  {"firefox", false},  {"", false},
    };
    for (auto [name, sensitive] : names)
        EXPECT_EQ(foreground_matches_sensitive_patterns(defaults.sensitive_app_patterns, name,
                                                        "Passwords"),
                  sensitive)
            << name;
}

TEST(SensitiveApps, PatternTypeChoosesTheText) {
    const std::vector<SensitiveAppPattern> title{pattern("(?i)vault", PatternType::WindowTitle)};
    EXPECT_TRUE(foreground_matches_sensitive_patterns(title, "firefox", "My Vault - Firefox"));
    EXPECT_FALSE(foreground_matches_sensitive_patterns(title, "vault", "Inbox"));
    // `.*` matches any text, even an empty one, so the false result can only mean that address
    // patterns are not tried here.
    const std::vector<SensitiveAppPattern> url{pattern(".*", PatternType::BrowserUrl)};
    EXPECT_FALSE(foreground_matches_sensitive_patterns(url, "anything", "anything"));
    const std::vector<SensitiveAppPattern> bundle{
        pattern("^org\\.keepassxc", PatternType::BundleId)};
    // Bundle identifiers are matched against the first text, the one process names use, and not
    // against the title.
    EXPECT_TRUE(foreground_matches_sensitive_patterns(bundle, "org.keepassxc.KeePassXC", ""));
    // Without (?i) letter case counts.
    const std::vector<SensitiveAppPattern> exact{pattern("KeePass", PatternType::ProcessName)};
    EXPECT_FALSE(foreground_matches_sensitive_patterns(exact, "keepassxc", ""));
}

TEST(SensitiveApps, BrokenPatternIsSkippedWithOneWarning) {
    test::LogCapture log;
    // A browser address pattern is matched elsewhere, and never warned of here.
    const std::vector<SensitiveAppPattern> patterns{
        pattern("[unbalanced", PatternType::ProcessName),
        pattern("[browser", PatternType::BrowserUrl),
        pattern("(?i)secret", PatternType::ProcessName)};
    // Three calls with the same list, yet the count below is one: a broken pattern must be
    // remembered as such. The last pattern has to match each time, so the broken one must not end
    // the search.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(foreground_matches_sensitive_patterns(patterns, "Secret-App", ""));
    EXPECT_EQ(log.count(log::Level::Warn, "\"[unbalanced\" does not compile"), 1u) << log.dump();
    EXPECT_EQ(log.count(log::Level::Warn, "\"[browser\""), 0u) << log.dump();
}

TEST(SensitiveApps, AnEditedListIsAnsweredByItsOwnPatterns) {
    // The lists are kept compiled between calls: each edit must be seen.
    std::vector<SensitiveAppPattern> patterns{pattern("vault", PatternType::ProcessName)};
    EXPECT_TRUE(foreground_matches_sensitive_patterns(patterns, "vault", ""));
    patterns[0].pattern = "safe";
    EXPECT_FALSE(foreground_matches_sensitive_patterns(patterns, "vault", ""));
    EXPECT_TRUE(foreground_matches_sensitive_patterns(patterns, "safe", ""));
    // The text stays `safe` and only the type changes. Compiled patterns looked up by text alone
    // would still answer true for the process name on the next line.
    patterns[0].pattern_type = PatternType::WindowTitle;
    EXPECT_FALSE(foreground_matches_sensitive_patterns(patterns, "safe", ""));
    EXPECT_TRUE(foreground_matches_sensitive_patterns(patterns, "x", "My safe"));
    patterns.push_back(pattern("vault", PatternType::ProcessName));
    EXPECT_TRUE(foreground_matches_sensitive_patterns(patterns, "vault", ""));
    // An empty list matches nothing, even straight after a call whose list matched the same
    // process name.
    EXPECT_FALSE(foreground_matches_sensitive_patterns({}, "vault", "My safe"));
}

TEST(SensitiveApps, PatternsRunInLinearTime) {
    // Catastrophic for a backtracking engine; RE2 answers at once.
    const std::vector<SensitiveAppPattern> patterns{pattern("^(a+)+$", PatternType::WindowTitle)};
    // The final `!` rules out a match, so a backtracking engine would try the ways of splitting
    // 5000 letters into runs, a number that doubles with each letter. No time limit is set: a slow
    // engine shows as a hanging test.
    std::string title(5000, 'a');
    title.push_back('!');
    EXPECT_FALSE(foreground_matches_sensitive_patterns(patterns, "", title));
}

TEST(DeviceFingerprint, GivenOnceAndKept) {
    AppConfig c;
    const std::string id = config::ensure_device_fingerprint(c);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(c.sync_device_id, id);
    // A UUID in text form has 36 characters in groups of 8, 4, 4, 4 and 12. Index 14 follows 8 + 1
    // + 4 + 1 characters and holds the version digit, where 4 means random.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(config::ensure_device_fingerprint(c), id);
    AppConfig other;
    EXPECT_NE(config::ensure_device_fingerprint(other), id);
}

}  // namespace
}  // namespace orvel::config
