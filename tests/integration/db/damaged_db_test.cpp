// data.db that SQLite calls damaged, on real files: it is moved aside with
// its companions (never deleted), a new database takes its place and new
// dictations land there; a locked database is not damage and stays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "db/database.hpp"
#include "history/history.hpp"
#include "peers/db_env.hpp"

namespace orvel::db {
namespace {

namespace fs = std::filesystem;
using test::corrupt_entries_root;
using test::count_sql;
using test::exec_sql;

std::vector<fs::path> damaged_copies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto name = e.path().filename().string();
        if (name.starts_with("data.db.damaged-") && !name.ends_with("-wal") &&
            !name.ends_with("-shm") && !name.ends_with("-journal"))
            out.push_back(e.path());
    }
    return out;
}

unsigned mode_bits(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// A healthy file of this schema with enough history rows to fill pages,
// written without this process's upgrade bookkeeping (as a previous run
// left it).
void make_database(const fs::path& file, int rows) {
    auto conn = test::raw_connection(file);
    ASSERT_TRUE(run_migrations(conn));
    for (int i = 0; i < rows; ++i) {
        exec_sql(conn, fmt::format("INSERT INTO entries (id, entry_type, created_at, updated_at, "
                                   "content) VALUES ('h{}', 'history', '2025-01-01T00:00:00Z', "
                                   "'2025-01-01T00:00:00Z', '{}')",
                                   i, std::string(300, 'x')));
    }
}

// Overwrites the root page of `entries` in place, as a failing disk would.
TEST(DamagedDatabase, NotADatabaseIsMovedAsideWithItsCompanions) {
    test::DataDirEnv env;
    (void)take_damaged_database_reports();
    const std::string bytes = "this is not a database\n";
    test::write_file(env.data_db(), bytes);
    test::write_file(env.dir() / "data.db-wal", "old wal");
    test::write_file(env.dir() / "data.db-shm", "old shm");

    auto conn = open_db();
    ASSERT_TRUE(conn) << conn.error().to_string();
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM entries"), 0);
    EXPECT_EQ(mode_bits(env.data_db()), 0600u);

    const auto kept = damaged_copies(env.dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_file(kept[0]), bytes);
    EXPECT_EQ(test::read_file(kept[0].string() + "-wal"), "old wal");
    // The -shm is only SQLite's index of the -wal, which SQLite resets at
    // every first open of a file: it goes along, its bytes are SQLite's.
    EXPECT_TRUE(fs::exists(kept[0].string() + "-shm"));

    auto reports = take_damaged_database_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kept_as, kept[0]);
    EXPECT_EQ(reports[0].file, fs::absolute(env.data_db()).lexically_normal());
    EXPECT_EQ(reports[0].reason, "file is not a database");
    EXPECT_TRUE(take_damaged_database_reports().empty());
    // The next open finds the new file and moves nothing.
    ASSERT_TRUE(open_db());
    EXPECT_EQ(damaged_copies(env.dir()).size(), 1u);
}

TEST(DamagedDatabase, AMalformedFileFoundAtTheFirstOpenIsMovedAside) {
    test::DataDirEnv env;
    (void)take_damaged_database_reports();
    make_database(env.data_db(), 200);
    corrupt_entries_root(env.data_db());
    const std::string damaged = test::read_file(env.data_db());

    auto conn = open_db();
    ASSERT_TRUE(conn) << conn.error().to_string();
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM entries"), 0);
    const auto kept = damaged_copies(env.dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_file(kept[0]), damaged);
    auto reports = take_damaged_database_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].reason.find("malformed"), std::string::npos) << reports[0].reason;
}

TEST(DamagedDatabase, ALockedDatabaseIsNotDamageAndStays) {
    test::DataDirEnv env;
    (void)take_damaged_database_reports();
    make_database(env.data_db(), 1);
    auto holder = test::raw_connection(env.data_db());
    exec_sql(holder, "BEGIN EXCLUSIVE");
    exec_sql(holder, "DELETE FROM entries");

    auto conn = open_db();
    ASSERT_FALSE(conn);
    EXPECT_FALSE(is_damage(conn.error()));
    EXPECT_NE(conn.error().message().find("locked"), std::string::npos) << conn.error().to_string();
    EXPECT_TRUE(damaged_copies(env.dir()).empty());
    EXPECT_TRUE(take_damaged_database_reports().empty());
    exec_sql(holder, "ROLLBACK");
    auto later = open_db();
    ASSERT_TRUE(later) << later.error().to_string();
    EXPECT_EQ(count_sql(*later, "SELECT COUNT(*) FROM entries"), 1);
}

TEST(DamagedDatabase, CorruptionMetByASaveKeepsTheDictationInANewFile) {
    test::DataDirEnv env;
    (void)take_damaged_database_reports();
    history::SaveRequest req;
    req.text = "before the damage";
    ASSERT_TRUE(history::save_transcription(req));
    close_kept_connections();
    corrupt_entries_root(env.data_db());

    req.text = "after the damage";
    auto id = history::save_transcription(req);
    ASSERT_TRUE(id) << id.error().to_string();
    auto rows = history::get_history();
    ASSERT_TRUE(rows) << rows.error().to_string();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().text, "after the damage");
    EXPECT_EQ(rows->front().id, *id);
    EXPECT_EQ(damaged_copies(env.dir()).size(), 1u);
    EXPECT_EQ(take_damaged_database_reports().size(), 1u);
}

}  // namespace
}  // namespace orvel::db
