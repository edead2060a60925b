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
