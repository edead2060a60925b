// The polish capture file: field truncation at character boundaries, the
// record's line, and the record and size limits of sessions.jsonl in a
// private data directory.
#include "llm/polish_capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "llm/polish_record.hpp"
#include "peers/db_env.hpp"
#include "peers/test_env.hpp"

namespace orvel::llm::polish_capture {
namespace {

namespace fs = std::filesystem;

// A line break at the end of the file adds no extra element, while blank lines inside do count. A
// file that can't be opened gives an empty list.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(PolishCapture, FieldsAreCutAtACharacterBoundaryAndSayHowMuchWentMissing) {
    const std::string exact(kFieldLimitBytes, 'a');
    EXPECT_EQ(truncate_field(exact), exact);
    EXPECT_EQ(truncate_field(exact + "b"), exact + "\n…[truncated 1 chars]");
    // "é" is two bytes: the one straddling the limit goes whole.
    const std::string straddle = std::string(kFieldLimitBytes - 1, 'a') + "éé";
    // The first "é" would start on the last allowed byte and end beyond it, so the cut moves back
    // by one. The note counts characters: 2 are lost, though they are 4 bytes.
    EXPECT_EQ(truncate_field(straddle),
              std::string(kFieldLimitBytes - 1, 'a') + "\n…[truncated 2 chars]");
    EXPECT_EQ(truncate_field(""), "");
}

TEST(PolishCapture, TheLineKeepsItsKeyOrderNullsAndShortTemperature) {
    LlmPolishCaptureRecord r;
    r.captured_at = "2025-01-01T00:00:00+00:00";
    r.stt.transcript = "héllo";
    r.context.selected_text = std::string(kFieldLimitBytes + 5, 'x');
    const std::string line = record_json_line(r.truncated());
    // The file holds one record per line. The truncation note itself contains a line break, so it
    // must be escaped in the JSON.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The raw text is compared because a parsed nlohmann::json object sorts its keys and would
    // hide their order.
    EXPECT_TRUE(line.starts_with(
        R"({"schema_version":1,"captured_at":"2025-01-01T00:00:00+00:00","dictation_profile":{"id":"")"))
        << line.substr(0, 120);
    EXPECT_NE(line.find(R"("temperature":0.2,"prompt_stack_version":"v8")"), std::string::npos);
    EXPECT_NE(line.find(R"("app_name":null)"), std::string::npos);
    EXPECT_NE(line.find("héllo"), std::string::npos);  // non-ASCII as it is
    auto doc = nlohmann::json::parse(line);
    EXPECT_TRUE(
        doc["context"]["selected_text"].get<std::string>().ends_with("\n…[truncated 5 chars]"));
    EXPECT_TRUE(doc["timing"]["llm_ms"].is_null());
    // The test never sets an outcome, so this is the value a fresh record carries.
    EXPECT_EQ(doc["llm"]["outcome"], "error");
}

TEST(PolishCapture, TheFileKeepsTheNewest100AndDropsBlankLines) {
    test::DataDirEnv data;
    const fs::path dir = data.dir() / "diagnostics" / "llm-polish";
    // The takes run from 0 to 100, one more than the file keeps, so exactly take 0 must go.
    for (int i = 0; i < 101; ++i) {
        LlmPolishCaptureRecord r;
        r.text_injected = "take " + std::to_string(i);
        ASSERT_TRUE(append_session(std::move(r)));
        // The blank lines are added after the first append, which has created the directory by
        // then. Later appends must drop them without counting them as records.
        if (i == 0) {
            std::ofstream(dir / "sessions.jsonl", std::ios::app) << "\n   \n";
        }
    }
    auto lines = lines_of(dir / "sessions.jsonl");
    ASSERT_EQ(lines.size(), 100u);
    // The closing quote is part of the search, since "take 10" and "take 100" also begin with take
    // 1.
    EXPECT_NE(lines.front().find("\"take 1\""), std::string::npos);
    EXPECT_NE(lines.back().find("\"take 100\""), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir / "README.md"));
    auto st = capture_status();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->record_count, 100u);
}

TEST(PolishCapture, AnOversizedFileIsCutFromTheFrontButKeepsOneLine) {
    test::DataDirEnv data;
    const fs::path file = data.dir() / "sessions.jsonl";
    {
        std::ofstream out(file);
        // Each line has 10,000,001 bytes with its line break. The expected two lines hold only
        // while kMaxFileBytes lies between 20,000,002 and 30,000,002, so changing that limit means
        // changing these sizes.
        for (int i = 0; i < 3; ++i) out << std::string(10'000'000, 'a' + i) << "\n";
    }
    ASSERT_TRUE(prune_sessions_file(file));
    auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], 'b');
    {
        std::ofstream out(file, std::ios::trunc);
        out << std::string(kMaxFileBytes + 10, 'z') << "\n";
    }
    // A single line over the limit stays, so pruning never empties the file of its newest record.
    ASSERT_TRUE(prune_sessions_file(file));
    EXPECT_EQ(lines_of(file).size(), 1u);
    // A missing file counts as success.
    EXPECT_TRUE(prune_sessions_file(data.dir() / "missing.jsonl"));
}

}  // namespace
}  // namespace orvel::llm::polish_capture
