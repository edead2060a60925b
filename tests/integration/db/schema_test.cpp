/*
 * Checks what open_db does to a database file before handing out a connection: it creates the
 * schema, upgrades older files, converts old rows once and replaces a file that is no database.
 * Most tests first shape the file over a raw connection, which skips the upgrade, then call
 * open_db and inspect the result. Markers in _orvel_migrations record one-time conversions, and
 * the tests check both that they stop a repeat and that a failed conversion leaves none. The last
 * tests cover concurrent opens, lock waits and damaged files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/database.hpp"
#include "db/entries.hpp"
#include "db/vec_extension.hpp"
#include "peers/db_env.hpp"

namespace orvel::db {
namespace {

using test::count_sql;
using test::exec_sql;
using test::text_sql;

// The order counts, since the comparison is between whole lists. Fresh and upgraded files are both
// held to this list, so a new column has to land in the same position either way.
const std::vector<std::string> kEntryColumns = {"id",
                                                "entry_type",
                                                "created_at",
                                                "updated_at",
                                                "sync_status",
                                                "title",
                                                "content",
                                                "attachments",
                                                "tags",
                                                "color",
                                                "is_pinned",
                                                "priority",
                                                "due_date",
                                                "subtasks",
                                                "is_completed",
                                                "reminder_at",
                                                "rrule",
                                                "archived_at",
                                                "deleted_at",
                                                "target_app",
                                                "duration_ms",
                                                "word_count",
                                                "stt_latency_ms",
                                                "stt_mode",
                                                "dictation_language",
                                                "session_mode",
                                                "stt_provider",
                                                "target_app_name",
                                                "note_order",
                                                "active_mode_id",
                                                "active_mode_name",
                                                "improve_active",
                                                "context_sources",
                                                "auto_activated",
                                                "pipeline_timing",
                                                "raw_stt",
                                                "fidelity_flag",
                                                "stt_replies",
                                                "stt_words"};
const std::vector<std::string> kDictionaryColumns = {"id",         "term",        "created_at",
                                                     "updated_at", "sync_status", "deleted_at"};

// The oldest layout used here, which ends at rrule. Its columns match the start of kEntryColumns,
// so columns added by an upgrade follow in the expected order.
constexpr const char* kBaseEntries =
    "CREATE TABLE entries (id TEXT PRIMARY KEY, entry_type TEXT NOT NULL, created_at TEXT NOT "
    "NULL, updated_at TEXT NOT NULL, sync_status TEXT DEFAULT 'pending', title TEXT, content TEXT "
    "NOT NULL, attachments TEXT, tags TEXT, color TEXT, is_pinned INTEGER DEFAULT 0, priority "
    "INTEGER, due_date TEXT, subtasks TEXT, is_completed INTEGER DEFAULT 0, reminder_at TEXT, "
    "rrule "
    "TEXT);";

TEST(Schema, FreshFileHasEveryTableColumnAndMarker) {
    test::DataDirEnv env;
    auto& logger = test::CapturingLogger::install();
    // The capturing logger may still hold lines from an earlier test, and a check below relies on
    // a message being absent.
    logger.clear();
    auto conn = open_db();
    ASSERT_TRUE(conn) << conn.error().message();

    for (const char* table : {"entries", "logs", "_orvel_migrations", "applications", "dictionary",
                              "sync_pending_deletes", "daily_stats"}) {
        EXPECT_EQ(count_sql(*conn, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                               "'table' AND name = '") +
                                       table + "'"),
                  1)
            << table;
    }
    // The vec_entries table depends on the extension, so a missing extension is reported here with
    // its status and not as a puzzling table count.
    ASSERT_TRUE(vec_extension_available()) << vec_extension_status();
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'vec_entries'"), 1);
    // Leaves out the indexes SQLite makes by itself for keys, and those of the vector table's own
    // storage. Together with the next query, which looks for three names, it proves that those
    // three are the only others.
    EXPECT_EQ(count_sql(*conn,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name "
                        "NOT LIKE 'sqlite_autoindex%' AND tbl_name NOT LIKE 'vec_entries%'"),
              3);
    EXPECT_EQ(count_sql(*conn,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                        "('idx_logs_timestamp', 'idx_entries_type_created', "
                        "'idx_history_listing')"),
              3);
    EXPECT_EQ(test::column_names(*conn, "entries"), kEntryColumns);
    EXPECT_EQ(test::column_names(*conn, "dictionary"), kDictionaryColumns);
    // A new file gets the conversion markers as well, although it has nothing to convert.
    EXPECT_EQ(count_sql(*conn,
                        "SELECT COUNT(*) FROM _orvel_migrations WHERE name IN "
                        "('applications_backfill_v1', 'workspace_tasks_to_notes_v1')"),
              2);
    EXPECT_TRUE(logger.matching("task row(s)").empty());
    EXPECT_EQ(text_sql(*conn, "PRAGMA journal_mode"), "wal");

    // The dictations are the user's own: the file and its WAL companions are
    // private, in a private folder.
    ASSERT_TRUE(create_entry(*conn, test::sample_entry("n1")));
    // The insert just before makes sure that the WAL companions exist by the time they are
    // examined.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        const auto file = env.dir() / (std::string("data.db") + suffix);
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        // The mask drops the file type bits and keeps the permissions: read and write for the
        // owner, nothing for anyone else.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

// One starting point for the upgrade test: the SQL that builds the old entries table, and a name
// that ends up in the test's own name.
struct OldSchema {
    const char* name;
    std::string sql;
};

// GoogleTest finds this function through the argument's namespace, so it has to stay beside
// OldSchema. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const OldSchema& s, std::ostream* os) {
    *os << s.name;
}

class SchemaUpgrade : public ::testing::TestWithParam<OldSchema> {};

TEST_P(SchemaUpgrade, EndsWithTheCurrentSchemaAndKeepsRows) {
    test::DataDirEnv env;
    {
        // The block closes the raw connection before open_db sees the file. The rows go in before
        // the upgrade, so the checks below show what it does to existing data.
        auto raw = test::raw_connection(env.data_db());
        exec_sql(raw, GetParam().sql);
        exec_sql(raw,
                 "INSERT INTO entries (id, entry_type, created_at, updated_at, content) VALUES "
                 "('r1', 'reminder', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', "
                 "'call mum');"
                 "CREATE TABLE IF NOT EXISTS dictionary (id TEXT PRIMARY KEY, term TEXT NOT NULL, "
                 "created_at TEXT NOT NULL);"
                 "INSERT INTO dictionary (id, term, created_at) VALUES ('d1', 'Kubernetes', "
                 "'2023-03-03T00:00:00+00:00');");
    }
    auto conn = open_db();
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(test::column_names(*conn, "entries"), kEntryColumns);
    EXPECT_EQ(test::column_names(*conn, "dictionary"), kDictionaryColumns);
    // The old 'reminder' type is turned into 'note', while the content stays as it was.
    EXPECT_EQ(text_sql(*conn, "SELECT entry_type FROM entries WHERE id = 'r1'"), "note");
    EXPECT_EQ(text_sql(*conn, "SELECT content FROM entries WHERE id = 'r1'"), "call mum");
    // A row that had no note_order column reads 0 afterwards.
    EXPECT_EQ(text_sql(*conn, "SELECT note_order FROM entries WHERE id = 'r1'"), "0");
    // Old dictionary terms count as already synced, and their update time is taken from
    // created_at, so the upgrade alone doesn't make them look changed.
    EXPECT_EQ(text_sql(*conn, "SELECT sync_status FROM dictionary WHERE id = 'd1'"), "synced");
    EXPECT_EQ(text_sql(*conn, "SELECT updated_at FROM dictionary WHERE id = 'd1'"),
              "2023-03-03T00:00:00+00:00");
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM _orvel_migrations"), 2);
    // The entry created while there was no vector table gets its stub row.
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM vec_entries WHERE entry_id = 'r1'"), 1);
}

// The three layouts stop at different columns. The second has archived_at but not deleted_at, so
// finding one must not be taken as proof of the other. The name generator's result becomes part of
// the test name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    OlderVersions, SchemaUpgrade,
    ::testing::Values(OldSchema{"BaseColumnsOnly", kBaseEntries},
                      OldSchema{"ArchivedWithoutDeleted",
                                std::string(kBaseEntries) +
                                    "ALTER TABLE entries ADD COLUMN archived_at TEXT;"},
                      OldSchema{"BeforeTheMigrationTable",
                                std::string(kBaseEntries) +
                                    "ALTER TABLE entries ADD COLUMN archived_at TEXT;"
                                    "ALTER TABLE entries ADD COLUMN deleted_at TEXT;"
                                    "ALTER TABLE entries ADD COLUMN target_app TEXT;"
                                    "ALTER TABLE entries ADD COLUMN duration_ms INTEGER;"
                                    "ALTER TABLE entries ADD COLUMN word_count INTEGER;"
                                    "ALTER TABLE entries ADD COLUMN stt_latency_ms INTEGER;"
                                    "ALTER TABLE entries ADD COLUMN stt_mode TEXT;"
                                    "ALTER TABLE entries ADD COLUMN dictation_language TEXT;"
                                    "ALTER TABLE entries ADD COLUMN session_mode TEXT;"
                                    "ALTER TABLE entries ADD COLUMN stt_provider TEXT;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Schema, ApplicationBackfillRunsOnce) {
    test::DataDirEnv env;
    {
        auto raw = test::raw_connection(env.data_db());
        exec_sql(raw, kBaseEntries);
        exec_sql(raw,
                 "ALTER TABLE entries ADD COLUMN archived_at TEXT;"
                 "ALTER TABLE entries ADD COLUMN deleted_at TEXT;"
                 "ALTER TABLE entries ADD COLUMN target_app TEXT;"
                 "ALTER TABLE entries ADD COLUMN duration_ms INTEGER;");
        // Covers the forms a target app can take: two spellings of one name, no value and only
        // blanks. Trimming and lower-casing make the first two the same "firefox", and the other
        // two give no application, which leaves one row.
        const char* apps[] = {"Firefox", "  firefox ", nullptr, "   "};
        int i = 0;
        for (const char* app : apps) {
            auto st = raw.prepare(
                "INSERT INTO entries (id, entry_type, created_at, updated_at, content, target_app) "
                "VALUES (?1, 'history', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', "
                "'x', ?2)");
            ASSERT_TRUE(st);
            st->bind(1, "h" + std::to_string(i++));
            if (app) {
                st->bind(2, app);
            } else {
                // Binds SQL NULL, which the backfill has to tell apart from the blank string in
                // the last case.
                st->bind(2, nullptr);
            }
            ASSERT_TRUE(st->run());
        }
    }
    {
        auto conn = open_db();
        ASSERT_TRUE(conn) << conn.error().message();
        EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM applications"), 1);
        EXPECT_EQ(text_sql(*conn, "SELECT process_name FROM applications"), "firefox");
        EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM applications WHERE icon_png IS NULL"), 1);
        // Emptied cache and a forced re-upgrade: the backfill is not repeated.
        exec_sql(*conn, "DELETE FROM applications; DROP TABLE daily_stats;");
    }
    auto again = open_db();
    ASSERT_TRUE(again);
    // The history rows still name their apps, so a repeated backfill would fill the table again.
    // The marker left by the first open prevents it.
    EXPECT_EQ(count_sql(*again, "SELECT COUNT(*) FROM applications"), 0);
    // The table is back, which shows that the upgrade really ran again and that the empty
    // applications table isn't due to a skipped upgrade.
    EXPECT_EQ(count_sql(*again, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'daily_stats'"),
              1);
}

TEST(Schema, TasksBecomeNotesOnFirstOpen) {
    test::DataDirEnv env;
    auto& logger = test::CapturingLogger::install();
    logger.clear();
    {
        // The two tasks cover different fields. t1 has a priority and no subtasks; t2 is completed
        // and has a tag, some content and two subtasks, one of them done.
        auto raw = test::raw_connection(env.data_db());
        exec_sql(raw, kBaseEntries);
        exec_sql(raw,
                 "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, title, "
                 "content, tags, priority, is_completed, subtasks) VALUES "
                 "('t1', 'task', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', "
                 "'synced', 'Buy milk', '', '[]', 2, 0, NULL),"
                 "('t2', 'task', '2024-01-02T00:00:00+00:00', '2024-01-02T00:00:00+00:00', "
                 "'synced', 'Ship it', 'notes', '[\"work\"]', NULL, 1, "
                 "'[{\"title\":\"a\",\"is_completed\":true},{\"title\":\"b\",\"is_completed\":"
                 "false}]')");
    }
    auto conn = open_db();
    ASSERT_TRUE(conn) << conn.error().message();
    auto t1 = get_entry(*conn, "t1");
    auto t2 = get_entry(*conn, "t2");
    // Each look-up has two layers: the outer one says whether the query worked, the inner one
    // whether the entry exists. Both must hold before the double dereferences below.
    ASSERT_TRUE(t1 && *t1 && t2 && *t2);
    EXPECT_EQ((*t1)->entry_type, "note");
    // Notes keep a priority as a tag, so priority 2 with an empty tag list becomes the single tag
    // "priority-2".
    EXPECT_EQ((*t1)->tags, std::vector<std::string>{"priority-2"});
    // The completed state moves into the title, which is why the flag itself is expected to be
    // unset below.
    EXPECT_EQ((*t2)->title, "[completed] Ship it");
    // The subtasks are appended to the text as a checklist, after a blank line and a heading. Item
    // a was done and gets [x]; b was open and gets [ ].
    EXPECT_EQ((*t2)->content, "notes\n\n## Subtasks\n- [x] a\n- [ ] b\n");
    EXPECT_FALSE((*t2)->subtasks);
    EXPECT_FALSE((*t2)->is_completed);
    // The tasks were last updated a day apart, so equal times mean that the conversion stamps its
    // rows with one shared time.
    EXPECT_EQ((*t1)->updated_at, (*t2)->updated_at);
    // Both rows started as 'synced'. Going back to 'pending' marks the converted notes as changed
    // for the sync.
    EXPECT_EQ((*t1)->sync_status, "pending");
    EXPECT_EQ((*t2)->sync_status, "pending");
    auto lines = logger.matching("Migrated 2 task row(s) to notes (workspace_tasks_to_notes_v1)");
    // One summary line covers both rows, not one line for each.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].target, "orvel_voice::db");
}

TEST(Schema, FailedTaskConversionLeavesNoMarkerAndIsRetried) {
    test::DataDirEnv env;
    {
        auto raw = test::raw_connection(env.data_db());
        exec_sql(raw, kBaseEntries);
        // A NULL status fails the row mapping, so the conversion step fails.
        exec_sql(raw,
                 "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, "
                 "content) VALUES ('ok', 'task', '2024-01-01T00:00:00+00:00', "
                 "'2024-01-01T00:00:00+00:00', 'synced', 'a'), ('bad', 'task', "
                 "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', NULL, 'b')");
    }
    auto first = open_db();
    ASSERT_FALSE(first);
    // The error must name the column that could not be read, so that the cause can be found from
    // the message.
    EXPECT_NE(first.error().message().find("sync_status"), std::string::npos)
        << first.error().message();
    {
        auto raw = test::raw_connection(env.data_db());
        // The 'ok' row could have been converted, yet it is still a task. The conversion takes
        // effect for all the rows or for none.
        EXPECT_EQ(count_sql(raw, "SELECT COUNT(*) FROM entries WHERE entry_type = 'task'"), 2);
        EXPECT_EQ(count_sql(raw,
                            "SELECT COUNT(*) FROM _orvel_migrations WHERE name = "
                            "'workspace_tasks_to_notes_v1'"),
                  0);
        // With the bad value mended, the next open should succeed. The missing marker is what lets
        // the conversion run again.
        exec_sql(raw, "UPDATE entries SET sync_status = 'synced' WHERE id = 'bad'");
    }
    // The path is the same and so is the process, so the failed open must not have been remembered
    // as a finished upgrade.
    auto second = open_db();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(count_sql(*second, "SELECT COUNT(*) FROM entries WHERE entry_type = 'note'"), 2);
}

TEST(Schema, UpgradeRunsOncePerPathUntilTheMarkerTableGoes) {
    test::DataDirEnv env;
    // The returned connection is a temporary that closes at the end of this statement. What stays
    // is an upgraded file at a path that open_db has already dealt with.
    ASSERT_TRUE(open_db());
    {
        auto raw = test::raw_connection(env.data_db());
        exec_sql(
            raw,
            "INSERT INTO entries (id, entry_type, created_at, updated_at, content) VALUES "
            "('r', 'reminder', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', 'x')");
    }
    {
        auto conn = open_db();
        ASSERT_TRUE(conn);
        // The raw insert put an old-style row into an upgraded file. It is still a 'reminder'
        // here, so this open skipped the upgrade.
        EXPECT_EQ(text_sql(*conn, "SELECT entry_type FROM entries WHERE id = 'r'"), "reminder");
        // The absence of daily_stats makes the next open run the upgrade again, although the path
        // was handled before.
        exec_sql(*conn, "DROP TABLE daily_stats");
    }
    auto conn = open_db();
    ASSERT_TRUE(conn);
    // This time the row is converted and the dropped table returns. Turning reminders into notes
    // is therefore repeated with each upgrade run, unlike the conversions guarded by a marker.
    EXPECT_EQ(text_sql(*conn, "SELECT entry_type FROM entries WHERE id = 'r'"), "note");
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'daily_stats'"), 1);
}

TEST(Schema, RemovedFileIsRecreatedWhole) {
    test::DataDirEnv env;
    // This open makes the path count as upgraded. The test then shows that a vanished file still
    // gets its full schema.
    ASSERT_TRUE(open_db());
    // The companions go too, since a leftover write-ahead log belongs to the old file and not to
    // the one created next.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(env.dir() / (std::string("data.db") + suffix));
    }
    auto conn = open_db();
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(test::column_names(*conn, "entries"), kEntryColumns);
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM _orvel_migrations"), 2);
}

TEST(Schema, ConcurrentFirstOpensAllSucceed) {
    test::DataDirEnv env;
    constexpr int kThreads = 6;
    std::atomic<int> ok{0};
    // Sized in advance so that each thread writes only to its own slot. The strings need no lock,
    // and the vector never reallocates while the threads run.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    // Holds the threads back until the last one has been created, so that their first opens
    // overlap as much as possible.
    std::atomic<bool> go{false};
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run. The rest is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            auto c = open_db();
            if (c) {
                ++ok;
            } else {
                errors[i] = c.error().message();
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, kThreads) << errors[0];
    // Success in each thread isn't enough: upgrades that race could still add a column twice or in
    // another order, so the final column list is checked as well.
    auto conn = open_db();
    ASSERT_TRUE(conn);
    EXPECT_EQ(test::column_names(*conn, "entries"), kEntryColumns);
}

TEST(Schema, HistoryInsertWaitsForAWriterHoldingTheLock) {
    test::DataDirEnv env;
    ASSERT_TRUE(open_db());
    auto holder = open_db();
    ASSERT_TRUE(holder);
    // Takes the write lock at once and not at the first write, so the insert below is sure to find
    // it held.
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    // Gives the lock up after one second from another thread, because the main thread is by then
    // waiting inside create_entry.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        (void)holder->exec("COMMIT");
    });
    auto conn = open_db();
    ASSERT_TRUE(conn) << conn.error().message();
    auto e = test::sample_entry("h1", "history");
    auto r = create_entry(*conn, e);
    // After the join the COMMIT has been issued and the thread no longer uses the holder's
    // connection. The result is checked only then.
    release.join();
    EXPECT_TRUE(r) << r.error().message();
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM entries WHERE id = 'h1'"), 1);
}

TEST(Schema, WriterGivesUpAfterTheBusyTimeout) {
    test::DataDirEnv env;
    ASSERT_TRUE(open_db());
    auto holder = open_db();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    auto conn = open_db();
    ASSERT_TRUE(conn);
    // The lock is not released until the end of the test, so this call can return only by giving
    // up.
    auto r = insert_entry(*conn, test::sample_entry("n1"));
    ASSERT_FALSE(r);
    // This is SQLite's own text for a busy database, passed on unchanged.
    EXPECT_EQ(r.error().message(), "database is locked");
    ASSERT_TRUE(holder->exec("ROLLBACK"));
}

// A file that is not a database is never lost: it is moved aside under a
// name that says so, and a new database takes its place.
TEST(Schema, FileThatIsNotADatabaseIsReportedAndKept) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A text file, and the first page of a real database cut short.
    std::string header = "SQLite format 3";
    // The 15 characters of the signature and this NUL make up the 16 bytes with which an SQLite
    // file begins. The NUL has to be added separately, because a string built from a literal stops
    // before it.
    header.push_back('\0');
    // 16 + 84 gives 100 bytes, the full length of SQLite's file header. The file thus starts like
    // a database but has no complete first page.
    header += std::string(84, '\x01');
    // Each case gets a data directory of its own inside the loop, so the second doesn't meet the
    // database created for the first.
    for (const auto& c : {Case{"text", "this is not a database\n"}, Case{"truncated", header}}) {
        test::DataDirEnv env;
        test::write_file(env.data_db(), c.bytes);
        (void)take_damaged_database_reports();
        // The open itself has to succeed: the damage is told through the report list and not as an
        // error.
        auto conn = open_db();
        ASSERT_TRUE(conn) << c.name << ": " << conn.error().to_string();
        auto reports = take_damaged_database_reports();
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_FALSE(reports[0].reason.empty());
        // The file that was moved aside must hold the same bytes as before, so nothing may be
        // written to it on the way.
        EXPECT_EQ(test::read_file(reports[0].kept_as), c.bytes) << c.name;
        EXPECT_TRUE(reports[0].kept_as.filename().string().starts_with("data.db.damaged-"));
    }
}

}  // namespace
}  // namespace orvel::db
