// Entry, snippet and attachment commands on a real data.db.
#include <sys/stat.h>

#include <regex>

#include "commands/entries.hpp"
#include "commands_fixture.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "logger/log_export.hpp"
#include "models/entry.hpp"

namespace orvel::test {
namespace {

// Runs the entry, snippet, attachment and log export commands by name and compares the reply's
// text, parsed value or ok flag with fixed expectations. SetUp runs the base set-up and then
// start, so a test body can call commands at once. snippet_titles reads the list back through
// get_snippets, so the snippet test sees what a caller of the commands sees. The plain TEST cases
// need no started application and call the functions behind the commands directly.
class EntriesTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        start();
    }
    std::vector<std::string> snippet_titles() {
        auto list = call("get_snippets").value();
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s["trigger"]);
        return out;
    }
};

TEST(AttachmentNames, KeepOnlySafeCharacters) {
    struct Case {
        std::string given;
        std::string stored;
    };
    // Each refused character becomes one underscore and runs are not merged: the blank and the
    // bracket in "2024 (final" give two. Replacement goes by character and not by byte, since "Ü"
    // takes two bytes in UTF-8 but leaves one underscore. Dots stay, so only the slash of "../"
    // changes.
    for (const Case& c : {Case{"report 2024 (final).pdf", "report_2024__final_.pdf"},
                          Case{"Ünïcode.txt", "_n_code.txt"}, Case{"../notes.txt", ".._notes.txt"},
                          Case{"a_b", "a_b"}}) {
        EXPECT_EQ(commands::attachment_file_name(c.given), c.stored) << c.given;
    }
    // An empty name gets a generated one: 36 characters followed by the four of ".bin".
    const auto empty = commands::attachment_file_name("");
    EXPECT_EQ(empty.size(), 40u);
    EXPECT_TRUE(empty.ends_with(".bin"));
}

TEST_F(EntriesTest, SaveAttachmentNeverOverwritesAndIsPrivate) {
    auto first = call("save_attachment", {{"bytes", {1, 2, 3}}, {"filename", "../a.txt"}});
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.value(), ".._a.txt");
    // The same name again gets a counter in front of the extension, and the reply carries the name
    // really used, which the caller needs to find the file.
    auto second = call("save_attachment", {{"bytes", {9}}, {"filename", "../a.txt"}});
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(second.value(), ".._a-1.txt");
    const auto folder = data.dir() / "attachments";
    // The expected text comes from a C literal, which ends at the first zero byte, so the bytes
    // sent above have to be non-zero.
    EXPECT_EQ(read_file(folder / ".._a.txt"), std::string("\x01\x02\x03"));
    EXPECT_EQ(read_file(folder / ".._a-1.txt"), std::string("\x09"));
    struct stat st {};
    ASSERT_EQ(::stat((folder / ".._a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Cleaning leaves dots alone, so ".." would come through unchanged and still mean the parent
    // folder. It has to be refused separately.
    EXPECT_FALSE(call("save_attachment", {{"bytes", json::array()}, {"filename", ".."}}).ok);
    auto empty = call("save_attachment", {{"bytes", json::array()}, {"filename", "e.bin"}});
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(std::filesystem::file_size(folder / "e.bin"), 0u);
    // 256 is one above the largest byte value and must be refused, not wrapped round to 0. An
    // empty list, as above, is valid and gives an empty file.
    EXPECT_FALSE(call("save_attachment", {{"bytes", {256}}, {"filename", "x"}}).ok);
}

TEST_F(EntriesTest, CreateGetUpdateDelete) {
    const auto note = sample_entry("note-1");
    const json sent = json::parse(models::entry_to_json_text(note));
    EXPECT_EQ(call("create_entry", {{"entry", sent}}).text, "null");
    EXPECT_FALSE(call("create_entry", {{"entry", sent}}).ok);  // the id is taken
    auto got = call("get_entry", {{"id", "note-1"}});
    EXPECT_EQ(got.value()["id"], "note-1");
    EXPECT_EQ(call("get_entry", {{"id", "nope"}}).text, "null");
    json changed = sent;
    changed["content"] = "changed";
    EXPECT_EQ(call("update_entry", {{"entry", changed}}).value(), true);
    EXPECT_EQ(call("get_entry", {{"id", "note-1"}}).value()["content"], "changed");
    // An update for an id without a row answers false and is not an error, just as a second delete
    // does below.
    changed["id"] = "ghost";
    EXPECT_EQ(call("update_entry", {{"entry", changed}}).value(), false);
    EXPECT_EQ(call("delete_entry", {{"id", "note-1"}}).value(), true);
    EXPECT_EQ(call("delete_entry", {{"id", "note-1"}}).value(), false);
}

TEST_F(EntriesTest, ListingArgumentsAreReadStrictly) {
    struct Case {
        std::string command;
        json args;
        // The single letter x stands for a refusal whose wording is not compared. Any other text
        // must match the reply exactly.
        std::string error;  // empty: accepted
    };
    // Arguments may come as an object or as an array by position. The array needs its full length:
    // four elements with a null pass, two do not. A limit of -1 is accepted but 2.5 is not. The
    // json library makes an object of a braced list only if each element is a pair starting with a
    // string, so the lists starting with "note" become arrays.
    const std::vector<Case> cases = {
        {"search_notes", {{"args", {{"scope", "active"}}}}, ""},
        {"search_notes",
         {{"args", json::object()}},
         "invalid args `args` for command `search_notes`: missing field `scope`"},
        {"get_entries_by_type", {{"args", {{"entryType", "note"}, {"limit", 2.5}}}}, "x"},
        {"get_entries_by_type", {{"args", {{"entryType", "note"}, {"limit", -1}}}}, ""},
        {"get_entries_by_type", {{"args", {"note", nullptr, 10, 0}}}, ""},
        {"get_entries_by_type",
         {{"args", {"note", nullptr}}},
         "invalid args `args` for command `get_entries_by_type`: invalid length 2, expected struct "
         "GetEntriesByTypeArgs with 4 elements"},
        {"get_entries_with_reminder", {{"args", json::object()}}, ""},
        {"get_reminders_due_on", {{"args", {{"dayStart", "2024-01-01T00:00:00.000Z"}}}}, "x"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok) << c.command << " " << c.args.dump() << ": " << r.text;
        } else if (c.error == "x") {
            EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
        } else {
            EXPECT_EQ(r.text, c.error);
        }
    }
    // Covers the parse alone: a repeated key gets through it, and no command runs on this payload.
    auto dup = ipc::Payload::parse(R"({"args":{"scope":"active","scope":"trash"}})");
    ASSERT_TRUE(dup);
}

TEST_F(EntriesTest, AddSnippetReplacesEveryCaseInsensitiveMatch) {
    ASSERT_TRUE(call("add_snippet", {{"trigger", "Sig"}, {"expansion", "one"}}).ok);
    ASSERT_TRUE(call("add_snippet", {{"trigger", "sig "}, {"expansion", "two"}}).ok);
    // "sig " trimmed matches "Sig": replaced; the title keeps its blank.
    EXPECT_EQ(snippet_titles(), std::vector<std::string>{"sig "});
    ASSERT_TRUE(call("add_snippet", {{"trigger", "ÄBC"}, {"expansion", "x"}}).ok);
    ASSERT_TRUE(call("add_snippet", {{"trigger", "äbc"}, {"expansion", "y"}}).ok);
    EXPECT_EQ(snippet_titles().size(), 3u);  // only ASCII letters ignore case
    EXPECT_EQ(call("remove_snippet", {{"trigger", "nothing"}}).value(), false);
    // Removal tells "ÄBC" from "äbc" as well, so one of the three goes and two stay.
    EXPECT_EQ(call("remove_snippet", {{"trigger", "ÄBC"}}).value(), true);
    EXPECT_EQ(snippet_titles().size(), 2u);
    auto list = call("get_snippets").value();
    EXPECT_EQ(list[0].size(), 2u);
    EXPECT_TRUE(list[0].contains("expansion"));
}

TEST_F(EntriesTest, ScopeCountsAndEmptyTrash) {
    auto counts = call("get_note_scope_counts");
    ASSERT_TRUE(counts.ok) << counts.text;
    // Comparing the raw text also fixes the order of the keys and shows that zero counts are
    // written out.
    EXPECT_EQ(counts.text, R"({"active":0,"archived":0,"trash":0})");
    EXPECT_EQ(call("empty_trash").value(), 0);
}

// ---- log export ---------------------------------------------------------------

TEST(LogCsvCells, QuotesDoubledAndFormulasDefused) {
    struct Case {
        std::string value;
        std::string cell;
    };
    // A cell is quoted even when empty. A value starting with =, +, -, @ or a tab gets an
    // apostrophe inside the quotes, so a spreadsheet reads it as text. "a=b" stays as it is
    // because the sign is not in front.
    for (const Case& c :
         {Case{"", R"("")"}, Case{R"(say "hi")", R"("say ""hi""")"}, Case{"=1+1", R"("'=1+1")"},
          Case{"+1", R"("'+1")"}, Case{"-> next", R"("'-> next")"},
          Case{"@SUM(A1)", "\"'@SUM(A1)\""}, Case{"\tx", "\"'\tx\""}, Case{"a=b", R"("a=b")"},
          Case{"line\nbreak", "\"line\nbreak\""}}) {
        EXPECT_EQ(app_log::csv_quoted_cell(c.value), c.cell) << c.value;
    }
    using namespace std::chrono;
    // The time is 14:05:09.700 and the name ends in 140509: the fraction is cut off, as rounding
    // would give 10.
    const auto when =
        sys_days{year{2025} / 3 / 1} + hours{14} + minutes{5} + seconds{9} + milliseconds{700};
    EXPECT_EQ(app_log::log_csv_file_name(when), "orvel-logs-20250301-140509.csv");
}

TEST_F(EntriesTest, ExportLogsCsvReadsTheTableOldestFirst) {
    auto empty = call("export_logs_csv");
    ASSERT_TRUE(empty.ok) << empty.text;
    ASSERT_EQ(empty.value().size(), 2u);
    EXPECT_EQ(empty.value()[0], "id,level,message,module,timestamp\n");
    // The name depends on the clock, so only its shape can be checked.
    EXPECT_TRUE(std::regex_match(empty.value()[1].get<std::string>(),
                                 std::regex(R"(orvel-logs-\d{8}-\d{6}\.csv)")));

    {
        auto conn = db::open_db();
        ASSERT_TRUE(conn) << conn.error().message();
        // The rows go in as b, c, a, so an export in insertion order would fail. char(10) puts a
        // real line break into the message, as SQL strings have no backslash escapes.
        exec_sql(*conn,
                 "INSERT INTO logs (id, level, message, module, timestamp) VALUES "
                 "('b', 'WARN', 'He said \"hi\"' || char(10) || 'then left', 'orvel_voice::x', "
                 "'2025-01-02T00:00:00+00:00'),"
                 "('c', 'ERROR', 'mail someone@example.com', 'orvel_voice::y', "
                 "'2025-01-03T00:00:00+00:00'),"
                 "('a', 'INFO', '=HYPERLINK(\"x\")', 'orvel_voice::x', "
                 "'2025-01-01T00:00:00+00:00')");
    }
    auto r = call("export_logs_csv");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value()[0].get<std::string>(),
              "id,level,message,module,timestamp\n"
              "a,\"INFO\",\"'=HYPERLINK(\"\"x\"\")\",\"orvel_voice::x\",\"2025-01-01T00:00:00+"
              "00:00\"\n"
              "b,\"WARN\",\"He said \"\"hi\"\"\nthen left\",\"orvel_voice::x\","
              "\"2025-01-02T00:00:00+00:00\"\n"
              "c,\"ERROR\",\"mail [email redacted]\",\"orvel_voice::y\","
              "\"2025-01-03T00:00:00+00:00\"\n");
    // The command only hands the text back; no file appears.
    for (const auto& f : std::filesystem::directory_iterator(data.dir()))
        EXPECT_FALSE(f.path().extension() == ".csv") << f.path();
}

TEST(LogCsvExport, UnopenableDatabaseIsAnErrorText) {
    DataDirEnv data;
    // A directory in the place of the database file makes opening fail without touching
    // permissions.
    std::filesystem::create_directories(data.data_db());
    auto r = app_log::export_logs_csv();
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
}

}  // namespace
}  // namespace orvel::test
