/*
 * Checks that a transcript loses the parts that merely repeat the vocabulary prompt, while
 * ordinary speech that mentions a term survives. The cleaning cases feed a transcript and a prompt
 * to one function and compare the remaining text. The later cases cover the edit distance and the
 * term set used for near matches, which are built from the same comma-separated prompt.
 */
#include "stt/prompt_leak.hpp"

#include <gtest/gtest.h>

namespace orvel::stt {
namespace {

constexpr std::string_view kPrompt = "Orvel, Kubernetes, Postgres";

TEST(PromptLeak, TableWithThreeTerms) {
    struct Case {
        const char* in;
        const char* want;
    };
    // The rows sit on both sides of each rule. A list of two terms is cut from the front, a single
    // leading term is not. One misspelt letter still matches, as in "Kubernetis". Three terms
    // among five words empty the text, but three among six leave it whole.
    const Case cases[] = {
        {"  plain text  ", "plain text"},
        {"kubernetes orvel postgres", ""},
        {"Orvel, Kubernetes, Postgres: let's start", "let's start"},
        {"Orvel, Kubernetes, Postgres Orvel, Kubernetes, Postgres, go", "go"},
        {"orvel, kubernetes, postgresql rocks", "ql rocks"},
        {"Kubernetes, Postgres, we deploy today", "we deploy today"},
        {"Kubernetes, we deploy today", "Kubernetes, we deploy today"},
        {"Kubernetis, Postgres, we deploy", "we deploy"},
        {"Let us deploy. Orvel, Kubernetes, Postgres.", "Let us deploy."},
        {"we deploy today, Kubernetes, Postgres.", "we deploy today"},
        {"we deploy today, Kubernetes, Postgres,", "we deploy today, Kubernetes, Postgres,"},
        {"we deploy today, postgres, kubernetes.io", "we deploy today"},
        {"We deploy today. Kubernetes", "We deploy today."},
        {"We deploy Kubernetes", "We deploy Kubernetes"},
        {"Kubernetes", ""},
        {"Orvel, Postgres", ""},
        {"deploy Kubernetes Kubernetes Kubernetes now", ""},
        {"deploy Kubernetes Kubernetes Kubernetes is now",
         "deploy Kubernetes Kubernetes Kubernetes is now"},
        {"deploy Kubernetes Kubernetes Kubernetes now fast go",
         "deploy Kubernetes Kubernetes Kubernetes now fast go"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_prompt_leakage(c.in, kPrompt), c.want) << c.in;
    }
}

TEST(PromptLeak, NoPromptOrOneTerm) {
    EXPECT_EQ(sanitize_prompt_leakage("  Kubernetes, Postgres  ", std::nullopt),
              "Kubernetes, Postgres");
    EXPECT_EQ(sanitize_prompt_leakage(" x ", "   "), "x");
    // One entry: the term lists and the tacked-on term are not looked for.
    EXPECT_EQ(sanitize_prompt_leakage("Kubernetes is great", "Kubernetes"), "is great");
    EXPECT_EQ(sanitize_prompt_leakage("We deploy with Kubernetes.", "Kubernetes"),
              "We deploy with");
    EXPECT_EQ(sanitize_prompt_leakage("Kubernetes, Postgres, go", "Kubernetes"), "Postgres, go");
}

TEST(PromptLeak, UnicodeLowerCasing) {
    // "İ" lower-cases to two characters; the prompt copy is still found.
    EXPECT_EQ(
        sanitize_prompt_leakage("\xC4\xB0stanbul, Ankara ve sonra", "\xC4\xB0stanbul, Ankara"),
        "ve sonra");
    EXPECT_EQ(sanitize_prompt_leakage("Stra\xC3\x9F"
                                      "e, \xC3\x84pfel",
                                      "stra\xC3\x9F"
                                      "e, \xC3\xA4pfel"),
              "");
}

TEST(EditDistance, CountsCharacters) {
    EXPECT_EQ(edit_distance("flaw", "lawn"), 2u);
    EXPECT_EQ(edit_distance("", "abc"), 3u);
    EXPECT_EQ(edit_distance("abc", ""), 3u);
    // The u-umlaut is two bytes in UTF-8, so a byte-wise count would give 2 here.
    EXPECT_EQ(edit_distance("\xC3\xBC", "u"), 1u);
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
}

TEST(VocabMatch, ExactOrWithinTwoEdits) {
    const auto set = VocabSet::from_prompt(kPrompt);
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(is_vocab_phonetic_match("POSTGRES", set));
    // One extra letter is one edit. "Post" below is four edits short of "postgres" and fails.
    EXPECT_TRUE(is_vocab_phonetic_match("Postgress", set));
    EXPECT_FALSE(is_vocab_phonetic_match("Post", set));
    EXPECT_FALSE(is_vocab_phonetic_match("orvel", VocabSet()));
    // Commas, semicolons and newlines all separate terms. "A" folds into "a" and the blank entry
    // is dropped, which leaves a, b and c.
    EXPECT_EQ(VocabSet::from_prompt(" a; b\nA , ,c ").size(), 3u);
}

}  // namespace
}  // namespace orvel::stt
