// What the polish adds to stop -> text beyond the model server's own time:
// a whole run of the polish (context capture, plan, both prompts, the answer
// checks and scores, the field-tail step) against a loopback OpenAI-style
// server, with the time spent inside the model request subtracted. The
// counter "own_us" is our own work per dictation; the goal is under 10 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "peers/llm_services.hpp"
#include "pipeline/polish.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace orvel;
using Clock = std::chrono::steady_clock;

std::string speech(std::size_t words) {
    static const char* const vocab[] = {"please", "send",    "the",  "quarterly", "report",
                                        "to",     "finance", "by",   "friday",    "and",
                                        "copy",   "the",     "team", "on",        "it"};
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += vocab[i % std::size(vocab)];
    }
    return out;
}

void BM_PolishOwnWork(benchmark::State& state) {
    // The run time's pools stop before the statics they use are destroyed:
    // started first, so that its own state is destroyed after this handler.
    static const int stop_at_exit = [] {
        (void)runtime::blocking_pool();
        return std::atexit([] { runtime::shutdown(); });
    }();
    (void)stop_at_exit;
    const std::string spoken = speech(static_cast<std::size_t>(state.range(0)));
    std::string answer = spoken + ".";
    answer[0] = 'P';
    test::LlmServices services;
    services.set_answer(answer);

    pipeline::PolishInput in;
    in.transcript = spoken;
    in.settings = config::AppConfig::default_config();
    in.settings.provider_keys["groq"] = std::string(test::LlmServices::kGroqKey);
    in.mode.id = "email";
    in.mode.name = "Email";
    in.mode.improve_enabled = true;
    in.mode.language_model = config::ModeModelRef{"groq", "stand-in-model"};
    in.mode.context.enabled = true;
    in.mode.context.include_system_info = true;

    auto inner = std::make_shared<std::atomic<long long>>(0);
    auto base = pipeline::polish_ports_for(services.chat_urls());
    pipeline::PolishPorts ports = base;
    ports.complete = [base, inner](llm::ResolvedLlm m, std::string s,
                                   std::string u) -> runtime::Task<Result<llm::PlainCompletion>> {
        const auto t0 = Clock::now();
        auto asked = base.complete(std::move(m), std::move(s), std::move(u));
        auto got = co_await std::move(asked);
        inner->fetch_add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
        co_return got;
    };

    long long own_ns = 0, model_ns = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        inner->store(0);
        const auto t0 = Clock::now();
        auto done = runtime::block_on(pipeline::run_polish(in, ports));
        const auto total =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        if (!done.record.kept) state.SkipWithError("the polish was not kept");
        own_ns += total - inner->load();
        model_ns += inner->load();
        ++runs;
    }
    state.counters["own_us"] = benchmark::Counter(runs ? own_ns / 1000.0 / runs : 0);
    state.counters["model_us"] = benchmark::Counter(runs ? model_ns / 1000.0 / runs : 0);
}
BENCHMARK(BM_PolishOwnWork)->Arg(20)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
