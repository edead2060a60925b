// Cost of the logger on the logging thread: redaction of typical messages, a
// stored line, and a debug record the settings refuse (never formatted).
#include "logger/app_log.hpp"

#include <benchmark/benchmark.h>

#include <string>

#include "config/logging_config.hpp"
#include "log/log.hpp"
#include "logger/app_log_test_hooks.hpp"

namespace {

using namespace orvel;

// Times text sanitizing and two logger calls, with the logger's outputs replaced by callbacks that
// do nothing. The sanitizing benchmarks call the sanitizer directly and need no setup, while the
// two log benchmarks first run quiet_logger with the level that decides whether their records are
// accepted. The outputs are a function-local static because set_outputs receives their address, so
// they outlive the benchmark that installed them.
void quiet_logger(const config::LoggingConfig& cfg) {
    static app_log::test_hooks::Outputs outputs{
        .write_stderr = [](std::string_view) {},
        .send_row = [](app_log::DbLogRow) {},
        .flush_rows = [] {},
        .queue_alert = [](std::string) {},
        .now = {},
    };
    app_log::test_hooks::set_outputs(&outputs);
    app_log::test_hooks::set_prerelease(false);
    app_log::init(config::LoggingConfig{});
    // The caller's settings go in here; init gets default settings on every call.
    app_log::test_hooks::reset_state(cfg);
}

void BM_SanitizePlain(benchmark::State& state) {
    const std::string msg =
        "Transcription finished in 412 ms (provider=local, model=base.en, chars=118)";
    for (auto _ : state) benchmark::DoNotOptimize(app_log::sanitize_log_text(msg));
}
BENCHMARK(BM_SanitizePlain);

void BM_SanitizePrompt(benchmark::State& state) {
    std::string msg = "LLM request: system prompt ... Selected text:\n\"\"\"";
    msg += std::string(2000, 'x');
    // Closes the triple-quoted block and adds a dictation block, so the input exceeds 6,000
    // characters: 2,000 x's, 4,000 y's and the text around them.
    msg += "\"\"\"\n<<<ORVEL_DICTATION>>>" + std::string(4000, 'y') +
           "<<<END_ORVEL_DICTATION>>> reply to bob@example.com title=\"Inbox\"";
    for (auto _ : state) benchmark::DoNotOptimize(app_log::sanitize_log_text(msg));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_SanitizePrompt);

void BM_StoredInfoLine(benchmark::State& state) {
    quiet_logger({true, config::LogLevel::Debug, 2000, false});
    int i = 0;
    for (auto _ : state)
        log::info("orvel_voice::bench", "dictation {} finished in {} ms", ++i, 412);
}
BENCHMARK(BM_StoredInfoLine);

void BM_RefusedDebug(benchmark::State& state) {
    quiet_logger({true, config::LogLevel::Info, 2000, false});
    int i = 0;
    for (auto _ : state) log::debug("orvel_voice::bench", "frame {} energy {}", ++i, 0.25);
}
BENCHMARK(BM_RefusedDebug);

}  // namespace
