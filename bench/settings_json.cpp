// Cost of reading and writing a realistic config.json (about 14 KB: two
// modes, eight voice commands, every key set). Run from the repository root.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "config/app_config.hpp"

namespace {

using namespace orvel::config;

// Reads the file on the first call only; later calls return the same string, so no benchmark times
// disk access. A file that can't be opened gives an empty string, not an error, which callers have
// to check.
const std::string& fixture_text() {
    static const std::string text = [] {
        std::ifstream in("tests/fixtures/config/full.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    return text;
}

void BM_ReadText(benchmark::State& state) {
    const std::string& text = fixture_text();
    if (text.empty()) return state.SkipWithError("run from the repository root");
    // The result is a temporary, so each timed pass also includes destroying it.
    for (auto _ : state) benchmark::DoNotOptimize(read_app_config(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText);

void BM_ReadParsedValue(benchmark::State& state) {
    const std::string& text = fixture_text();
    // Must come before the parse, which throws on empty input.
    if (text.empty()) return state.SkipWithError("run from the repository root");
    // Parsed once outside the loop, so the timing leaves out turning text into JSON, which
    // BM_ReadText includes.
    const auto value = nlohmann::json::parse(text);
    for (auto _ : state) benchmark::DoNotOptimize(read_app_config_value(value));
}
BENCHMARK(BM_ReadParsedValue);

void BM_Write(benchmark::State& state) {
    auto config = read_app_config(fixture_text());
    if (!config) return state.SkipWithError("run from the repository root");
    const JsonForm form = state.range(0) ? JsonForm::File : JsonForm::Compact;
    for (auto _ : state) benchmark::DoNotOptimize(config->serialize(form));
}
// Arg(1) makes range(0) nonzero and times JsonForm::File; Arg(0) times JsonForm::Compact.
BENCHMARK(BM_Write)->Arg(1)->Arg(0);

void BM_Clone(benchmark::State& state) {
    auto config = read_app_config(fixture_text());
    // Stops here on a failed read, before the loop dereferences config.
    if (!config) return state.SkipWithError("run from the repository root");
    for (auto _ : state) benchmark::DoNotOptimize(config->clone());
}
BENCHMARK(BM_Clone);

}  // namespace
