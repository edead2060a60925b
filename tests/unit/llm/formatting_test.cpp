// Local formatting: snippets (inserted literally), custom rules, spoken quick
// edits and the trimming at the end.
#include "llm/formatting.hpp"

#include <gtest/gtest.h>

namespace orvel::llm::formatting {
namespace {

using EA = EditAction;

// One call of the formatter with defaults for every argument, so a table row names only what it
// changes. Designated initializers must follow the order of declaration, so moving a field here
// breaks rows that name several.
struct Pass {
    std::vector<config::Snippet> snippets = {};
    std::vector<config::FormattingRule> rules = {};
    std::uint64_t fallback = 0;
    std::optional<std::string> previous = std::nullopt;
    bool polished = false;
    bool quick_edits = true;

    GranularFormatOutput operator()(std::string_view text) const {
        config::FormattingConfig f;
        f.custom_rules = rules;
        // The view of the previous text points into this object's own string, which outlives the
        // call. An unset previous is passed on as no value, which differs from an empty text.
        return format_text_granular(
            text, f, snippets, fallback,
            previous ? std::optional<std::string_view>(*previous) : std::nullopt, polished,
            quick_edits);
    }
};

// The parameters have is_regex before enabled, but the struct is filled with enabled first. Both
// are bool, so swapping them in the braces would compile and silently turn regex rules off.
config::FormattingRule rule(std::string pattern, std::string replacement, bool is_regex = true,
                            bool enabled = true) {
    return {std::move(pattern), std::move(replacement), enabled, is_regex};
}

TEST(Snippets, Table) {
    struct Case {
        std::vector<config::Snippet> snippets;
        std::string text;
        std::string out;
    };
    // The longer trigger wins whatever its place in the list: "brb now" is replaced before "brb"
    // can take its first word. Triggers also match inside words and in either letter case, so
    // "abrbx" becomes "abe right backx".
    const std::vector<Case> cases = {
        {{{"brb", "be right back"}, {"brb now", "coming"}}, "brb now please", "coming please"},
        {{{"brb", "be right back"}}, "BRB and abrbx", "be right back and abe right backx"},
        {{{"c++", "C plus plus"}}, "I like c++ and cpp", "I like C plus plus and cpp"},
        // The expansion is inserted as written: no group names, no "$$".
        {{{"price", "$100"}}, "the price is", "the $100 is"},
        {{{"cost", "$0 and $1 and $$ and ${x}"}}, "cost", "$0 and $1 and $$ and ${x}"},
        {{{"my address", "12 Rue de la Paix, $ 75002 Paris"}},
         "My Address",
         "12 Rue de la Paix, $ 75002 Paris"},
        // A later, shorter trigger works on the earlier expansion.
        {{{"sig", "kind regards"}, {"kr", "KR"}}, "sig", "kind regards"},
        {{{"long one", "short"}, {"short", "tiny"}}, "long one", "tiny"},
        {{{"", "ignored"}}, "text", "text"},
        // Unicode case folding.
        {{{"\u00e9t\u00e9", "summer"}}, "\u00c9T\u00c9 2026", "summer 2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Pass{.snippets = c.snippets}(c.text).text, c.out) << c.text;
}

TEST(Rules, Table) {
    struct Case {
        std::vector<config::FormattingRule> rules;
        std::string text;
        std::string out;
    };
    // In the named group row, "a-b" gives a for ${first}, b for $2 and a single dollar for $$.
    // Group 9 doesn't exist and yields nothing, and the lone dollar at the end stays, hence the
    // two spaces in "a+b $  $".
    const std::vector<Case> cases = {
        {{rule("(", "x"), rule("cat", "dog")}, "a cat", "a dog"},  // invalid one skipped
        {{rule("cat", "dog", true, false)}, "a cat", "a cat"},     // disabled
        {{rule("", "x")}, "a cat", "a cat"},                       // empty pattern
        {{rule("(\\w+)-(\\w+)", "$2 $1")}, "well-known", "known well"},
        {{rule("(?P<first>\\w+)-(\\w+)", "${first}+$2 $$ $9 $")}, "a-b", "a+b $  $"},
        {{rule("CAT", "dog")}, "Cat cAt", "dog dog"},     // always case-insensitive
        {{rule("a.c", "X", false)}, "abc a.c", "abc X"},  // literal pattern
        // A literal rule's replacement is inserted as written.
        {{rule("usd", "$5", false)}, "10 usd", "10 $5"},
        // Rules apply in order, each to the result of the previous.
        {{rule("one", "two"), rule("two", "three")}, "one", "three"},
        // Empty matches: between characters, once each.
        {{rule("x*", "-")}, "ab", "-a-b-"},
    };
    for (const auto& c : cases) EXPECT_EQ(Pass{.rules = c.rules}(c.text).text, c.out) << c.text;
}

TEST(QuickEdits, RecognisedUtterances) {
    // Letter case, surrounding quotes and punctuation, and the width of gaps don't matter.
    for (std::string_view s : {"Scratch that.", "UNDO!", "\u201cdelete that\u201d",
                               "scratch   that", "  \u2026undo\u2026 "})
        EXPECT_TRUE(is_standalone_quick_edit(s)) << s;
    // The phrase must be the whole utterance. Any further word makes it ordinary text, and
    // "delete" alone is not a phrase.
    for (std::string_view s : {"scratch that, please", "please undo", "undo it", "", "delete"})
        EXPECT_FALSE(is_standalone_quick_edit(s)) << s;
    EXPECT_EQ(normalized_quick_edit_phrase("  \"Scratch\n That!?\" "), "scratch that");
}

TEST(QuickEdits, Table) {
    struct Case {
        std::string name;
        Pass run;
        std::string text;
        GranularFormatOutput out;
    };
    // The backspace counts come from the previous text when it has content: "Hi there" gives 8
    // although the fallback says 3. Without it, or when it is blank for "scratch that", the
    // fallback is used. "scratch that" removes only the last sentence, 13 characters of " How are
    // you?" with its leading space. A count of zero yields no action at all, not a backspace of 0.
    const std::vector<Case> cases = {
        {"undo", Pass{}, "Undo.", {"", {EA::undo()}}},
        {"delete whole previous",
         Pass{.fallback = 3, .previous = "Hi there"},
         "delete that",
         {"", {EA::backspace(8)}}},
        {"delete with no previous text",
         Pass{.fallback = 12},
         "delete that",
         {"", {EA::backspace(12)}}},
        {"delete nothing", Pass{.fallback = 0, .previous = ""}, "delete that", {"", {}}},
        {"scratch last sentence",
         Pass{.fallback = 99, .previous = "Hello there. How are you?"},
         "scratch that",
         {"", {EA::backspace(13)}}},
        {"scratch terminators only",
         Pass{.previous = "..."},
         "scratch that",
         {"", {EA::backspace(3)}}},
        {"scratch blank previous",
         Pass{.fallback = 4, .previous = "   "},
         "scratch that",
         {"", {EA::backspace(4)}}},
        {"off: undo is text", Pass{.quick_edits = false}, "undo", {"undo", {}}},
        {"polished is only trimmed",
         Pass{.snippets = {{"undo", "x"}}, .polished = true},
         "  Hello  \n",
         {"Hello  \n", {}}},
        {"polished undo stays", Pass{.polished = true}, "undo", {"undo", {}}},
        // A snippet may expand into a quick edit phrase.
        {"snippet then edit", Pass{.snippets = {{"oops", "undo"}}}, "oops", {"", {EA::undo()}}},
        // Rules still run on an emptied text.
        {"rule after edit",
         Pass{.rules = {rule("^$", "[removed]")}, .fallback = 5},
         "delete that",
         {"[removed]", {EA::backspace(5)}}},
    };
    // The whole output is compared, text and actions together. In the last row the edit empties
    // the text, the rule for an empty text then fills it, and the backspace of 5 must still be
    // there.
    for (const auto& c : cases) EXPECT_EQ(c.run(c.text), c.out) << c.name;
}

TEST(LastSentence, Counts) {
    EXPECT_EQ(last_sentence_chars("Hello there. How are you?"), 13u);
    EXPECT_EQ(last_sentence_chars("One. Two. "), 5u);
    // A run of closing marks belongs to the one sentence it ends, so all seven characters count.
    EXPECT_EQ(last_sentence_chars("Done!!!"), 7u);
    EXPECT_EQ(last_sentence_chars("no marks at all"), 15u);
    EXPECT_EQ(last_sentence_chars(" \n "), 0u);
    // Characters are counted, not bytes: a space, three letters and the ellipsis make 5, though
    // they take 9 bytes in UTF-8.
    EXPECT_EQ(last_sentence_chars("Un. \u00c9t\u00e9\u2026"), 5u);
}

TEST(Trim, HorizontalOnly) {
    EXPECT_EQ(trim_horizontal_whitespace("\tHello\t"), "Hello");
    // A line break is not horizontal white space, so it stays and also shields whatever lies
    // behind it from the trim.
    EXPECT_EQ(trim_horizontal_whitespace("\nHello\n"), "\nHello\n");
    EXPECT_EQ(trim_horizontal_whitespace(" \t "), "");
}

TEST(InlineFlags, CommandWinsOverTheOlderSwitch) {
    config::AppConfig s;
    // Emptying the list removes any default entry with the quick edit id, which leaves the older
    // switch alone to decide.
    s.commands.clear();
    s.formatting.voice_commands = true;
    EXPECT_TRUE(inline_command_flags(s));
    s.formatting.voice_commands = false;
    EXPECT_FALSE(inline_command_flags(s));
    config::VoiceCommandItem quick;
    quick.id = "builtin-quick-edits";
    quick.enabled = false;
    s.commands.push_back(quick);
    // From here the two switches always disagree, so the result shows which one was followed.
    s.formatting.voice_commands = true;
    EXPECT_FALSE(inline_command_flags(s));
    // push_back stored a copy, so the entry is changed through the list. Changing quick now would
    // have no effect.
    s.commands.front().enabled = true;
    s.formatting.voice_commands = false;
    EXPECT_TRUE(inline_command_flags(s));
}

}  // namespace
}  // namespace orvel::llm::formatting
