// The embedded asset table: the key lookup (one hash probe, no allocation)
// and a whole request resolution with Brotli decompression.
#include <benchmark/benchmark.h>

#include "shell/assets.hpp"

namespace {

using orvel::shell::embedded_assets;

void BM_AssetLookup(benchmark::State& state) {
    const auto& table = embedded_assets();
    for (auto _ : state) benchmark::DoNotOptimize(table.find("/index.html"));
}
BENCHMARK(BM_AssetLookup);

// Not a timing: the table's size as counters (entries, distinct values and
// bytes), so the bench output carries the interface's weight.
void BM_TableSize(benchmark::State& state) {
    const auto& table = embedded_assets();
    const auto sizes = table.sizes();
    for (auto _ : state) benchmark::DoNotOptimize(table.size());
    state.counters["entries"] = static_cast<double>(table.size());
    state.counters["distinct"] = static_cast<double>(table.distinct_values());
    state.counters["compressed_bytes"] = static_cast<double>(sizes.compressed);
    state.counters["distinct_compressed_bytes"] = static_cast<double>(sizes.distinct_compressed);
    state.counters["raw_bytes"] = static_cast<double>(sizes.raw);
}
BENCHMARK(BM_TableSize)->Iterations(1);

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
