// The pure rules of the language-model clients and the decide service:
// length limits, the Anthropic temperature rule, shortest float form, the
// decide language and clean-take rules, command aliases and request bodies.
#include <gtest/gtest.h>

#include "llm/chat_completion.hpp"
#include "llm/decision_policy.hpp"
#include "llm/decision_questions.hpp"
#include "llm/llm_http.hpp"
#include "llm/llm_replies.hpp"

namespace orvel::llm {
namespace {

TEST(ClientRules, LengthLimitReasons) {
    EXPECT_TRUE(provider_hit_length_limit(" LENGTH "));
    EXPECT_TRUE(provider_hit_length_limit("max_tokens"));
    EXPECT_TRUE(provider_hit_length_limit("MAX_TOKENS"));
    EXPECT_FALSE(provider_hit_length_limit("stop"));
    EXPECT_FALSE(provider_hit_length_limit("end_turn"));
    EXPECT_FALSE(provider_hit_length_limit(std::nullopt));
}

TEST(ClientRules, AnthropicTemperatureFollowsTheCatalogList) {
    EXPECT_TRUE(anthropic_rejects_nondefault_temperature("Claude-Opus-5-preview"));
    EXPECT_TRUE(anthropic_rejects_nondefault_temperature("claude-mythos-1"));
    EXPECT_FALSE(anthropic_rejects_nondefault_temperature("claude-haiku-4-5"));
    // An entry naming sonnet-5 does not catch a sonnet-4-5 model id.
    EXPECT_FALSE(anthropic_rejects_nondefault_temperature("claude-sonnet-4-5-claude-sonnet-5"));
    EXPECT_TRUE(anthropic_rejects_nondefault_temperature("claude-sonnet-5"));
}

TEST(ClientRules, FloatsGoOutInTheirShortestForm) {
    EXPECT_EQ(nlohmann::json(json_float(0.2f)).dump(), "0.2");
    EXPECT_EQ(nlohmann::json(json_float(0.7f)).dump(), "0.7");
    EXPECT_EQ(nlohmann::json(json_float(1.0f)).dump(), "1.0");
}

TEST(ClientRules, ErrorTextsHelpers) {
    EXPECT_EQ(clean_base_url("  https://a.example/v1// \t"), "https://a.example/v1");
    EXPECT_EQ(clean_base_url(" /// "), "");
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(529), "529 <unknown status code>");
    EXPECT_EQ(without_key("key abcdef and abcdef", " abcdef "), "key [redacted] and [redacted]");
    EXPECT_EQ(without_key("ab ab", "ab"), "ab ab") << "too short to be a key";
    // The key is removed before the cut, so no piece of it is left at the edge.
    std::string body(195, 'x');
    body.append("SECRETKEY");
    const std::string text = status_failure(400, body, "SECRETKEY");
    EXPECT_EQ(text.find("SECR"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("400 Bad Request: xxx"));
}

TEST(ClientRules, RepliesAreReadStrictly) {
    EXPECT_FALSE(decode_openai_reply(R"({"choices":[{"message":{"content":"x"}}]})"))
        << "the role is required";
    EXPECT_FALSE(decode_openai_reply(R"({"choices":[],"choices":[]})")) << "a repeated key";
    auto anthropic = decode_anthropic_reply(
        R"({"content":[{"type":"text"},{"type":"text","text":"b"}],"stop_reason":null})");
    ASSERT_TRUE(anthropic);
    EXPECT_EQ(anthropic->text, "b");
    EXPECT_FALSE(decode_gemini_reply(R"({"candidates":[{"content":{"parts":[{"inline":1}]}}]})"));
    EXPECT_TRUE(decode_gemini_reply(R"({"candidates":null})"));
    auto chunk =
        decode_stream_chunk(R"({"choices":[{"delta":{"content":"x"},"finish_reason":null}]})");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->content, "x");
    EXPECT_FALSE(decode_stream_chunk("[DONE]"));
    EXPECT_TRUE(decode_stream_chunk("{}"));
}

namespace decision = llm::decision;

TEST(DecideRules, OnlyEnglishSessionsMayAsk) {
    for (const char* yes : {"en", "EN", "en_US", "en-GB", " en-au "}) {
        EXPECT_TRUE(decision::session_language_allows_typesafe(yes)) << yes;
    }
    for (const char* no : {"", "e", "eng", "es-EN", "de", "fr_en"}) {
        EXPECT_FALSE(decision::session_language_allows_typesafe(no)) << no;
    }
}

TEST(DecideRules, LocalCleanTake) {
    using decision::LocalCleanTake;
    struct Case {
        const char* text;
        LocalCleanTake expect;
    };
    for (const Case& c : {
             Case{"Send the report by Friday.", LocalCleanTake::Clean},
             Case{"Bring an umbrella.", LocalCleanTake::Clean},
             Case{"I'm done.", LocalCleanTake::Clean},
             Case{"Wait\u2026", LocalCleanTake::Clean},
             Case{"\u597D\u3002", LocalCleanTake::Clean},
             Case{"Um, send it.", LocalCleanTake::NotClean},
             Case{"send it you know.", LocalCleanTake::NotClean},
             Case{"Scratch That, tuesday.", LocalCleanTake::NotClean},
             Case{"I meant it.", LocalCleanTake::NotClean},  // "i mean" inside a word
             Case{"i mean it.", LocalCleanTake::NotClean},
             Case{"uh2 go.", LocalCleanTake::NotClean},
             Case{"send it", LocalCleanTake::Undecided},
             Case{"", LocalCleanTake::Undecided},
         }) {
        EXPECT_EQ(decision::local_clean_take(c.text), c.expect) << c.text;
    }
}

TEST(DecideRules, CanonicalCommandIds) {
    using decision::canonical_command_id;
    EXPECT_EQ(canonical_command_id("command:note"), "builtin-save-note");
    EXPECT_EQ(canonical_command_id("  search  "), "builtin-web-search");
    EXPECT_EQ(canonical_command_id("Note"), "Note");
    EXPECT_EQ(canonical_command_id("command:"), std::nullopt);
    EXPECT_EQ(canonical_command_id("builtin-open-url"), "builtin-open-url");
    EXPECT_EQ(canonical_command_id("translate_selection"), "builtin-translate-selection");
    for (const char* none : {"", "none", "dictate", "keep_current", "command:none"}) {
        EXPECT_EQ(canonical_command_id(none), std::nullopt) << none;
    }
    EXPECT_EQ(canonical_command_id("command: search"), " search") << "not trimmed again";
}

TEST(DecideRules, AnswersDecideTheCleanTake) {
    decision::ParsedAnswers a;
    EXPECT_FALSE(decision::apply_post_stt("t", a).clean) << "no answers";
    a.noul = {{"has_filler", 0.59}, {"has_self_correction", 0.2}, {"needs_structure", 0.99}};
    EXPECT_TRUE(decision::apply_post_stt("t", a).clean);
    a.noul.erase("has_self_correction");
    EXPECT_FALSE(decision::apply_post_stt("t", a).clean);
}

TEST(DecideRules, RequestBodiesKeepOptionalStateOut) {
    auto bare = decision::post_stt_command_request("hi", std::string_view("  "), false);
    EXPECT_EQ(bare["state"], (nlohmann::json{{"transcript", "hi"}}));
    auto full = decision::post_stt_command_request("hi", std::string_view(" Kate "), true);
    EXPECT_EQ(full["state"]["app_label"], " Kate ") << "sent untrimmed";
    EXPECT_EQ(full["state"]["has_selection"], true);
    const std::string dumped = full.dump();
    EXPECT_LT(dumped.find("\"model\""), dumped.find("\"questions\""));
    EXPECT_LT(dumped.find("\"questions\""), dumped.find("\"state\""));

    auto fg = decision::foreground_request("", "");
    EXPECT_EQ(fg["state"], (nlohmann::json{{"app_label", ""}, {"window_title", ""}}));
    EXPECT_EQ(fg["questions"]["app_class"]["criteria"].size(), 6u);
}

}  // namespace
}  // namespace orvel::llm
