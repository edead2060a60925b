#include "history/timing.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace orvel::history {
namespace {

PipelineTiming cloud_record() {
    PipelineTiming t;
    t.stt_ms = 800;
    t.stt = PipelineEngineSnap::for_stt("groq", false, std::nullopt, "whisper-large-v3", false);
    t.polish = PolishOutcome::off;
    t.recompute_total();
    return t;
}

TEST(PipelineTiming, PlainCloudDictationWritesExactlyFiveKeys) {
    auto text = cloud_record().to_json();
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"v":1,"stt_ms":800,"total_ms":800,"stt":{"provider":"groq","model":"whisper-large-v3"},"polish":"off"})");
}

TEST(PipelineTiming, EveryFieldInOrderAndBack) {
    PipelineTiming t;
    t.mic_open_ms = 40;
    t.engine_ms = 1500;
    t.stt_ms = 0;
    t.context_ms = 12;
    t.llm_ms = 900;
    t.insert_ms = 30;
    t.stt = PipelineEngineSnap::for_stt("local", true, std::nullopt, std::nullopt, true);
    t.llm = PipelineEngineSnap::make("openai", "  gpt-4o-mini ", false);
    t.llm_kept = true;
    t.polish = PolishOutcome::kept;
    t.polish_error = "say \"no\"";
    t.stt_edits = {SttEdit::joined, SttEdit::press_enter_stripped};
    t.polish_scores = PolishScoresSnap{round_score(0.934f), round_score(1.7f), 12, 1};
    t.polish_reject = PolishRejectReason::chat_reply;
    t.recompute_total();
    auto text = t.to_json();
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"v":1,"mic_open_ms":40,"engine_ms":1500,"stt_ms":0,"context_ms":12,"llm_ms":900,)"
        R"("insert_ms":30,"total_ms":2482,"stt":{"provider":"local","model":"sensevoice","cold":true},)"
        R"("llm":{"provider":"openai","model":"gpt-4o-mini"},"llm_kept":true,"polish":"kept",)"
        R"("polish_error":"say \"no\"","stt_edits":["joined","press_enter_stripped"],)"
        R"("polish_scores":{"kept":0.93,"added":1.0,"spoken_words":12,"added_words":1},)"
        R"("polish_reject":"chat_reply"})");
    auto back = PipelineTiming::from_json(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, t);
}

TEST(PipelineTiming, ZeroTimesAreLeftOutAndReadBackAbsent) {
    PipelineTiming t = cloud_record();
    t.context_ms = 0;
    t.set_mic_open_ms(0);
    EXPECT_FALSE(t.mic_open_ms);
    EXPECT_EQ(t.total_ms, 800u);
    auto text = t.to_json();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("context_ms"), std::string::npos);
    auto back = PipelineTiming::from_json(*text);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->context_ms);
}

TEST(PipelineTiming, TotalSaturates) {
    PipelineTiming t;
    t.stt_ms = 4000000000u;
    t.llm_ms = 4000000000u;
    t.set_insert_ms(5);
    EXPECT_EQ(t.total_ms, 4294967295u);
}

TEST(PipelineTiming, ReadingIsStrict) {
    const std::string base = R"({"v":1,"stt_ms":5,"total_ms":5,"stt":{"provider":"groq"})";
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {base + "}", true},
        {base + R"(,"extra":{"deep":[1,2]}})", true},
        {base + R"(,"llm":null,"polish":null,"stt_edits":[]})", true},
        {base + R"(,"polish":"shiny"})", false},
        {base + R"(,"stt_edits":null})", false},
        {base + R"(,"stt_edits":["joined","renamed"]})", false},
        {base + R"(,"polish_reject":"nope"})", false},
        {base + R"(,"stt_ms":6})", false},
        {R"({"v":1,"stt_ms":5,"total_ms":5})", false},
        {R"({"v":1,"stt_ms":5,"total_ms":5,"stt":{"model":"x"}})", false},
        {base + R"(,"polish_scores":{"kept":0.5,"added":0.1,"spoken_words":3}})", false},
        {base + R"(,"mic_open_ms":"40"})", false},
        {base + R"(,"mic_open_ms":-1})", false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PipelineTiming::from_json(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(PipelineTiming::from_json(
                  R"({"v":4294967295,"stt_ms":0,"total_ms":0,"stt":{"provider":""}})")
                  ->v,
              4294967295u);
}

TEST(PipelineEngineSnap, ModelsForLocalAndCloud) {
    EXPECT_EQ(PipelineEngineSnap::for_stt("local", true, "  ", std::nullopt, false).model,
              "sensevoice");
    EXPECT_EQ(
        PipelineEngineSnap::for_stt("local", true, " whisper-small ", std::nullopt, false).model,
        "whisper-small");
    EXPECT_FALSE(PipelineEngineSnap::for_stt("groq", false, std::nullopt, " ", false).model);
    EXPECT_FALSE(
        PipelineEngineSnap::for_stt("groq", false, std::nullopt, std::nullopt, false).cold);
}

TEST(SttEdits, Table) {
    struct Case {
        std::vector<std::string> pieces;
        std::string final_text;
        bool press_enter;
        std::vector<SttEdit> expected;
    };
    const Case cases[] = {
        {{" hello world "}, "hello world", false, {}},
        {{"hello", "world"}, " hello world", false, {SttEdit::joined}},
        {{"hello", "world"}, "hello", false, {SttEdit::joined, SttEdit::prompt_leak_removed}},
        {{" ", ""}, "something", false, {SttEdit::prompt_leak_removed}},
        {{" ", ""}, "  ", false, {}},
        {{}, "anything", false, {}},
        {{}, "anything", true, {SttEdit::press_enter_stripped}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stt_edits_for(c.pieces, c.final_text, c.press_enter), c.expected) << c.final_text;
}

TEST(ClipPolishError, CountsCharactersNotBytes) {
    const std::string three_hundred(300, 'x');
    EXPECT_EQ(clip_polish_error("  " + three_hundred + "\n"), three_hundred);
    std::string long_text;
    for (int i = 0; i < 301; ++i) long_text += "\u00e9";
    const std::string clipped = clip_polish_error(long_text);
    EXPECT_EQ(clipped, long_text.substr(0, 600) + "\u2026");
}

TEST(RoundScore, ClampsAndRoundsHalfAwayFromZero) {
    EXPECT_FLOAT_EQ(round_score(0.125f), 0.13f);
    EXPECT_FLOAT_EQ(round_score(-0.2f), 0.0f);
    EXPECT_FLOAT_EQ(round_score(3.0f), 1.0f);
    EXPECT_FLOAT_EQ(round_score(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

}  // namespace
}  // namespace orvel::history
