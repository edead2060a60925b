// data.db costs: storing history entries the way the history store does (a
// connection per dictation), a note search over 10,000 notes, and the logs
// writer absorbing 10,000 lines.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/rfc3339.hpp"
#include "common/uuid.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "db/queries.hpp"
#include "logger/db_log_writer.hpp"

namespace {

using namespace orvel;

// Times writes and reads of data.db through the entry store and through the log writer. A
// ScratchDir points ORVEL_CONFIG_DIR at a new temporary directory, so it has to exist before the
// database is opened or a log row is sent. It is declared before the connections that use it, and
// since locals are destroyed in reverse order, those close before the directory is removed. The
// log benchmarks flush the writer before their directory goes away.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-bench-XXXXXX").string();
        path = mkdtemp(tmpl.data());
        ::setenv("ORVEL_CONFIG_DIR", path.c_str(), 1);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

models::Entry entry(const std::string& type, int n) {
    models::Entry e;
    e.id = new_uuid_v4();
    e.entry_type = type;
    e.created_at = e.updated_at = now_utc();
    e.sync_status = "pending";
    e.title = "Title " + std::to_string(n);
    // Each text contains "budget", the word the search benchmark looks for, so no note is ruled
    // out by its text.
    e.content = "Dictated text number " + std::to_string(n) +
                " about the quarterly budget, the release plan and 50% of the rest.";
    e.tags = {n % 3 ? "work" : "home"};
    e.word_count = 14;
    e.duration_ms = 4200;
    return e;
}

void BM_Insert1000HistoryEntries(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new directory per iteration makes the thousand inserts start from an empty table each
        // time.
        ScratchDir dir;
        (void)db::open_db();  // schema upgrade outside the timing
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) {
            auto conn = db::open_db();
            if (!conn || !db::create_entry(*conn, entry("history", i))) {
                state.SkipWithError("insert failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Insert1000HistoryEntries)->Unit(benchmark::kMillisecond)->Iterations(3);

// What every operation pays to open data.db once the schema is in place, alone
// (the WAL index is rebuilt from the WAL file) and while another connection of
// the process keeps it open.
void BM_OpenDb(benchmark::State& state) {
    ScratchDir dir;
    std::optional<db::Connection> other;
    {
        auto conn = db::open_db();
        if (!conn) {
            state.SkipWithError("open failed");
            return;
        }
        // A WAL with some frames in it, as after a stretch of dictations.
        for (int i = 0; i < 200; ++i) (void)db::create_entry(*conn, entry("history", i));
        // With argument 1 the connection moves out of the block and stays open until the benchmark
        // returns. With argument 0 it closes at the end of the block, so each timed open finds no
        // other connection from this function.
        if (state.range(0) != 0) other.emplace(std::move(*conn));
    }
    for (auto _ : state) {
        auto conn = db::open_db();
        if (!conn) {
            state.SkipWithError("open failed");
            return;
        }
        // The query makes sure the file is really read, since SQLite itself puts off much of the
        // work of opening until the first access.
        auto n = db::query_int64(*conn, "SELECT COUNT(*) FROM entries");
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_OpenDb)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SearchOver10000Notes(benchmark::State& state) {
    ScratchDir dir;
    auto conn = db::open_db();
    if (!conn) {
        state.SkipWithError("open failed");
        return;
    }
    {
        auto tx = db::Transaction::begin(*conn);
        for (int i = 0; i < 10000; ++i) (void)db::create_entry(*conn, entry("note", i));
        (void)tx->commit();
    }
    // Argument 1 adds the label "home", the tag entry() gives to n = 0, 3, 6 and so on, which is
    // 3,334 of the 10,000 notes. Argument 0 passes no label.
    const bool with_label = state.range(0) != 0;
    for (auto _ : state) {
        auto r = db::search_notes(*conn, std::string("budget"),
                                  with_label ? std::optional<std::string>("home") : std::nullopt,
                                  "active", 100, 0);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SearchOver10000Notes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LogWriter10000Lines(benchmark::State& state) {
    ScratchDir dir;
    (void)db::open_db();
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            app_log::DbLogRow row;
            row.id = new_uuid_v4();
            row.level = "INFO";
            row.message = "line " + std::to_string(n++);
            row.module = "orvel_voice::bench";
            row.timestamp = format_rfc3339(now_utc());
            row.max_records = 2000;
            app_log::send_db_log_row(std::move(row));
        }
        // Flushed inside the loop, so the cost of the flush is part of the time, unlike in
        // BM_SendOneLogRow, which flushes after its loop.
        app_log::flush_db_logs();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_LogWriter10000Lines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SendOneLogRow(benchmark::State& state) {
    ScratchDir dir;
    (void)db::open_db();
    for (auto _ : state) {
        app_log::DbLogRow row;
        // Constant fields keep the making of ids and the formatting of times out of the measured
        // cost.
        row.id = "x";
        row.level = "INFO";
        row.message = "short line";
        row.module = "orvel_voice::bench";
        row.timestamp = "2024-01-01T00:00:00+00:00";
        row.max_records = 2000;
        app_log::send_db_log_row(std::move(row));
    }
    app_log::flush_db_logs();
}
BENCHMARK(BM_SendOneLogRow);

}  // namespace
