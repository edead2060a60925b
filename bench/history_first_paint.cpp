// How soon the history page shows its list when data.db holds 100,000
// history rows: the real program under Xvfb, the page opened through the
// frame, timed from the open to the first paint after the list arrived.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "models/entry.hpp"
#include "peers/program_ui.hpp"

namespace {

using namespace orvel;
using json = nlohmann::json;

// Starts the program once on a planted history and then reopens its history page in every
// iteration. The planting is handed to ProgramUi as a callback, and the timing is done by a script
// inside the page, which returns the milliseconds and the number of rows. That figure becomes the
// iteration's time, so neither start-up nor driver traffic is counted.
constexpr int kRows = 100000;

// Rows written straight through the entry store in one transaction (the
// history's own save keeps at most 1,000, so a larger history is planted).
void plant_history(int rows) {
    auto conn = db::open_db();
    if (!conn) return;
    json base = {
        {"id", "x"},
        {"entry_type", "history"},
        {"created_at", "2026-01-01T00:00:00Z"},
        {"updated_at", "2026-01-01T00:00:00Z"},
        {"sync_status", "synced"},
        {"title", nullptr},
        {"content", ""},
        {"attachments", json::array()},
        {"tags", json::array()},
        {"is_pinned", false},
        {"note_order", 0},
        {"session_mode", "dictation"},
        {"word_count", 9},
        {"stt_latency_ms", 640},
        {"stt_provider", "groq"},
        {"pipeline_timing", R"({"v":1,"stt_ms":640,"stt":{"provider":"groq"},"llm_ms":300})"}};
    // Parsed once and copied for each row; only the id, the content and the two dates differ.
    auto entry = models::entry_from_json(base);
    if (!entry) return;
    const auto now = std::chrono::system_clock::now();
    (void)db::with_write_transaction(*conn, [&]() -> Result<void> {
        for (int i = 0; i < rows; ++i) {
            models::Entry e = *entry;
            e.id = fmt::format("bench-{:06}", i);
            e.content =
                fmt::format("Dictation {} about the quarterly budget and the release plan", i);
            // Row i is i minutes old, so bench-000000 is the newest and the last row lies about 69
            // days back.
            e.created_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                now - std::chrono::minutes(i));
            e.updated_at = e.created_at;
            if (auto r = db::insert_entry(*conn, e); !r) return r;
            if (auto r = db::insert_embedding_stub(*conn, e.id); !r) return r;
        }
        return {};
    });
}

// Each run first leaves for "home" and clears the old mark, or the poll would end at once on the
// mark of the run before. It finishes when the mark and at least one row exist. The result uses
// the mark's own start time, so the 5 ms polling step does not add to it.
constexpr const char* kTimeOpen = R"JS(
const done = arguments[arguments.length - 1];
window.__ORVEL_FRAME__.open("home");
setTimeout(() => {
  performance.clearMarks("orvel-history-first-paint");
  const t0 = performance.now();
  const poll = () => {
    const m = performance.getEntriesByName("orvel-history-first-paint");
    const rows = document.querySelectorAll(".history-page .row").length;
    if (m.length && rows) done({ms: m[0].startTime - t0, rows});
    else setTimeout(poll, 5);
  };
  window.__ORVEL_FRAME__.open("history");
  poll();
}, 300);
)JS";

void BM_HistoryFirstPaint100k(benchmark::State& state) {
    test::ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    options.settings = {{"onboarding_complete", true}, {"theme_preference", "Light"}};
    options.prepare_data = [](const std::filesystem::path&) { plant_history(kRows); };
    options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
    auto ui = test::ProgramUi::start(options);
    if (!ui) {
        state.SkipWithError(ui.error().to_string().c_str());
        return;
    }
    int rows = 0;
    for (auto _ : state) {
        auto r = (*ui)->driver().execute_async(kTimeOpen);
        if (!r || !r->contains("ms")) {
            state.SkipWithError(r ? r->dump().c_str() : r.error().to_string().c_str());
            return;
        }
        rows = (*r)["rows"].get<int>();
        // The library expects seconds, so 85 ms is passed as 0.085.
        state.SetIterationTime((*r)["ms"].get<double>() / 1000.0);
    }
    state.counters["rows_shown"] = rows;
    state.counters["rows_stored"] = kRows;
}
// Manual time keeps the script's 300 ms wait on the home page out of the result.
BENCHMARK(BM_HistoryFirstPaint100k)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
