// The history page and its search over a large data.db (100,000 history
// rows among notes), as the commands run them.
// Argument 0 drops the date index first: the schema before it existed, so
// both sides are measured in the same run on the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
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
// with the index present (1) or dropped (0, the schema before it). Opening
// a connection creates the index again, so both sides share this one.
void run_page_statement(benchmark::State& state, std::int64_t limit, const char* needle) {
    scale_db();
    auto conn = db::open_db();
    if (!conn) {
        state.SkipWithError("open failed");
        return;
    }
    if (state.range(0) == 0) (void)conn->exec("DROP INDEX IF EXISTS idx_entries_type_created");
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
    (void)conn->exec(
        "CREATE INDEX IF NOT EXISTS idx_entries_type_created ON entries(entry_type, created_at)");
}

void BM_HistoryPageStatement100k(benchmark::State& state) {
    run_page_statement(state, 50, nullptr);
}
BENCHMARK(BM_HistoryPageStatement100k)
    ->ArgName("indexed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_HistorySearchStatement100k(benchmark::State& state) {
    run_page_statement(state, history::MAX_HISTORY_ROWS, "budget");
}
BENCHMARK(BM_HistorySearchStatement100k)
    ->ArgName("indexed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The whole calls of the history commands: borrowing the kept connection,
// the statement and the rows' decoding.
void BM_HistoryFirstPage100k(benchmark::State& state) {
    scale_db();
    for (auto _ : state) {
        auto page = history::get_history(50, 0);
        if (!page || page->size() != 50) state.SkipWithError("page failed");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_HistoryFirstPage100k)->Unit(benchmark::kMillisecond);

void BM_HistorySearch100k(benchmark::State& state) {
    scale_db();
    for (auto _ : state) {
        auto found = history::search("Budget");
        if (!found || found->empty()) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_HistorySearch100k)->Unit(benchmark::kMillisecond);

// The search right after a write by another connection (a dictation saved),
// which leaves nothing of the kept connection's page cache.
void BM_HistorySearchAfterWrite100k(benchmark::State& state) {
    scale_db();
    auto writer = db::open_db();
    if (!writer) {
        state.SkipWithError("open failed");
        return;
    }
    auto touch = writer->prepare("UPDATE entries SET updated_at = ?1 WHERE id = 'row-1'");
    if (!touch) {
        state.SkipWithError("prepare failed");
        return;
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        touch->bind(1, std::to_string(++n));
        if (!touch->run()) state.SkipWithError("write failed");
        touch->reset();
        state.ResumeTiming();
        auto found = history::search("Budget");
        if (!found || found->empty()) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_HistorySearchAfterWrite100k)->Unit(benchmark::kMillisecond);

}  // namespace
