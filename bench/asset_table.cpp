// The embedded asset table: the key lookup (one hash probe, no allocation),
// a whole request resolution with Brotli decompression, and the whole table.
#include <benchmark/benchmark.h>

#include "shell/assets.hpp"

namespace {

using orvel::shell::embedded_assets;

void BM_AssetLookup(benchmark::State& state) {
    const auto& table = embedded_assets();
    for (auto _ : state) benchmark::DoNotOptimize(table.find("/index.html"));
}
BENCHMARK(BM_AssetLookup);

// Every asset decompressed once, as the two windows' first loads need them;
// the table's weight (entries, distinct values, bytes) rides along.
void BM_DecompressWholeTable(benchmark::State& state) {
    const auto& table = embedded_assets();
    const auto sizes = table.sizes();
    for (auto _ : state) benchmark::DoNotOptimize(table.enumerate());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizes.raw));
    state.counters["entries"] = static_cast<double>(table.size());
    state.counters["distinct"] = static_cast<double>(table.distinct_values());
    state.counters["compressed_bytes"] = static_cast<double>(sizes.compressed);
    state.counters["raw_bytes"] = static_cast<double>(sizes.raw);
}
BENCHMARK(BM_DecompressWholeTable)->Unit(benchmark::kMillisecond);

void BM_ResolveIndex(benchmark::State& state) {
    const auto& table = embedded_assets();
    for (auto _ : state) benchmark::DoNotOptimize(orvel::shell::resolve_asset(table, "/"));
}
BENCHMARK(BM_ResolveIndex);

void BM_ResolveOverlayDocument(benchmark::State& state) {
    const auto& table = embedded_assets();
    for (auto _ : state) benchmark::DoNotOptimize(orvel::shell::resolve_asset(table, "/overlay"));
}
BENCHMARK(BM_ResolveOverlayDocument);

}  // namespace
