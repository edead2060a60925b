// The kept read connection the history page and its search borrow, on real
// files: it is lent to one caller at a time, sees what other connections
// write, never goes on reading a file that was replaced, moved aside or
// reset, and stays sound when threads search while another one writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "history/history.hpp"
#include "peers/db_env.hpp"

namespace orvel::db {
namespace {

namespace fs = std::filesystem;
using test::count_sql;
using test::exec_sql;

void insert_history(Connection& conn, const std::string& id, const std::string& text,
                    const std::string& created = "2025-01-01T00:00:00Z") {
    auto st = conn.prepare(
        "INSERT INTO entries (id, entry_type, created_at, updated_at, content) VALUES "
        "(?1, 'history', ?2, ?2, ?3)");
    ASSERT_TRUE(st) << st.error().to_string();
    st->bind(1, id).bind(2, created).bind(3, text);
    ASSERT_TRUE(st->run());
}

std::vector<std::string> ids_found(std::string_view query) {
    auto found = history::search(query);
    EXPECT_TRUE(found) << found.error().to_string();
    std::vector<std::string> ids;
    if (found)
        for (const auto& e : *found) ids.push_back(e.id);
    return ids;
}

// Overwrites the root page of `entries` in place, as a failing disk would.
TEST(ReadConnection, LentToOneCallerAtATimeAndGivenBack) {
    test::DataDirEnv env;
    ASSERT_TRUE(open_db());
    {
        auto first = open_read_db();
        ASSERT_TRUE(first) << first.error().to_string();
        EXPECT_TRUE(first->lent());
        // While it is out, a second reader gets a connection of its own.
        auto second = open_read_db();
        ASSERT_TRUE(second) << second.error().to_string();
        EXPECT_FALSE(second->lent());
        EXPECT_EQ(count_sql(**second, "SELECT COUNT(*) FROM entries"), 0);
    }
    auto again = open_read_db();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->lent());
    // It only reads.
    EXPECT_FALSE((*again)->exec("DELETE FROM entries"));
}

TEST(ReadConnection, OneWithAnOpenTransactionIsNotGivenBack) {
    test::DataDirEnv env;
    ASSERT_TRUE(open_db());
    {
        auto reader = open_read_db();
        ASSERT_TRUE(reader && reader->lent());
        ASSERT_TRUE((*reader)->exec("BEGIN"));
        ASSERT_TRUE(query_int64(**reader, "SELECT COUNT(*) FROM entries"));
    }
    // It was closed with its snapshot; a new one is kept in its place and
    // sees the writes made since.
    auto writer = open_db();
    ASSERT_TRUE(writer);
    insert_history(*writer, "h-new", "written after");
    auto reader = open_read_db();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->lent());
    EXPECT_EQ(count_sql(**reader, "SELECT COUNT(*) FROM entries"), 1);
    EXPECT_TRUE((*reader)->exec("BEGIN"));
    reader->discard();
    auto after = open_read_db();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->lent());
    EXPECT_EQ(count_sql(**after, "SELECT COUNT(*) FROM entries"), 1);
}

TEST(ReadConnection, SearchSeesWhatAnotherConnectionWrites) {
    test::DataDirEnv env;
    auto writer = open_db();
    ASSERT_TRUE(writer);
    insert_history(*writer, "h-1", "first budget", "2025-01-01T00:00:00Z");
    EXPECT_EQ(ids_found("budget"), std::vector<std::string>{"h-1"});
    EXPECT_EQ(history::get_history()->size(), 1u);

    insert_history(*writer, "h-2", "second budget", "2025-01-02T00:00:00Z");
    EXPECT_EQ(ids_found("budget"), (std::vector<std::string>{"h-2", "h-1"}));
    exec_sql(*writer, "UPDATE entries SET content = 'first plan' WHERE id = 'h-1'");
    EXPECT_EQ(ids_found("budget"), std::vector<std::string>{"h-2"});
    EXPECT_EQ(ids_found("plan"), std::vector<std::string>{"h-1"});
    // Also once the writes have been checkpointed into the file and the log
    // started over.
    exec_sql(*writer, "PRAGMA wal_checkpoint(TRUNCATE)");
    exec_sql(*writer, "DELETE FROM entries WHERE id = 'h-2'");
    EXPECT_TRUE(ids_found("budget").empty());
    EXPECT_EQ(history::get_history()->size(), 1u);
}

// Page reads and cache hits of the kept connection since the last call.
int kept_cache_uses() {
    auto kept = open_read_db();
    EXPECT_TRUE(kept && kept->lent());
    if (!kept || !kept->lent()) return -1;
    int hits = 0, misses = 0, highwater = 0;
    sqlite3_db_status((*kept)->raw(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highwater, 1);
    sqlite3_db_status((*kept)->raw(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highwater, 1);
    return hits + misses;
}

// The overlay's look-ups borrow the kept connection too, and see what
// another connection wrote just before.
TEST(ReadConnection, PeeksBorrowItAndSeeWhatAnotherConnectionWrites) {
    test::DataDirEnv env;
    auto writer = open_db();
    ASSERT_TRUE(writer);
    insert_history(*writer, "h-1", "first text", "2025-01-01T00:00:00Z");
    EXPECT_EQ(history::peek_last_history_id(), "h-1");
    (void)kept_cache_uses();
    EXPECT_EQ(history::peek_last_history_text_preview(100), "first text");
    EXPECT_GT(kept_cache_uses(), 0);
    EXPECT_EQ(history::peek_last_history_id(), "h-1");
    EXPECT_GT(kept_cache_uses(), 0);

    insert_history(*writer, "h-2", "  second text  ", "2025-01-02T00:00:00Z");
    EXPECT_EQ(history::peek_last_history_id(), "h-2");
    EXPECT_EQ(history::peek_last_history_text_preview(6), "second\u2026");
    {
        // While the page holds it, a look-up gets a connection of its own.
        auto held = open_read_db();
        ASSERT_TRUE(held && held->lent());
        insert_history(*writer, "h-3", "third text", "2025-01-03T00:00:00Z");
        EXPECT_EQ(history::peek_last_history_id(), "h-3");
        EXPECT_EQ(history::peek_last_history_text_preview(100), "third text");
    }
    exec_sql(*writer, "DELETE FROM entries");
    EXPECT_FALSE(history::peek_last_history_id());
    EXPECT_FALSE(history::peek_last_history_text_preview(100));
}

TEST(ReadConnection, AReplacedFileIsReadNotTheOldOne) {
    test::DataDirEnv env;
    {
        auto writer = open_db();
        ASSERT_TRUE(writer);
        insert_history(*writer, "old-1", "old budget");
    }
    EXPECT_EQ(ids_found("budget"), std::vector<std::string>{"old-1"});

    // Another data.db (a restored copy) renamed over the path, as a file
    // manager or a backup tool does.
    const fs::path other = env.dir() / "restored.db";
    {
        auto conn = test::raw_connection(other);
        ASSERT_TRUE(run_migrations(conn));
        exec_sql(conn, "PRAGMA journal_mode=DELETE");
        insert_history(conn, "new-1", "restored budget");
    }
    {
        auto writer = open_db();
        ASSERT_TRUE(writer);
        exec_sql(*writer, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    fs::remove(env.dir() / "data.db-wal");
    fs::remove(env.dir() / "data.db-shm");
    fs::rename(other, env.data_db());

    EXPECT_EQ(ids_found("budget"), std::vector<std::string>{"new-1"});
    EXPECT_EQ(history::get_history()->front().id, "new-1");
}

TEST(ReadConnection, AFileMovedAsideAsDamagedIsLeftForTheNewOne) {
    test::DataDirEnv env;
    (void)take_damaged_database_reports();
    {
        auto writer = open_db();
        ASSERT_TRUE(writer);
        for (int i = 0; i < 200; ++i)
            insert_history(*writer, "h" + std::to_string(i), std::string(300, 'x'));
    }
    EXPECT_EQ(ids_found("xxx").size(), 200u);
    // The search reads the listing index, not the table.
    test::corrupt_root_page(env.data_db(), "idx_history_listing");

    // The search reports the damage as it finds it; the file stays.
    auto failed = history::search("xxx");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(is_damage(failed.error())) << failed.error().to_string();
    EXPECT_TRUE(fs::exists(env.data_db()));

    auto moved = set_aside_if_damaged(failed.error());
    ASSERT_TRUE(moved) << moved.error().to_string();
    EXPECT_TRUE(*moved);
    EXPECT_TRUE(ids_found("xxx").empty());
    auto writer = open_db();
    ASSERT_TRUE(writer);
    insert_history(*writer, "fresh", "xxx in the new file");
    EXPECT_EQ(ids_found("xxx"), std::vector<std::string>{"fresh"});
    EXPECT_EQ(take_damaged_database_reports().size(), 1u);
}

TEST(ReadConnection, OneLentDuringAResetIsClosedWhenGivenBack) {
    test::DataDirEnv env;
    ASSERT_TRUE(open_db());
    {
        auto reader = open_read_db();
        ASSERT_TRUE(reader && reader->lent());
        ASSERT_TRUE(history::delete_all_persisted_data());
    }
    EXPECT_FALSE(fs::exists(env.data_db()));
    // The next reader opens (and so creates) the new file.
    auto reader = open_read_db();
    ASSERT_TRUE(reader) << reader.error().to_string();
    EXPECT_FALSE(reader->lent());
    EXPECT_EQ(count_sql(**reader, "SELECT COUNT(*) FROM entries"), 0);
    auto kept = open_read_db();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->lent());
}

TEST(ReadConnection, ThreadsSearchWhileAnotherWrites) {
    test::DataDirEnv env;
    ASSERT_TRUE(open_db());
    constexpr int kWrites = 150;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            std::size_t seen = 0;
            while (!done.load()) {
                auto found = history::search("budget");
                if (!found) {
                    ++failures;
                    continue;
                }
                // Rows are only added: a later search never finds fewer.
                if (found->size() < seen) ++failures;
                seen = found->size();
            }
        });
    }
    {
        auto writer = open_db();
        ASSERT_TRUE(writer);
        for (int i = 0; i < kWrites; ++i) {
            insert_history(*writer, "h" + std::to_string(i), "budget " + std::to_string(i),
                           fmt::format("2025-01-01T00:{:02}:{:02}Z", i / 60, i % 60));
        }
    }
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(failures.load(), 0);
    const auto ids = ids_found("budget");
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kWrites));
    EXPECT_EQ(ids.front(), "h" + std::to_string(kWrites - 1));
}

}  // namespace
}  // namespace orvel::db
