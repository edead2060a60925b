// What the overview page's charts cost over a large history: 100,000 history
// rows in data.db (100 a day for 1,000 days, as a long-lived sync account can
// hold) and a daily_stats row for each day. Each iteration is one command
// call: open data.db, compute the whole reply, close. Goal: under 20 ms.
#include "history/dashboard_stats.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "db/database.hpp"

namespace {

using namespace orvel;
using namespace std::chrono;

// Measures the dashboard statistics on a scratch database that is filled once per process and
// shared. Each benchmark calls scratch() before it opens a connection, because building the
// ScratchDb is what points ORVEL_CONFIG_DIR at the temporary directory. The fixed time in that
// object is passed to every statistics call, so the ranges fall on the planted days whatever the
// real date is.
constexpr int kDays = 1000;
constexpr int kPerDay = 100;

struct ScratchDb {
    std::filesystem::path path;
    UtcTime now = time_point_cast<nanoseconds>(sys_days{year{2024} / March / day{31}} + hours{18});

    ScratchDb() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-bench-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, which is why the template is a
        // mutable string and not a literal.
        path = mkdtemp(tmpl.data());
        ::setenv("ORVEL_CONFIG_DIR", path.c_str(), 1);
        auto conn = db::open_db();
        if (!conn) return;
        // One transaction covers all 101,000 inserts, so setup pays for a single commit instead of
        // one per row.
        auto tx = db::Transaction::begin(*conn);
        auto entry = conn->prepare(
            "INSERT INTO entries (id, entry_type, created_at, updated_at, content, target_app, "
            "duration_ms, word_count) VALUES (?1, 'history', ?2, ?2, ?3, ?4, ?5, ?6)");
        auto stats = conn->prepare(
            "INSERT INTO daily_stats (date, transcriptions_count, words_count, latency_sum_ms, "
            "latency_count, latency_last_ms, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!tx || !entry || !stats) return;
        const char* apps[] = {"firefox", "code", "slack", "thunderbird", "gedit", nullptr};
        const sys_days today = floor<days>(now);
        for (int d = 0; d < kDays; ++d) {
            const sys_days day_start = today - days{d};
            for (int i = 0; i < kPerDay; ++i) {
                // Entries are 14 minutes apart, so the last one (i = 99) falls at 23:06 and all
                // hundred stay within their UTC day. On the newest day the entries from i = 78 on
                // (18:12) are later than now.
                const auto at = time_point_cast<nanoseconds>(day_start + minutes{i * 14});
                const std::string id = "b-" + std::to_string(d) + "-" + std::to_string(i);
                // SQLite accepts new bindings only after a statement that has run is reset, so the
                // reset must come before the binds.
                entry->reset();
                entry->bind(1, id)
                    .bind(2, format_rfc3339(at))
                    .bind(3, "A dictated sentence of about a dozen words for the benchmark.")
                    .bind(5, std::int64_t{1000 + (i * 37) % 9000})
                    .bind(6, std::int64_t{11});
                // Every sixth entry (i = 5, 11, ... 95) has no application. Bindings survive a
                // reset, so NULL must be bound explicitly, or the row would keep the application
                // of the one before.
                if (const char* app = apps[i % 6])
                    entry->bind(4, app);
                else
                    entry->bind(4, nullptr);
                (void)entry->run();
            }
            // The day's totals match its entries: 100 transcriptions and 100 x 11 = 1,100 words.
            // The latency sum of 80,000 ms over 100 samples gives a mean of 800 ms.
            stats->reset();
            stats->bind(1, history::stats_compute::date_text(year_month_day{day_start}))
                .bind(2, std::int64_t{kPerDay})
                .bind(3, std::int64_t{kPerDay * 11})
                .bind(4, std::int64_t{kPerDay * 800})
                .bind(5, std::int64_t{kPerDay})
                .bind(6, std::int64_t{750})
                .bind(7, "2024-03-31T18:00:00+00:00");
            (void)stats->run();
        }
        (void)tx->commit();
    }
    ~ScratchDb() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        std::filesystem::remove_all(path, ec);
    }
};

ScratchDb& scratch() {
    // Filled on the first call, which the benchmarks make outside their timed loops, and removed
    // when the process exits normally.
    static ScratchDb db;
    return db;
}

void BM_Dashboard(benchmark::State& state, history::OverviewRange range) {
    auto& s = scratch();
    std::size_t points = 0;
    for (auto _ : state) {
        auto conn = db::open_db();
        // A failed open is carried over as a failed result, so the single check below reports both
        // kinds of error.
        auto stats = conn ? history::get_dashboard_stats_at(*conn, range, s.now)
                          : Result<history::DashboardStats>(std::unexpected(conn.error()));
        if (!stats) {
            state.SkipWithError(stats.error().message().c_str());
            break;
        }
        points = stats->dictation_flow_7d.size();
        benchmark::DoNotOptimize(stats);
    }
    // Taken from the last iteration, so the report shows whether the reply held any flow points.
    state.counters["flow_points"] = static_cast<double>(points);
}
// The same computation on a connection that stays open, and the open alone:
// the command pays both.
void BM_DashboardOpenConnection(benchmark::State& state, history::OverviewRange range) {
    auto& s = scratch();
    auto conn = db::open_db();
    if (!conn) {
        state.SkipWithError(conn.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto stats = history::get_dashboard_stats_at(*conn, range, s.now);
        if (!stats) {
            state.SkipWithError(stats.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(stats);
    }
}

// The connection is destroyed at the end of each iteration, so the time covers closing as well as
// opening.
void BM_OpenDb(benchmark::State& state) {
    (void)scratch();
    for (auto _ : state) {
        auto conn = db::open_db();
        if (!conn) {
            state.SkipWithError(conn.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(conn);
    }
}
// With the index on (entry_type, created_at) that the history listing is to
// get: every query of the dashboard bounds created_at, so each reads only its
// window. Runs last, since it adds the index to the shared scratch file.
void BM_DashboardIndexed(benchmark::State& state, history::OverviewRange range) {
    auto& s = scratch();
    // The static runs the statement once for all three ranges and for repeated calls by the
    // library. The index lives in the file, so connections opened later see it too, and a failure
    // is remembered and skips each range.
    static const bool indexed = [] {
        auto conn = db::open_db();
        return conn && conn->exec(
                           "CREATE INDEX IF NOT EXISTS bench_entries_type_created ON "
                           "entries(entry_type, created_at)");
    }();
    if (!indexed) {
        state.SkipWithError("index not created");
        return;
    }
    for (auto _ : state) {
        auto conn = db::open_db();
        auto stats = conn ? history::get_dashboard_stats_at(*conn, range, s.now)
                          : Result<history::DashboardStats>(std::unexpected(conn.error()));
        if (!stats) {
            state.SkipWithError(stats.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(stats);
    }
}

BENCHMARK(BM_OpenDb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardOpenConnection, range_7d, history::OverviewRange::SevenDays)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardOpenConnection, range_90d, history::OverviewRange::NinetyDays)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dashboard, range_7d, history::OverviewRange::SevenDays)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dashboard, range_30d, history::OverviewRange::ThirtyDays)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dashboard, range_90d, history::OverviewRange::NinetyDays)
    ->Unit(benchmark::kMillisecond);

// Benchmarks run in registration order by default, so these lines must stay below the others, or
// the plain measurements would already use the index.
BENCHMARK_CAPTURE(BM_DashboardIndexed, range_7d, history::OverviewRange::SevenDays)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardIndexed, range_30d, history::OverviewRange::ThirtyDays)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DashboardIndexed, range_90d, history::OverviewRange::NinetyDays)
    ->Unit(benchmark::kMillisecond);

}  // namespace
