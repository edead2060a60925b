// The fixed prompts of the polish and of the assistant, byte for byte.
#include <gtest/gtest.h>

#include "llm/prompt.hpp"
#include "voice/command_review.hpp"

namespace orvel::pipeline {
namespace {

// A single test pins the prompt texts, so an edit to one of them has to be repeated here. The long
// rule blocks are held by their length, the first also by its opening and ending. The retry prompt
// is rebuilt from its parts, and the two voice prompts are compared in full.
TEST(FixedPrompts, AreByteExact) {
    using namespace llm::prompt;
    // size() counts bytes, not characters, so a non-ASCII character adds more than one.
    EXPECT_EQ(FIDELITY_RULES.size(), 2641u);
    EXPECT_EQ(TRANSFORM_ENGINE_RULES.size(), 831u);
    EXPECT_EQ(RETURN_ONLY_FINAL_TEXT.size(), 80u);
    EXPECT_EQ(BASE_PROFILE.size(), 599u);
    EXPECT_TRUE(FIDELITY_RULES.starts_with("## NON-NEGOTIABLE FIDELITY RULES\nThese rules"));
    EXPECT_TRUE(FIDELITY_RULES.ends_with("distracted with the Supabase CLI."));
    std::string strict;
    // The separators are wrapped because a braced list in a range-for needs one common element
    // type.
    for (std::string_view part : {FIDELITY_RULES, std::string_view("\n\n"), TRANSFORM_ENGINE_RULES,
                                  std::string_view("\n\n"), RETURN_ONLY_FINAL_TEXT})
        strict.append(part);
    // The order and the blank lines between the parts count, with nothing after the last: 2641 + 2
    // + 831 + 2 + 80 = 3556 bytes.
    EXPECT_EQ(strict_retry_system_prompt(), strict);
    EXPECT_EQ(voice::kRefinementSystemPrompt,
              "You are Orvel, a concise voice assistant. The speaker is looking at your current "
              "answer and has spoken again. If they ask you to change that answer, return the "
              "whole updated answer. If they ask a follow-up question, answer that question, "
              "using the earlier request and answers as context. Return only the answer text "
              "without conversational filler or surrounding quotes.");
    EXPECT_EQ(voice::kClipboardPlacementSystemPrompt,
              "Insert the clipboard string once at the named place. Return only the message. "
              "Do not change any other words.");
}

}  // namespace
}  // namespace orvel::pipeline
