// The history page, its search and the limits read rows by date through the
// index on (entry_type, created_at), and the page, the search and the
// look-ups through the listing index alone: their plans on a real data.db,
// an old file gaining the indexes, the order they must not change, and the
// same answers with and without the listing index.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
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
constexpr const char* kListingIndex = "idx_history_listing";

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
        EXPECT_TRUE(text.find(kIndex) != std::string::npos ||
                    text.find(kListingIndex) != std::string::npos)
            << sql << "\n"
            << text;
        EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << text;
        EXPECT_EQ(text.find("SCAN entries\n"), std::string::npos) << sql << "\n" << text;
    }
}

TEST_F(HistoryIndex, AnOlderFileWithoutTheIndexesGetsThemOnOpen) {
    fill(db(), 200);
    exec_sql(db(), fmt::format("DROP INDEX {}", kIndex));
    exec_sql(db(), fmt::format("DROP INDEX {}", kListingIndex));
    // A file of an older version, in a data directory this process has not
    // opened yet (the upgrade runs once per file and process).
    test::DataDirEnv older;
    exec_sql(db(), fmt::format("VACUUM INTO '{}'", older.data_db().string()));
    {
        auto raw = test::raw_connection(older.data_db());
        ASSERT_EQ(count_sql(raw, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                             "('{}', '{}')",
                                             kIndex, kListingIndex)),
                  0);
    }
    auto again = db::open_db();
    ASSERT_TRUE(again) << again.error().message();
    for (const char* index : {kIndex, kListingIndex}) {
        EXPECT_EQ(count_sql(*again, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                                "'index' AND name = '{}' AND tbl_name = 'entries'",
                                                index)),
                  1)
            << index;
    }
    EXPECT_EQ(count_sql(*again, "SELECT COUNT(*) FROM entries"), 200);
    // The history rows only, and all of them.
    EXPECT_EQ(count_sql(*again, fmt::format("SELECT COUNT(*) FROM entries INDEXED BY {} WHERE "
                                            "entry_type = 'history'",
                                            kListingIndex)),
              count_sql(*again,
                        "SELECT COUNT(*) FROM entries NOT INDEXED WHERE entry_type = "
                        "'history'"));
}

// What the page, the search and the look-ups read must all be in the listing
// index: one column missing and every row is fetched from the table again,
// a page each, which another connection's write makes a read from the file.
TEST_F(HistoryIndex, ListingStatementsReadTheListingIndexAlone) {
    fill(db(), 3000);
    const auto statements = listing_statements();
    ASSERT_EQ(statements.size(), 3u);
    for (const auto& sql : statements) {
        const std::string text = joined(plan(db(), sql));
        EXPECT_NE(text.find(fmt::format("USING COVERING INDEX {}", kListingIndex)),
                  std::string::npos)
            << sql << "\n"
            << text;
        EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << text;
    }
}

// History rows using every listing column in the ways stored rows do (NULLs,
// flags other than 0 and 1, integers outside 32 bits, both forms of context
// sources, texts with and without the needle), with the large columns the
// index leaves out filled, among notes, dated out of insertion order.
void fill_varied(db::Connection& conn, int rows) {
    auto st = conn.prepare(
        "INSERT INTO entries (id, entry_type, created_at, updated_at, content, target_app, "
        "duration_ms, word_count, stt_latency_ms, stt_mode, dictation_language, session_mode, "
        "stt_provider, active_mode_id, active_mode_name, improve_active, context_sources, "
        "auto_activated, fidelity_flag, pipeline_timing, raw_stt, stt_words) VALUES (?1, ?2, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || ?3 || ' seconds'), ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)");
    ASSERT_TRUE(st) << st.error().message();
    const std::vector<std::optional<std::string>> sources = {
        std::nullopt, "[]", R"(["app", "  ", "clipboard"])",
        R"([{"id":"field","text":"the field"},{"id":"system"}])", "not json"};
    const std::vector<std::optional<std::int64_t>> numbers = {std::nullopt, 0, 1850, -5,
                                                              std::int64_t{5000000000}};
    const std::vector<std::optional<std::int64_t>> flags = {std::nullopt, 0, 1, 7};
    auto maybe = [](int i, int every, std::string text) -> std::optional<std::string> {
        if (i % every == 0) return std::nullopt;
        return text;
    };
    exec_sql(conn, "BEGIN");
    for (int i = 0; i < rows; ++i) {
        const bool note = i % 9 == 4;
        const std::string content =
            i % 13 == 0 ? ""
                        : (i % 5 == 0 ? fmt::format("L'\u00c9T\u00c9 {} Budget", i)
                                      : fmt::format("dictation {} about the budget", i));
        st->bind(1, fmt::format("v-{:05}", i))
            .bind(2, note ? "note" : "history")
            .bind(3, std::int64_t{(i * 7919) % (rows * 3)})
            .bind(4, "2026-01-01T00:00:00Z")
            .bind(5, content + std::string(static_cast<std::size_t>(i % 7) * 40, 'w'))
            .bind(6, maybe(i, 3, "firefox"))
            .bind(7, numbers[static_cast<std::size_t>(i) % numbers.size()])
            .bind(8, numbers[static_cast<std::size_t>(i + 1) % numbers.size()])
            .bind(9, numbers[static_cast<std::size_t>(i + 2) % numbers.size()])
            .bind(10, maybe(i, 4, "batch"))
            .bind(11, maybe(i, 2, "de"))
            .bind(12, maybe(i, 3, "command"))
            .bind(13, maybe(i, 5, "groq"))
            .bind(14, maybe(i, 6, "mode-1"))
            .bind(15, maybe(i, 6, "Emails"))
            .bind(16, flags[static_cast<std::size_t>(i) % flags.size()])
            .bind(17, sources[static_cast<std::size_t>(i) % sources.size()])
            .bind(18, flags[static_cast<std::size_t>(i + 1) % flags.size()])
            .bind(19, flags[static_cast<std::size_t>(i + 2) % flags.size()])
            .bind(20, maybe(i, 4, R"({"v":1,"stt_ms":700,"total_ms":900})"))
            .bind(21, std::string(300, 'r'))
            .bind(22, std::string(2000, 's'));
        ASSERT_TRUE(st->run());
        st->reset();
    }
    exec_sql(conn, "COMMIT");
}

struct Answers {
    std::vector<HistoryEntry> page, all, later_page, budget, accented, blank;
    std::optional<std::string> newest_id, preview;
    bool operator==(const Answers&) const = default;
};

Answers answers() {
    Answers a;
    auto take = [](Result<std::vector<HistoryEntry>> r) {
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? std::move(*r) : std::vector<HistoryEntry>{};
    };
    a.page = take(get_history());
    a.all = take(get_history(5000, 0));
    a.later_page = take(get_history(100, 37));
    a.budget = take(search("BUDGET"));
    a.accented = take(search("  \u00e9t\u00e9 "));
    a.blank = take(search(""));
    a.newest_id = peek_last_history_id();
    a.preview = peek_last_history_text_preview(20);
    return a;
}

TEST_F(HistoryIndex, TheListingIndexChangesNoAnswer) {
    fill_varied(db(), 2400);
    const Answers with_index = answers();
    EXPECT_EQ(with_index.page.size(), 50u);
    EXPECT_EQ(with_index.all.size(),
              static_cast<std::size_t>(
                  count_sql(db(), "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'")));
    // Among the newest 1000, all but the empty texts.
    EXPECT_GT(with_index.budget.size(), 900u);
    EXPECT_LT(with_index.budget.size(), 1000u);
    EXPECT_FALSE(with_index.accented.empty());
    EXPECT_EQ(with_index.blank.size(), 1000u);
    ASSERT_TRUE(with_index.newest_id);

    // The table's road, as before the listing index existed.
    exec_sql(db(), fmt::format("DROP INDEX {}", kListingIndex));
    ASSERT_EQ(joined(plan(db(), listing_statements().front())).find(kListingIndex),
              std::string::npos);
    const Answers from_table = answers();
    EXPECT_TRUE(from_table == with_index);
    EXPECT_EQ(from_table.all, with_index.all);
    EXPECT_EQ(from_table.budget, with_index.budget);
    EXPECT_EQ(from_table.preview, with_index.preview);
}

// Rows sharing a date (an import, a sync) come in one order wherever they
// are read: the page, the pages after it and the search agree, and paging
// neither repeats nor skips a row.
TEST_F(HistoryIndex, RowsOfOneDateKeepOneOrderAcrossPagesAndSearch) {
    exec_sql(db(), "BEGIN");
    for (int i = 0; i < 40; ++i) {
        // Ids out of insertion order.
        exec_sql(db(), fmt::format("INSERT INTO entries (id, entry_type, created_at, updated_at, "
                                   "content) VALUES ('t-{:02}', 'history', "
                                   "'2026-02-01T00:00:00Z', '2026-02-01T00:00:00Z', 'tie {}')",
                                   (i * 17) % 40, i));
    }
    exec_sql(db(), "COMMIT");
    const auto all = get_history(1000, 0);
    ASSERT_TRUE(all) << all.error().to_string();
    ASSERT_EQ(all->size(), 40u);
    std::vector<HistoryEntry> paged;
    for (std::uint32_t offset = 0; offset < 40; offset += 7) {
        const auto page = get_history(7, offset);
        ASSERT_TRUE(page) << page.error().to_string();
        paged.insert(paged.end(), page->begin(), page->end());
    }
    EXPECT_EQ(paged, *all);
    const auto found = search("TIE");
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(*found, *all);
    EXPECT_EQ(peek_last_history_id(), all->front().id);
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
