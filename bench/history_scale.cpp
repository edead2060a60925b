// The history page and its search over a large data.db (100,000 history
// rows among notes), as the commands run them.
// The statement benchmarks take the schema as argument, so that the sides
// are measured in the same run on the same file: 0 without the date indexes,
// 1 with the index on (entry_type, created_at) only, 2 with the listing index
// too (the schema now). The whole calls report the pages they read from the
// file ("pages_read": misses of the kept connection's page cache).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "history/history.hpp"

namespace {

using namespace orvel;

constexpr int kHistoryRows = 100000;

struct ScaleDb {
    std::filesystem::path path;
    ScaleDb() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-bench-XXXXXX").string();
        path = mkdtemp(tmpl.data());
        ::setenv("ORVEL_CONFIG_DIR", path.c_str(), 1);
        auto conn = db::open_db();
        if (!conn) return;
        (void)conn->exec("BEGIN");
        auto st = conn->prepare(
            "INSERT INTO entries (id, entry_type, created_at, updated_at, content, word_count, "
            "stt_provider, pipeline_timing) VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', "
            "'2024-01-01', '+' || ?3 || ' seconds'), '2024-01-01T00:00:00Z', ?4, 12, 'groq', "
            "'{\"v\":1,\"stt_ms\":700,\"total_ms\":900}')");
        if (!st) return;
        for (int i = 0; i < kHistoryRows + kHistoryRows / 10; ++i) {
            // Dates scattered against insertion order, as imports and sync make them.
            const long seconds = (static_cast<long>(i) * 7919) % (kHistoryRows * 3);
            st->bind(1, "row-" + std::to_string(i))
                .bind(2, i % 11 == 10 ? "note" : "history")
                .bind(3, static_cast<std::int64_t>(seconds))
                .bind(4, "Dictated text number " + std::to_string(i) +
                             " about the quarterly budget and the release plan.");
            (void)st->run();
            st->reset();
        }
        (void)conn->exec("COMMIT");
    }
    ~ScaleDb() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

ScaleDb& scale_db() {
    static ScaleDb db;
    return db;
}

// The statements as the page and the search run them, on one connection
// with the schema of the argument. Opening a connection creates the indexes
// again, so all sides share this one.
void run_page_statement(benchmark::State& state, std::int64_t limit, const char* needle) {
    scale_db();
    auto conn = db::open_db();
    if (!conn) {
        state.SkipWithError("open failed");
        return;
    }
    if (state.range(0) < 2) (void)conn->exec("DROP INDEX IF EXISTS idx_history_listing");
    if (state.range(0) < 1) (void)conn->exec("DROP INDEX IF EXISTS idx_entries_type_created");
    const std::string sql = history::date_ordered_statements().front();
    for (auto _ : state) {
        auto st = conn->prepare(sql);
        if (!st) {
            state.SkipWithError("prepare failed");
            break;
        }
        st->bind(1, limit).bind(2, std::int64_t{0});
        std::size_t rows = 0, hits = 0;
        while (true) {
            auto row = st->step();
            if (!row || !*row) break;
            ++rows;
            if (needle && st->text(1).find(needle) != std::string::npos) ++hits;
        }
        benchmark::DoNotOptimize(hits);
        if (rows != static_cast<std::size_t>(limit)) state.SkipWithError("short page");
    }
    // Leave the file as the program keeps it for the benchmarks that follow.
    (void)db::run_migrations(*conn);
}

void BM_HistoryPageStatement100k(benchmark::State& state) {
    run_page_statement(state, 50, nullptr);
}
BENCHMARK(BM_HistoryPageStatement100k)
    ->ArgName("schema")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

void BM_HistorySearchStatement100k(benchmark::State& state) {
    run_page_statement(state, history::MAX_HISTORY_ROWS, "budget");
}
BENCHMARK(BM_HistorySearchStatement100k)
    ->ArgName("schema")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

// Page reads of the kept connection since the last call (outside the timing).
struct PagesRead {
    std::int64_t total = 0;
    void take() {
        auto kept = db::open_read_db();
        if (!kept || !kept->lent()) return;
        int misses = 0, highwater = 0;
        sqlite3_db_status((*kept)->raw(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highwater, 1);
        total += misses;
    }
    void report(benchmark::State& state) const {
        state.counters["pages_read"] =
            benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
    }
};

// Another connection's write (a dictation saved, a log line), which leaves
// nothing of the kept connection's page cache.
struct OtherWriter {
    std::optional<db::Connection> conn;
    std::optional<db::Statement> touch;
    std::int64_t n = 0;
    bool open() {
        auto c = db::open_db();
        if (!c) return false;
        conn.emplace(std::move(*c));
        auto st = conn->prepare("UPDATE entries SET updated_at = ?1 WHERE id = 'row-1'");
        if (!st) return false;
        touch.emplace(std::move(*st));
        return true;
    }
    bool write() {
        touch->bind(1, std::to_string(++n));
        const bool ok = touch->run().has_value();
        touch->reset();
        return ok;
    }
};

// Runs `call` per iteration, after another connection's write when
// `after_write`, and reports the pages it read.
template <class Call>
void run_call(benchmark::State& state, bool after_write, Call&& call) {
    scale_db();
    OtherWriter writer;
    if (after_write && !writer.open()) {
        state.SkipWithError("writer failed");
        return;
    }
    PagesRead pages;
    if (!call()) state.SkipWithError("call failed");
    pages.take();
    pages.total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (after_write && !writer.write()) state.SkipWithError("write failed");
        pages.take();
        state.ResumeTiming();
        if (!call()) state.SkipWithError("call failed");
        state.PauseTiming();
        pages.take();
        state.ResumeTiming();
    }
    pages.report(state);
}

// The whole calls of the history commands: borrowing the kept connection,
// the statement and the rows' decoding; each with its cache kept from the
// call before, and right after another connection wrote.
bool first_page() {
    auto page = history::get_history(50, 0);
    benchmark::DoNotOptimize(page);
    return page && page->size() == 50;
}

bool search_budget() {
    auto found = history::search("Budget");
    benchmark::DoNotOptimize(found);
    return found && found->size() == static_cast<std::size_t>(history::MAX_HISTORY_ROWS);
}

bool peek_newest() {
    auto id = history::peek_last_history_id();
    benchmark::DoNotOptimize(id);
    return id.has_value();
}

void BM_HistoryFirstPage100k(benchmark::State& state) {
    run_call(state, false, first_page);
}
BENCHMARK(BM_HistoryFirstPage100k)->Unit(benchmark::kMillisecond);

void BM_HistoryFirstPageAfterWrite100k(benchmark::State& state) {
    run_call(state, true, first_page);
}
BENCHMARK(BM_HistoryFirstPageAfterWrite100k)->Unit(benchmark::kMillisecond);

void BM_HistorySearch100k(benchmark::State& state) {
    run_call(state, false, search_budget);
}
BENCHMARK(BM_HistorySearch100k)->Unit(benchmark::kMillisecond);

void BM_HistorySearchAfterWrite100k(benchmark::State& state) {
    run_call(state, true, search_budget);
}
BENCHMARK(BM_HistorySearchAfterWrite100k)->Unit(benchmark::kMillisecond);

// The overlay's look-up of the newest entry at each idle state.
void BM_PeekLastHistoryIdAfterWrite100k(benchmark::State& state) {
    run_call(state, true, peek_newest);
}
BENCHMARK(BM_PeekLastHistoryIdAfterWrite100k)->Unit(benchmark::kMicrosecond);

}  // namespace
