// Whether a polished answer may be inserted, and how much of the speech it
// kept: tables of reasons and scores, with the thresholds in float.
#include "llm/answer_checks.hpp"

#include <gtest/gtest.h>

namespace orvel::llm::prompt {
namespace {

using R = PolishRejectReason;

std::string words(int n, std::string_view stem = "word") {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out +=
            std::string(stem) + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
    }
    return out;
}

TEST(RejectReason, Table) {
    struct Case {
        std::string transcript;
        std::string answer;
        std::optional<R> reason;
    };
    const std::vector<Case> cases = {
        {"send it tomorrow", "", R::chat_reply},
        {"send it tomorrow", " \n\t ", R::chat_reply},
        {"send it tomorrow", "Sure, I'll send it tomorrow.", R::chat_reply},
        {"send it tomorrow", "Sure thing", R::chat_reply},
        {"send it tomorrow", "Surely", std::nullopt},
        {"can't help", "I can\u2019t help", std::nullopt},  // typographic apostrophe
        {"can't help", "I can't help it", R::chat_reply},
        {"x", "Result: HERE IS THE POLISHED text", R::chat_reply},
        {"x", "As an AI, I cannot", R::chat_reply},
        {"hello", "No speech detected.", R::chat_reply},
        // A refusal that also greets is a chat reply first.
        {"fix the build", "Hi team,\nHere is the polished text: fix the build", R::chat_reply},
        {"fix the build", "Hi team,\nfix the build", R::invented_wrapper},
        {"hi fix the build", "Hi team,\nfix the build", std::nullopt},
        {"hello", "Hello", std::nullopt},  // one word is no greeting
        {"send the file", "Send the file.\n\nBest regards, Support", R::invented_wrapper},
        {"send the file best regards", "Send the file.\n\nBest regards", std::nullopt},
        {"send the file", "Send the file.\nThanks!", R::invented_wrapper},
        {"send the file thanks", "Send the file.\nThanks!", std::nullopt},
        {"send the file", "Send the file.\nThank you", R::invented_wrapper},
        {"send the file", "Send the file.\nThanks a lot", std::nullopt},
        {"send the file", "Send the file.\nLet me know if you have any questions.",
         R::invented_wrapper},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(polish_reject_reason(c.transcript, c.answer), c.reason)
            << c.transcript << " / " << c.answer;
    }
}

// The speaker's own opening words are not the model chatting.
TEST(RejectReason, OpeningWordsTheSpeakerSaidAreTheirs) {
    struct Case {
        std::string transcript;
        std::string answer;
        std::optional<R> reason;
    };
    const std::vector<Case> cases = {
        {"Sure, I'll send it tomorrow.", "Sure, I'll send it tomorrow.", std::nullopt},
        {"sure I'll send it tomorrow", "Sure, I'll send it tomorrow.", std::nullopt},
        {"of course we can meet", "Of course we can meet.", std::nullopt},
        {"certainly not on Friday", "Certainly not on Friday.", std::nullopt},
        {"here's the plan for today", "Here's the plan for today:", std::nullopt},
        {"I can\u2019t help thinking", "I can't help thinking", std::nullopt},
        // Other opening words, or the marked phrases, are still a chat reply.
        {"sure I'll send it", "Of course! Sure, I'll send it.", R::chat_reply},
        {"sure I'll send it", "Sure, here is the polished version: I'll send it", R::chat_reply},
        {"surely we can", "Sure, we can.", R::chat_reply},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(polish_reject_reason(c.transcript, c.answer), c.reason)
            << c.transcript << " / " << c.answer;
    }
    // The answer alone still reads as the detector says.
    EXPECT_TRUE(is_llm_meta_refusal_or_explanation("Sure, I'll send it tomorrow."));
}

TEST(RejectReason, ReplacedSpeechThreshold) {
    // 7 content tokens: never replaced.
    EXPECT_FALSE(polish_replaced_transcript(words(7), "nothing alike"));
    // 8 tokens, 3 kept: 0.375.
    const std::string eight = words(8);
    EXPECT_EQ(polish_reject_reason(eight, words(3) + " other stuff entirely"), R::replaced_speech);
    // 20 tokens, 9 kept: 9/20 in float equals 0.45f and passes.
    ASSERT_EQ(9.0f / 20.0f, 0.45f);
    EXPECT_FALSE(polish_replaced_transcript(words(20), words(9)));
    EXPECT_TRUE(polish_replaced_transcript(words(20), words(8)));
}

TEST(ContentTokens, ShortWordsStopwordsAndApostrophes) {
    const auto t = content_token_set("I don't think THE café is open, ok?");
    EXPECT_TRUE(t.contains("don"));
    EXPECT_TRUE(t.contains("think"));
    EXPECT_TRUE(t.contains("caf"));  // é separates words
    EXPECT_TRUE(t.contains("open"));
    EXPECT_FALSE(t.contains("t"));
    EXPECT_FALSE(t.contains("the"));
    EXPECT_FALSE(t.contains("ok"));
    EXPECT_FALSE(t.contains("is"));
    EXPECT_TRUE(is_content_stopword("because"));
    EXPECT_TRUE(is_content_stopword("a"));
    EXPECT_TRUE(is_content_stopword("your"));
    EXPECT_FALSE(is_content_stopword("The"));
    EXPECT_FALSE(is_content_stopword("thing"));
}

TEST(CamelCase, Splits) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_camel_case("parseJSONResponse"), (V{"parse", "JSON", "Response"}));
    EXPECT_EQ(split_camel_case("XMLFile"), (V{"XML", "File"}));
    EXPECT_EQ(split_camel_case("v2Beta"), (V{"v2Beta"}));  // digits never cut
    EXPECT_EQ(split_camel_case("a2bC"), (V{"a2b", "C"}));
    EXPECT_EQ(split_camel_case("X"), (V{"X"}));
    EXPECT_EQ(split_camel_case(""), (V{""}));
}

TEST(FidelityScores, Table) {
    struct Case {
        std::string transcript;
        std::optional<std::string> selected;
        std::string answer;
        std::optional<PolishFidelityScores> scores;
    };
    const std::vector<Case> cases = {
        {"it is a an of to", std::nullopt, "whatever", std::nullopt},
        {"deploy the server tonight", std::nullopt, "", PolishFidelityScores{0, 0, 3, 0}},
        // kept 2 of 3; answer stems deplo, serve, tomor, pleas: 2 new of 4.
        {"deploy the server tonight", std::nullopt, "Deploy the servers tomorrow please",
         PolishFidelityScores{2.0f / 3.0f, 0.5f, 3, 2}},
        // A new word that the selection holds is not added.
        {"deploy the server tonight", std::string("tomorrow"), "Deploy the servers tomorrow please",
         PolishFidelityScores{2.0f / 3.0f, 0.25f, 3, 1}},
        // Repeats count in the answer, not in the transcript.
        {"ship ship ship", std::nullopt, "ship ship rocket rocket",
         PolishFidelityScores{1.0f, 0.5f, 1, 2}},
        {"configureTimeoutSettings", std::nullopt, "configure timeout settings",
         PolishFidelityScores{1.0f, 0.0f, 3, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(polish_fidelity_scores(c.transcript, c.selected, c.answer), c.scores)
            << c.transcript << " / " << c.answer;
    }
}

TEST(FieldTail, Table) {
    struct Case {
        std::optional<std::string> field;
        std::string transcript;
        std::string output;
        std::optional<std::string> result;
    };
    const std::vector<Case> cases = {
        {"Dear team, please review the", "attached file", "please review the attached file",
         "attached file"},
        {"Dear team, please review the", "please review the attached file",
         "please review the attached file", std::nullopt},
        {"Dear team, please review the\u2026", "x", "please review the attached file",
         std::nullopt},
        {"please review the", "x", "  Please Review the", std::nullopt},  // nothing left
        {std::nullopt, "x", "y", std::nullopt},
        {" \n ", "x", "y", std::nullopt},
        {"first line\nthanks for the", "x", "for the update", "update"},
        {"no overlap here", "x", "something else", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_repeated_field_tail(c.field, c.transcript, c.output), c.result) << c.output;
    }
}

TEST(RejectReasonText, ReadsAndWrites) {
    for (auto r :
         {R::chat_reply, R::replaced_speech, R::invented_wrapper, R::added_content, R::unknown})
        EXPECT_EQ(read_reject_reason(reject_reason_text(r)), r);
    EXPECT_EQ(reject_reason_text(R::invented_wrapper), "invented_wrapper");
    EXPECT_EQ(read_reject_reason("shiny"), R::unknown);
}

}  // namespace
}  // namespace orvel::llm::prompt
