// The history page, its search and the limits read rows by date through the
// index on (entry_type, created_at): their plans on a real data.db, an old
// file gaining the index, and the order the index must not change.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_db_fixture.hpp"
#include "db/database.hpp"
#include "history/history.hpp"
#include "peers/db_env.hpp"

namespace orvel::history {
namespace {

using test::count_sql;
using test::exec_sql;

constexpr const char* kIndex = "idx_entries_type_created";

// Rows of every type, interleaved by time, with the history rows' dates out
// of insertion order so that a plan reading in rowid order would show.
void fill(db::Connection& conn, int rows) {
    exec_sql(conn, "BEGIN");
    for (int i = 0; i < rows; ++i) {
        const char* type = i % 4 == 0 ? "note" : (i % 7 == 0 ? "snippet" : "history");
        const int minute = (i * 37) % rows;
        exec_sql(conn, fmt::format("INSERT INTO entries (id, entry_type, created_at, updated_at, "
                                   "content) VALUES ('e{}', '{}', "
                                   "strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', '+{} minutes'), "
                                   "'2026-01-01T00:00:00Z', 'text number {}')",
                                   i, type, minute, i));
    }
    exec_sql(conn, "COMMIT");
}

std::vector<std::string> plan(db::Connection& conn, const std::string& sql) {
    auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error().message());
    std::vector<std::string> details;
    if (!st) return details;
    while (true) {
        auto row = st->step();
        EXPECT_TRUE(row) << sql;
        if (!row || !*row) break;
        details.push_back(st->text(3));
    }
    return details;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

class HistoryIndex : public fixtures::DataDbTest {};

TEST_F(HistoryIndex, EveryDateOrderedStatementWalksTheIndexWithoutSorting) {
    fill(db(), 3000);
    // Statistics as a used file may have them must not turn the planner away.
    exec_sql(db(), "ANALYZE");
    const auto statements = date_ordered_statements();
    ASSERT_FALSE(statements.empty());
    for (const auto& sql : statements) {
        const auto lines = plan(db(), sql);
        const std::string text = joined(lines);
        EXPECT_NE(text.find(kIndex), std::string::npos) << sql << "\n" << text;
        EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << text;
        EXPECT_EQ(text.find("SCAN entries\n"), std::string::npos) << sql << "\n" << text;
    }
}

TEST_F(HistoryIndex, AnOlderFileWithoutTheIndexGetsItOnOpen) {
    fill(db(), 200);
    exec_sql(db(), fmt::format("DROP INDEX {}", kIndex));
    // A file of an older version, in a data directory this process has not
    // opened yet (the upgrade runs once per file and process).
    test::DataDirEnv older;
    exec_sql(db(), fmt::format("VACUUM INTO '{}'", older.data_db().string()));
    {
        auto raw = test::raw_connection(older.data_db());
        ASSERT_EQ(count_sql(raw, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name = '{}'",
                                             kIndex)),
                  0);
    }
    auto again = db::open_db();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(count_sql(*again, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                            "'index' AND name = '{}' AND tbl_name = 'entries'",
                                            kIndex)),
              1);
    EXPECT_EQ(count_sql(*again, "SELECT COUNT(*) FROM entries"), 200);
}

TEST_F(HistoryIndex, PageAndSearchStayNewestFirstAndHistoryOnly) {
    fill(db(), 600);
    const auto page = get_history(50, 0);
    ASSERT_TRUE(page) << page.error().to_string();
    ASSERT_EQ(page->size(), 50u);
    const auto rest = get_history(1000, 50);
    ASSERT_TRUE(rest) << rest.error().to_string();
    const auto history_rows =
        count_sql(db(), "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'");
    EXPECT_EQ(static_cast<std::int64_t>(page->size() + rest->size()), history_rows);
    std::vector<HistoryEntry> all = *page;
    all.insert(all.end(), rest->begin(), rest->end());
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i - 1].created_at, all[i].created_at) << i;

    const auto found = search("  TEXT NUMBER 1");
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_FALSE(found->empty());
    for (std::size_t i = 1; i < found->size(); ++i)
        EXPECT_GE((*found)[i - 1].created_at, (*found)[i].created_at) << i;
    for (const auto& e : *found) EXPECT_EQ(e.text.find("text number 1"), 0u) << e.text;
}

}  // namespace
}  // namespace orvel::history
