// The polish capture file: one JSON line per polish in the documented key
// order, long fields cut at a character boundary, the file kept to the
// newest records; and the fixed prompts of the polish and the assistant.
#include "pipeline/polish_capture.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "llm/prompt.hpp"
#include "peers/test_env.hpp"
#include "voice/command_review.hpp"

namespace orvel::pipeline {
namespace {

namespace fs = std::filesystem;

// Splits the file on newlines and drops them. A file that can't be opened gives an empty vector,
// so callers check the size before they index into it.
std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Builds a complete record with some optional fields left unset, such as app_text and the retry
// prompt and reply, so the writer's treatment of absent values shows up too. Each call returns a
// fresh record that a test may edit freely.
LlmPolishCaptureRecord sample() {
    LlmPolishCaptureRecord r;
    r.captured_at = "2026-01-02T03:04:05.123+00:00";
    r.dictation_profile = {"email", "Email", true, true, "label", "Write an email."};
    // The order is recording, speech, model and total time. The empty third value must come out as
    // "llm_ms":null, so the key stays in the line.
    r.timing = {std::uint32_t{2100}, 300, std::nullopt, 900};
    r.stt = {"local", "sensevoice", "hello there"};
    r.context.app_name = "xterm";
    r.context.system_info = "Date/time: Friday";
    r.llm.provider = "groq";
    r.llm.model = "stand-in-model";
    r.llm.system_prompt = "S";
    r.llm.user_message = "U";
    r.llm.first_response = "Hello there.";
    r.llm.outcome = "success";
    r.llm.text_kept_after_polish = "Hello there.";
    r.text_injected = "Hello there.";
    return r;
}

TEST(PolishCapture, OneLineInTheDocumentedOrder) {
    test::TempDir dir;
    ASSERT_TRUE(append_session_to(dir.path(), sample()));
    const auto lines = lines_of(dir.path() / "sessions.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    // The whole line is compared as text because a parsed comparison would not notice a changed
    // key order. The schema version, temperature, prompt stack version and retry "used" flag are
    // not set in sample(), so this also pins the values the record supplies itself.
    const std::string expected =
        R"({"schema_version":1,"captured_at":"2026-01-02T03:04:05.123+00:00",)"
        R"("dictation_profile":{"id":"email","name":"Email","improve_enabled":true,)"
        R"("context_enabled":true,"app_content_depth":"label","ai_instructions":"Write an email."},)"
        R"("timing":{"recording_duration_ms":2100,"stt_ms":300,"llm_ms":null,"total_ms":900},)"
        R"("stt":{"provider":"local","model":"sensevoice","transcript":"hello there"},)"
        R"("context":{"app_name":"xterm","app_text":null,"field_text":null,"selected_text":null,)"
        R"("clipboard_text":null,"system_info":"Date/time: Friday"},)"
        R"("llm":{"provider":"groq","model":"stand-in-model","temperature":0.2,)"
        R"("prompt_stack_version":"v8","system_prompt":"S","user_message":"U",)"
        R"("first_response":"Hello there.","retry":{"used":false,"system_prompt":null,)"
        R"("response":null},"outcome":"success","text_kept_after_polish":"Hello there."},)"
        R"("text_injected":"Hello there."})";
    EXPECT_EQ(lines[0], expected);
    EXPECT_TRUE(fs::exists(dir.path() / "README.md"));
}

TEST(PolishCapture, NoOutcomeIsWrittenAsError) {
    auto r = sample();
    // An empty outcome never reaches the file as an empty string; to_json() puts "error" in its
    // place.
    r.llm.outcome.clear();
    EXPECT_EQ(r.to_json()["llm"]["outcome"], "error");
}

TEST(PolishCapture, LongFieldsAreCutAtACharacterBoundary) {
    // 32,767 ASCII bytes, then a three-byte character straddling the limit.
    std::string text(32767, 'a');
    // The euro sign takes bytes 32,768 to 32,770, so a plain cut at 32,768 would keep one byte of
    // it and leave invalid UTF-8.
    text += "\u20ac";
    text += std::string(10, 'b');
    const auto cut = truncate_capture_field(text);
    // The cut steps back to 32,767 bytes. The marker counts characters, not bytes: one euro sign
    // and ten letters make 11, though 13 bytes are gone.
    EXPECT_EQ(cut, std::string(32767, 'a') + "\n\u2026[truncated 11 chars]");
    EXPECT_EQ(truncate_capture_field("short"), "short");
    // The limit is inclusive, so a field of exactly 32,768 bytes gets no marker.
    EXPECT_EQ(truncate_capture_field(std::string(32768, 'x')), std::string(32768, 'x'));

    auto r = sample();
    r.text_injected = text;
    r.llm.retry_response = text;
    // The same cut applies to a plain string and to an optional one.
    const auto t = r.truncated();
    EXPECT_EQ(t.text_injected, cut);
    EXPECT_EQ(t.llm.retry_response, cut);
    EXPECT_FALSE(t.llm.retry_system_prompt) << "an absent field stays absent";
}

TEST(PolishCapture, TheFileKeepsTheNewestHundredRecords) {
    test::TempDir dir;
    // Takes 0 to 102 are appended one by one. With room for 100, takes 0, 1 and 2 drop out and the
    // rest keep their order, oldest first.
    for (int i = 0; i < 103; ++i) {
        auto r = sample();
        r.stt.transcript = "take " + std::to_string(i);
        ASSERT_TRUE(append_session_to(dir.path(), r));
    }
    const auto lines = lines_of(dir.path() / "sessions.jsonl");
    ASSERT_EQ(lines.size(), 100u);
    // The closing quote is part of the search, otherwise "take 3" would also match "take 30".
    EXPECT_NE(lines.front().find("\"take 3\""), std::string::npos);
    EXPECT_NE(lines.back().find("\"take 102\""), std::string::npos);
}

TEST(PolishCapture, AFolderThatCannotBeMadeIsAnError) {
    test::TempDir dir;
    // A regular file stands where a parent folder is needed, so creating "sub" fails whatever
    // rights the user has.
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(append_session_to(dir.path() / "file" / "sub", sample()));
}

TEST(FixedPrompts, AreByteExact) {
    using namespace llm::prompt;
    // The sizes catch an added or lost byte, even in whitespace. They can't catch a swap of equal
    // length, which is why the start and end of the longest text are compared as well.
    EXPECT_EQ(FIDELITY_RULES.size(), 2641u);
    EXPECT_EQ(TRANSFORM_ENGINE_RULES.size(), 831u);
    EXPECT_EQ(RETURN_ONLY_FINAL_TEXT.size(), 80u);
    EXPECT_EQ(BASE_PROFILE.size(), 599u);
    EXPECT_TRUE(FIDELITY_RULES.starts_with("## NON-NEGOTIABLE FIDELITY RULES\nThese rules"));
    EXPECT_TRUE(FIDELITY_RULES.ends_with("distracted with the Supabase CLI."));
    // The strict retry prompt is these three blocks in this order with a blank line between them.
    // BASE_PROFILE is not part of it.
    EXPECT_EQ(strict_retry_system_prompt(), std::string(FIDELITY_RULES) + "\n\n" +
                                                std::string(TRANSFORM_ENGINE_RULES) + "\n\n" +
                                                std::string(RETURN_ONLY_FINAL_TEXT));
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
