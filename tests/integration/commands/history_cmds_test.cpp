// The history page's commands through the dispatcher, over a real data.db and
// recordings folder in a private data directory: listing, search, clearing
// (all or nothing, then "history-cleared"), recordings as WAV bytes, and the
// export written where the save dialog says.
#include "commands/history_cmds.hpp"

#include <sys/stat.h>

#include <cmath>

#include "commands/settings_services.hpp"
#include "commands_fixture.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "history/history.hpp"
#include "history/recording.hpp"

namespace orvel::test {
namespace {

// Puts rows with known ids and times into the database, runs a history command and then checks the
// reply together with what is left in the tables, on disk and in the recorded events. SetUp opens
// conn only after start, and history_row, count and exec_sql work through that connection beside
// the commands. raw_call is used where the reply is bytes, and call elsewhere. For the export, the
// save dialog in settings_services is replaced by a function that notes each request and returns a
// path chosen by the test.
class HistoryCmdsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        start();
        auto c = db::open_db();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test uses conn while
        // it is empty.
        ASSERT_TRUE(c) << c.error().message();
        conn.emplace(std::move(*c));
    }

    // A history row with a fixed time, oldest first by `n`.
    void history_row(int n, const std::string& text) {
        // ?2 appears twice, so a single bind sets both created_at and updated_at.
        auto st = conn->prepare(
            "INSERT INTO entries (id, entry_type, created_at, updated_at, content, attachments, "
            "tags) VALUES (?1, 'history', ?2, ?2, ?3, '[]', '[]')");
        ASSERT_TRUE(st);
        const std::string id = fmt::format("h{:04}", n);
        // The number is spread over minutes and seconds: 54 gives 10:00:54 and 75 would give
        // 10:01:15. It must stay below 3600, where the minutes would reach 60.
        const std::string when = fmt::format("2024-05-01T10:{:02}:{:02}+00:00", n / 60, n % 60);
        st->bind(1, id).bind(2, when).bind(3, text);
        ASSERT_TRUE(st->run());
        ASSERT_TRUE(db::insert_embedding_stub(*conn, id));
    }

    std::int64_t count(const std::string& sql) { return count_sql(*conn, sql); }

    // The raw answer, for the byte reply of get_recording.
    ipc::Answer raw_call(const std::string& name, const json& args) {
        auto box = send(name, args);
        std::unique_lock lock(box->m);
        // The predicate is checked under the lock before waiting, so an answer that is already
        // there is not missed and a spurious wake-up does no harm. After 60 seconds the caller
        // gets the error "no answer" and the test does not hang.
        box->cv.wait_for(lock, std::chrono::seconds(60), [&] { return box->answer.has_value(); });
        return box->answer.value_or(std::unexpected(std::string("no answer")));
    }

    std::optional<db::Connection> conn;
};

TEST_F(HistoryCmdsTest, ListsNewestFirstWithTheDefaultPageAndItsLimits) {
    // Five rows more than the default page of 50, so a missing limit would show. The newest is
    // number 54.
    for (int i = 0; i < 55; ++i) history_row(i, fmt::format("take number {}", i));

    auto page = call("get_history");
    ASSERT_TRUE(page.ok) << page.text;
    ASSERT_EQ(page.value().size(), 50u);
    EXPECT_EQ(page.value()[0]["id"], "h0054");
    EXPECT_EQ(page.value()[0]["text"], "take number 54");
    // history_row stores no mode, so this is what the command reports for a row without one.
    EXPECT_EQ(page.value()[0]["mode"], "dictation");

    auto two = call("get_history", {{"limit", 2}, {"offset", 1}});
    ASSERT_TRUE(two.ok) << two.text;
    ASSERT_EQ(two.value().size(), 2u);
    // The offset counts from the newest row: skipping h0054 makes h0053 the first.
    EXPECT_EQ(two.value()[0]["id"], "h0053");

    EXPECT_EQ(call("get_history", {{"limit", 20}}).value().size(), 20u);
    auto negative = call("get_history", {{"limit", -1}});
    EXPECT_FALSE(negative.ok);
    EXPECT_EQ(negative.text,
              "invalid args `limit` for command `get_history`: invalid value: integer `-1`, "
              "expected u32");
}

TEST_F(HistoryCmdsTest, SearchIgnoresCaseAndABlankQueryKeepsEverything) {
    history_row(1, "Meeting notes about the budget");
    history_row(2, "Grocery list");
    history_row(3, "BUDGET review tomorrow");

    // The query is trimmed and matches both "budget" and "BUDGET", with the newer row first.
    auto found = call("search_history", {{"query", "  budget "}});
    ASSERT_TRUE(found.ok) << found.text;
    ASSERT_EQ(found.value().size(), 2u);
    EXPECT_EQ(found.value()[0]["id"], "h0003");
    EXPECT_EQ(found.value()[1]["id"], "h0001");

    auto blank = call("search_history", {{"query", "   "}});
    ASSERT_TRUE(blank.ok);
    EXPECT_EQ(blank.value().size(), 3u);

    auto missing = call("search_history");
    EXPECT_EQ(missing.text,
              "invalid args `query` for command `search_history`: command search_history missing "
              "required key query");
}

TEST_F(HistoryCmdsTest, ClearRemovesRowsVectorsAndRecordingsThenTellsTheWindows) {
    history_row(1, "first");
    history_row(2, "second");
    // A note shares the tables with the history rows, so it shows that clearing goes by entry type
    // and leaves other rows and their vectors alone.
    exec_sql(*conn,
             "INSERT INTO entries (id, entry_type, created_at, updated_at, content) VALUES "
             "('note-1', 'note', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', "
             "'keep me')");
    ASSERT_TRUE(db::insert_embedding_stub(*conn, "note-1"));
    const std::vector<float> tone(16000, 0.25f);
    ASSERT_TRUE(history::recording::save("h0001", tone, 16000, false));
    ASSERT_TRUE(history::recording::exists("h0001"));

    auto cleared = call("clear_history");
    ASSERT_TRUE(cleared.ok) << cleared.text;
    EXPECT_EQ(cleared.text, "null");
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE entry_type = 'history'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE id = 'note-1'"), 1);
    // The vector counts are read only where that table can be used. Of the three stubs, two belong
    // to history rows and one to the note, so one must remain.
    if (db::vec_table_usable(*conn)) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM vec_entries"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM vec_entries WHERE entry_id = 'note-1'"), 1);
    }
    // The folder itself goes, not just the files in it.
    EXPECT_FALSE(std::filesystem::exists(data.dir() / "recordings"));
    auto events = app.events("history-cleared");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].payload.is_null());
    EXPECT_EQ(events[0].window, "");

    // An empty history clears too, and the windows hear it again.
    auto again = call("clear_history");
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(app.events("history-cleared").size(), 2u);
}

TEST_F(HistoryCmdsTest, AFailedClearRemovesNothingAndSaysNothing) {
    history_row(1, "first");
    history_row(2, "second");
    const std::vector<float> tone(16000, 0.25f);
    ASSERT_TRUE(history::recording::save("h0002", tone, 16000, false));
    // Taken once the rows are in place, as the number a failed clear has to restore.
    const auto vectors_before = count("SELECT COUNT(*) FROM vec_entries");
    // The second statement fails after the first has run inside the transaction.
    exec_sql(*conn,
             "CREATE TRIGGER keep_history BEFORE DELETE ON entries WHEN old.entry_type = "
             "'history' BEGIN SELECT RAISE(ABORT, 'history is locked'); END");

    auto failed = call("clear_history");
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.text.find("history is locked"), std::string::npos) << failed.text;
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE entry_type = 'history'"), 2);
    // RAISE(ABORT) undoes only its own statement and leaves the transaction open. The count is
    // unchanged only if the command also rolls back what ran before it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM vec_entries"), vectors_before);
    // Files cannot be rolled back, so recordings may be deleted only after the database part has
    // succeeded.
    EXPECT_TRUE(history::recording::exists("h0002"));
    EXPECT_TRUE(app.events("history-cleared").empty());
}

TEST_F(HistoryCmdsTest, RecordingComesBackAsWavBytes) {
    history_row(1, "with audio");
    // Half a second at 16000 samples a second, filled with a 440 Hz sine.
    std::vector<float> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
    ASSERT_TRUE(history::recording::save("h0001", samples, 16000, true));

    auto answer = raw_call("get_recording", {{"entryId", "h0001"}});
    ASSERT_TRUE(answer) << answer.error();
    const ipc::Bytes* bytes = answer->byte_body();
    ASSERT_NE(bytes, nullptr);
    // A plain WAV header takes 44 bytes and each 16-bit sample two, so 8000 samples need at least
    // 16044. A larger size is allowed.
    ASSERT_GE(bytes->size(), 44u + samples.size() * 2);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
    // Bytes 4 to 7 hold the RIFF size, so the second mark starts at byte 8.
    EXPECT_EQ(std::string(bytes->begin() + 8, bytes->begin() + 12), "WAVE");

    // An id without a recording, one with a path in it and an empty one get the same text,
    // although a recording for h0001 exists.
    for (const char* id : {"h0002", "../h0001", ""}) {
        auto none = call("get_recording", {{"entryId", id}});
        EXPECT_FALSE(none.ok) << id;
        EXPECT_EQ(none.text, "No recording for this entry") << id;
    }
}

TEST_F(HistoryCmdsTest, ExportGoesWhereTheDialogSaysInTheChosenFormat) {
    std::vector<shell::SaveDialogRequest> asked;
    std::optional<std::filesystem::path> answer = data.dir() / "export.md";
    // The function refers to asked and answer, so assigning answer later steers the next dialog.
    // Both are locals, so it may be called only while this test body runs.
    settings_services->save_file_dialog = [&](const shell::SaveDialogRequest& r) {
        asked.push_back(r);
        return answer;
    };

    const std::string doc = "# Orvel history\n\n- **When:** Monday\n";
    // The format is trimmed and compared without regard to case; "MD" further down is accepted as
    // a short form.
    auto saved = call("save_history_export_to_file", {{"contents", doc}, {"format", " Markdown "}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].filter_name, "Markdown");
    EXPECT_EQ(asked[0].filter_pattern, "*.md");
    const std::string& name = asked[0].suggested_name;
    EXPECT_TRUE(name.starts_with("orvel-history-")) << name;
    EXPECT_TRUE(name.ends_with(".md")) << name;
    // The time in the name varies, so only the length is compared: 14 characters of prefix, 15 of
    // date and time and 3 of extension make 32.
    EXPECT_EQ(name.size(), std::string("orvel-history-20240501-101500.md").size()) << name;
    EXPECT_EQ(read_file(*answer), doc);
    struct stat st {};
    ASSERT_EQ(::stat(answer->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    answer = data.dir() / "export.json";
    ASSERT_TRUE(call("save_history_export_to_file", {{"contents", "{}\n"}, {"format", "JSON"}}).ok);
    EXPECT_EQ(asked.back().filter_name, "JSON");
    EXPECT_EQ(asked.back().filter_pattern, "*.json");
    ASSERT_TRUE(call("save_history_export_to_file", {{"contents", "x"}, {"format", "MD"}}).ok);
    EXPECT_EQ(asked.back().filter_pattern, "*.md");

    // An unknown format never opens the dialog.
    const auto dialogs = asked.size();
    auto unknown = call("save_history_export_to_file", {{"contents", "x"}, {"format", "txt"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "Unknown export format");
    EXPECT_EQ(asked.size(), dialogs);

    // Cancelling writes nothing.
    answer.reset();
    auto cancelled =
        call("save_history_export_to_file", {{"contents", "lost"}, {"format", "json"}});
    // The dialog now returns no path. That counts as an error with its own text, so the caller
    // cannot take it for a finished export.
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.text, "Save cancelled");
}

}  // namespace
}  // namespace orvel::test
