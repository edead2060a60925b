// The open review of a command's answer, its refinement prompt, and the
// rules for placing the clipboard into the next dictation.
#include "voice/command_review.hpp"

#include <gtest/gtest.h>

namespace orvel::voice {
namespace {

// Refinements are numbered from 1 because the first turn takes index 0. After review_with(2),
// turns[1] holds "ask 1" and turns[2] holds "ask 2", so a number in the text always matches the
// number a prompt prints for that refinement.
ActiveCommandReview review_with(std::size_t refinements) {
    auto r = ActiveCommandReview::from_first_turn("id", "Name", "first ask", "first answer",
                                                  std::nullopt);
    for (std::size_t i = 1; i <= refinements; ++i)
        r.push_refinement("ask " + std::to_string(i), "answer " + std::to_string(i));
    return r;
}

TEST(CommandReview, TurnsFollowTheLatestRequest) {
    // Two refinements give three turns. The top-level instruction and answer follow the last one
    // pushed, while turns[0] must keep the first request untouched.
    auto r = review_with(2);
    EXPECT_EQ(r.instruction, "ask 2");
    EXPECT_EQ(r.answer, "answer 2");
    // Fatal on purpose: the next check indexes turns.
    ASSERT_EQ(r.turns.size(), 3u);
    EXPECT_EQ(r.turns[0], (CommandReviewTurn{"first ask", "first answer"}));
    const auto copy = r;
    EXPECT_EQ(copy, r);
}

TEST(RefinementPrompt, FirstTurnOnly) {
    // The context carries blanks on both ends. The prompt trims those but keeps the line break
    // inside it.
    auto r = ActiveCommandReview::from_first_turn("id", "Name", "Summarise", "Short.",
                                                  "  Selection:\nabc  ");
    EXPECT_EQ(refinement_prompt(r.turns, r.first_turn_context, "shorter"),
              "Original request:\nSummarise\n"
              "\nContext from first turn:\nSelection:\nabc\n"
              "\nOriginal answer:\n\"\"\"\nShort.\n\"\"\"\n"
              "\nRefinement instruction: shorter");
    // A context of nothing but whitespace counts as none: its heading disappears too, and no gap
    // is left behind.
    EXPECT_EQ(refinement_prompt(r.turns, std::string(" \n "), "x"),
              "Original request:\nSummarise\n\nOriginal answer:\n\"\"\"\nShort.\n\"\"\"\n"
              "\nRefinement instruction: x");
    // With no turns there is no original request to quote, so a fixed sentence takes the place of
    // the whole history.
    EXPECT_EQ(refinement_prompt({}, std::nullopt, "x"),
              "Current answer is empty.\n\nRefinement instruction: x");
}

// At most the last four refinements are shown, and the first turn stays outside that window. With
// 6 refinements, 6 - 4 = 2 are omitted and the first shown is number 3.
TEST(RefinementPrompt, WindowOfFourRefinements) {
    struct Case {
        std::size_t refinements;
        std::string omitted;  // empty: no such line
        std::size_t first_shown;
    };
    // Five refinements omit exactly one, which pins the singular "pass". Four is the largest count
    // that fits without the omission line.
    const Case cases[] = {
        {6, "\n(2 earlier refinement passes omitted.)\n", 3},
        {5, "\n(1 earlier refinement pass omitted.)\n", 2},
        {4, "", 1},
        {1, "", 1},
    };
    for (const auto& c : cases) {
        auto r = review_with(c.refinements);
        const auto p = refinement_prompt(r.turns, std::nullopt, "new");
        // The omission line belongs between the original answer and the first refinement shown.
        std::string expected =
            "Original request:\nfirst ask\n\nOriginal answer:\n\"\"\"\nfirst answer\n\"\"\"\n" +
            c.omitted;
        // Shown refinements keep their original numbers and are not renumbered from 1 after a cut.
        for (std::size_t i = c.first_shown; i <= c.refinements; ++i)
            expected += "\nRefinement " + std::to_string(i) + ":\nask " + std::to_string(i) +
                        "\n\nAnswer after that:\n\"\"\"\nanswer " + std::to_string(i) +
                        "\n\"\"\"\n";
        expected += "\nRefinement instruction: new";
        EXPECT_EQ(p, expected) << c.refinements;
    }
}

TEST(FirstTurnContextNote, PartsAndCuts) {
    // A blank clipboard counts as absent, and with no part left there is no note at all rather
    // than an empty one.
    EXPECT_FALSE(first_turn_context_note(std::nullopt, std::string("  ")));
    EXPECT_EQ(*first_turn_context_note(std::string(" sel "), std::string("clip")),
              "Selection:\nsel\n\nClipboard:\nclip");
    EXPECT_EQ(*first_turn_context_note(std::nullopt, std::string("clip")), "Clipboard:\nclip");
    // The limit covers the heading as well: "Selection:" and its line break take 11 characters, so
    // 1989 of the 5000 remain to make 2000. The ellipsis comes on top of that.
    const auto long_note = first_turn_context_note(std::string(5000, 'x'), std::nullopt);
    EXPECT_EQ(*long_note, "Selection:\n" + std::string(1989, 'x') + "…");
}

TEST(ClipboardRules, DeferringAndSpots) {
    // Mentioning copied text is not enough; the request must also point at the message or the next
    // dictation. Letter case does not matter.
    EXPECT_TRUE(defers_clipboard_to_next_dictation("Put what I've copied in my message"));
    EXPECT_FALSE(defers_clipboard_to_next_dictation("what I copied"));
    EXPECT_TRUE(defers_clipboard_to_next_dictation("CLIPBOARD into my next dictation"));
    EXPECT_TRUE(names_clipboard_placement_spot("put it AFTER the greeting"));
    EXPECT_FALSE(names_clipboard_placement_spot("somewhere nice"));
}

TEST(ClipboardRules, Weaving) {
    // Both sides are trimmed and joined by one space. A link already in the text is not added
    // again, and when one side is blank the other is returned alone.
    EXPECT_EQ(weave_clipboard_link(" see this ", " https://x.test "), "see this https://x.test");
    EXPECT_EQ(weave_clipboard_link("read https://x.test now", "https://x.test"),
              "read https://x.test now");
    EXPECT_EQ(weave_clipboard_link("  ", "https://x.test"), "https://x.test");
    EXPECT_EQ(weave_clipboard_link("hi", "  "), "hi");
}

TEST(ClipboardRules, PlacementPrompt) {
    // The arguments come as instruction, message, clipboard, but the prompt prints clipboard,
    // message, instruction. Swapping two of these strings would still compile, so this exact text
    // guards the order.
    EXPECT_EQ(clipboard_placement_prompt(" after hello ", " hello there ", " L "),
              "Insert the clipboard string into the dictated message at the place the speaker "
              "named. Return only the message. Do not change any other words.\n\nClipboard:\n"
              "\"\"\"\nL\n\"\"\"\n\nDictated message:\n\"\"\"\nhello there\n\"\"\"\n\n"
              "Placement instruction:\nafter hello");
}

// An answer is accepted only if it holds the link exactly once and the words around it are the
// dictated ones. Outer whitespace is trimmed from the result; line breaks inside it are allowed
// and kept.
TEST(ClipboardRules, AcceptingAPlacement) {
    const std::string link = "https://x.test/a";
    EXPECT_EQ(
        accept_placed_clipboard("hello there friend", link, " hello " + link + " there friend "),
        "hello " + link + " there friend");
    EXPECT_EQ(accept_placed_clipboard("hello there", link, "hello\n" + link + "\n  there"),
              "hello\n" + link + "\n  there");
    // Refused in turn: the link twice, a comma added to a dictated word, the link missing, a blank
    // clipboard, and a blank message.
    EXPECT_FALSE(accept_placed_clipboard("hello there", link, "hello " + link + " there " + link));
    EXPECT_FALSE(accept_placed_clipboard("hello there", link, "hello, " + link + " there"));
    EXPECT_FALSE(accept_placed_clipboard("hello there", link, "hello there"));
    EXPECT_FALSE(accept_placed_clipboard("hello there", "  ", "hello there"));
    EXPECT_FALSE(accept_placed_clipboard(" ", link, link));
}

}  // namespace
}  // namespace orvel::voice
