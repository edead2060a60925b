// What a kept connection saves on the road a user waits for: one polish
// request (the completion client's settings, HTTPS to a loopback stand-in of
// an OpenAI-style service), timed whole. "first" is a request on a client
// that has no connection yet (TCP, TLS and the exchange); "later" is each
// request after it on the same client. With the pool a later request reuses
// the connection; without it every request pays the set-up again. The
// counter "connects" is the connections the service accepted per request.
// On loopback a new connection costs only CPU; the second argument adds a
// cloud service's round trip (ms) to the stand-in: a new connection then
// waits for the TCP and TLS round trips as well as the exchange's own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "llm/chat_completion.hpp"
#include "llm/llm_http.hpp"
#include "peers/tls_http_server.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace orvel;

const nlohmann::json kBenchAnswer = {
    {"choices",
     {{{"message", {{"role", "assistant"}, {"content", "Polished."}}},
       {"finish_reason", "stop"}}}}};

net::HttpClient bench_client(const test::TlsHttpServer& service, bool pooled) {
    net::ClientOptions options = llm::llm_client_options();
    if (!pooled) options.pool.reset();
    options.ca_file = service.ca_file();
    return net::HttpClient(options);
}

bool polish_once(const net::HttpClient& client, const test::TlsHttpServer& service) {
    auto done = runtime::block_on(llm::post_openai_chat_completion(
        client, "openai", service.url("/v1"), "sk-bench", "stand-in-model", "Polish this.",
        "please send the quarterly report to finance by friday", std::nullopt, 0.2f,
        llm::kPlainMaxTokens));
    return done && done->text == "Polished.";
}

// One stand-in per round trip, left running until the process ends.
test::TlsHttpServer& bench_service(std::int64_t round_trip_ms) {
    static std::map<std::int64_t, test::TlsHttpServer*> services;
    auto& service = services[round_trip_ms];
    if (!service) {
        service = new test::TlsHttpServer(std::chrono::milliseconds(round_trip_ms));
        service->on("POST", "/v1/chat/completions", test::Reply::json(200, kBenchAnswer));
    }
    return *service;
}

runtime::Task<void> nothing() {
    co_return;
}

// The run time's pools stop before its own state is destroyed: the state
// exists (a first task ran) before the exit handler is registered.
void stop_runtime_at_exit() {
    static const int registered = [] {
        runtime::block_on(nothing());
        return std::atexit([] { runtime::shutdown(); });
    }();
    (void)registered;
}

void BM_PolishFirstRequest(benchmark::State& state) {
    stop_runtime_at_exit();
    auto& service = bench_service(state.range(1));
    const bool pooled = state.range(0) != 0;
    const auto accepted_before = service.accepted_connections();
    for (auto _ : state) {
        state.PauseTiming();
        const auto client = bench_client(service, pooled);
        state.ResumeTiming();
        if (!polish_once(client, service)) state.SkipWithError("the request failed");
    }
    state.counters["connects"] =
        benchmark::Counter(static_cast<double>(service.accepted_connections() - accepted_before) /
                           static_cast<double>(state.iterations()));
}

void BM_PolishLaterRequest(benchmark::State& state) {
    stop_runtime_at_exit();
    auto& service = bench_service(state.range(1));
    const bool pooled = state.range(0) != 0;
    const auto client = bench_client(service, pooled);
    if (!polish_once(client, service)) state.SkipWithError("the first request failed");
    const auto accepted_before = service.accepted_connections();
    for (auto _ : state) {
        if (!polish_once(client, service)) state.SkipWithError("the request failed");
    }
    state.counters["connects"] =
        benchmark::Counter(static_cast<double>(service.accepted_connections() - accepted_before) /
                           static_cast<double>(state.iterations()));
}

void kept_connection_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"pooled", "rtt_ms"});
    for (const std::int64_t rtt : {0, 40})
        for (const std::int64_t pooled : {0, 1}) b->Args({pooled, rtt});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PolishFirstRequest)->Apply(kept_connection_args);
BENCHMARK(BM_PolishLaterRequest)->Apply(kept_connection_args);

}  // namespace
