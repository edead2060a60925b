/*
 * Checks the vocabulary prompt built from dictionary terms and replacement rules. A fixed first
 * entry is followed by the terms and then by the rules' replacement texts; unsuitable or repeated
 * entries are skipped, and the joined list is cut to a maximum number of characters.
 */
#include "stt/vocabulary.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace orvel::stt {
namespace {

struct Rule {
    std::string pattern;
    std::string replacement;
    bool enabled = true;
    bool is_regex = false;
};

std::optional<std::string> build(std::vector<std::string> terms, std::vector<Rule> rules = {}) {
    return build_transcription_vocabulary_prompt(terms, rules);
}

TEST(VocabularyPrompt, OrderDuplicatesAndRuleFilters) {
    EXPECT_EQ(build({}), "Orvel");
    // Entries are trimmed and compared without case, and the first spelling wins. That also covers
    // the fixed entry, so "ORVEL" adds nothing.
    EXPECT_EQ(build({"  ORVEL  ", "Kubernetes", "kubernetes", "", "  "}), "Orvel, Kubernetes");

    const std::string r80(80, 'x');
    const std::string r81(81, 'y');
    // A replacement is used only if its rule is enabled, is not a regex, has no line break and is
    // at most 80 characters long.
    EXPECT_EQ(build({"Postgres"}, {{"p", r81},
                                   {"p", "two\nlines"},
                                   {"p", "carriage\rreturn"},
                                   {"p", "Disabled", false, false},
                                   {"p", "Regex", true, true},
                                   {"p", r80},
                                   {"p", "postgres"},
                                   {"p", "  Sway  "}}),
              "Orvel, Postgres, " + r80 + ", Sway");

    // Dictionary terms have no length limit; Unicode lower-casing decides duplicates.
    const std::string long_term(200, 'k');
    EXPECT_EQ(build({long_term, "\xC3\x84rger", "\xC3\xA4RGER"}),
              "Orvel, " + long_term + ", \xC3\x84rger");
}

TEST(VocabularyPrompt, CapCountsCharactersNotBytes) {
    // "Orvel, " is 7 bytes; a 794-byte term makes 801 ASCII bytes in all.
    const auto ascii = build({std::string(794, 'a')});
    ASSERT_TRUE(ascii);
    // The last "a" is cut off.
    EXPECT_EQ(ascii->size(), 800u);

    // 493 two-byte characters: 500 characters, 993 bytes, all kept.
    std::string umlauts;
    for (int i = 0; i < 493; ++i) umlauts += "\xC3\xA4";
    const auto wide = build({umlauts});
    ASSERT_TRUE(wide);
    EXPECT_EQ(text::char_count(*wide), 500u);
    EXPECT_EQ(wide->size(), 993u);

    // Over 800 characters: cut to the first 800, even inside a term.
    std::string many;
    for (int i = 0; i < 900; ++i) many += "\xC3\xA4";
    const auto cut = build({many});
    // The prefix leaves room for 793 of the 900 characters, and the cut falls between characters,
    // not inside a two-byte one.
    EXPECT_EQ(text::char_count(*cut), 800u);
    EXPECT_TRUE(cut->starts_with("Orvel, "));
}

}  // namespace
}  // namespace orvel::stt
