// What one stored dictation costs after the text is known: the history save
// with a full history (the count limit deletes a row every time), and the
// recording's encoding and decoding at 16 kHz.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "history/recording.hpp"

namespace {

using namespace orvel;

struct ScratchDir {
    std::filesystem::path path;
    // mkdtemp rewrites the six X characters in place, so it needs the writable buffer of tmpl. The
    // name it returns points into that buffer, and path takes its own copy before tmpl goes away.
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-bench-XXXXXX").string();
        path = mkdtemp(tmpl.data());
        ::setenv("ORVEL_CONFIG_DIR", path.c_str(), 1);
    }
    ~ScratchDir() {
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // matters because an exception leaving a destructor ends the process.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

history::SaveRequest request() {
    history::SaveRequest r;
    r.text = "Dictated text about the quarterly budget and the release plan.";
    // Set by hand to match the ten words of the text above; change both together.
    r.meta.word_count = 10;
    r.meta.stt_latency_ms = 700;
    r.meta.stt_provider = "groq";
    r.meta.pipeline_timing =
        R"({"v":1,"stt_ms":700,"total_ms":700,"stt":{"provider":"groq"},"polish":"off"})";
    r.history_retention_days = 30;
    return r;
}

// Ten seconds of a voice-like signal at 16 kHz.
std::vector<float> ten_seconds() {
    std::vector<float> s(160000);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / 16000.0;
        // A 180 Hz tone whose strength swings between 0.2 and 1.0 of 0.3 three times a second,
        // plus a steady 900 Hz tone of 0.1. The peak cannot pass 0.3 + 0.1 = 0.4, so samples stay
        // well inside -1 to 1.
        s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) *
                                      (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                                  0.1 * std::sin(2 * M_PI * 900 * t));
    }
    return s;
}

void BM_SaveWithFullHistory(benchmark::State& state) {
    ScratchDir dir;
    // These 1000 saves run before the timed loop, so only saves on top of them are measured. The
    // directory has to exist first, since its constructor sets the variable.
    for (int i = 0; i < 1000; ++i) (void)history::save_transcription(request());
    for (auto _ : state) benchmark::DoNotOptimize(history::save_transcription(request()));
}
BENCHMARK(BM_SaveWithFullHistory)->Unit(benchmark::kMillisecond);

void BM_EncodeTenSecondsOpus(benchmark::State& state) {
    const auto samples = ten_seconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(history::recording::encode(samples, 16000, false));
}
BENCHMARK(BM_EncodeTenSecondsOpus)->Unit(benchmark::kMillisecond);

void BM_EncodeTenSecondsFlac(benchmark::State& state) {
    const auto samples = ten_seconds();
    for (auto _ : state) benchmark::DoNotOptimize(history::recording::encode(samples, 16000, true));
}
BENCHMARK(BM_EncodeTenSecondsFlac)->Unit(benchmark::kMillisecond);

void BM_DecodeTenSecondsOpus(benchmark::State& state) {
    // Encoded once outside the loop, so the timing covers decoding alone.
    const auto encoded = history::recording::encode(ten_seconds(), 16000, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(history::recording::decode(encoded->bytes, false));
    // A plain counter, neither a rate nor an average: the encoded size of the ten seconds.
    state.counters["bytes"] = static_cast<double>(encoded->bytes.size());
}
BENCHMARK(BM_DecodeTenSecondsOpus)->Unit(benchmark::kMillisecond);

}  // namespace
