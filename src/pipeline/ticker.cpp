#include "pipeline/ticker.hpp"

#include <boost/asio/post.hpp>
#include <limits>
#include <mutex>

#include "runtime/race.hpp"
#include "runtime/runtime.hpp"

namespace orvel::pipeline {

struct ProcessingTicker::State {
    ProgressSink sink;
    ProgressContext context;
    std::uint32_t expected = 0;
    std::shared_ptr<std::atomic<std::uint32_t>> attempt;
    runtime::CancellationToken task_token;
    runtime::CancellationToken stop_token;
    std::chrono::steady_clock::duration second{};
    std::uint64_t task_callback = 0;

    // Held across the check and the send, so stop() waits out a tick that is
    // already being sent and no tick follows it.
    std::mutex mutex;
    bool stopped = false;
    std::uint32_t elapsed = 0;

    bool tick() {
        std::lock_guard lock(mutex);
        if (stopped || task_token.is_cancelled()) return false;
        if (elapsed < std::numeric_limits<std::uint32_t>::max()) ++elapsed;
        ProcessingProgress p;
        p.elapsed_secs = elapsed;
        p.expected_secs = expected;
        p.attempt = attempt->load();
        p.message = ticker_message(p.attempt, elapsed, expected, context.is_voice_edit);
        p.is_voice_edit = context.is_voice_edit;
        p.context_active = context.context_active;
        p.context_label = context.context_label;
        p.context_sources = context.context_sources;
        if (sink) sink(p);
        return true;
    }
};

namespace {

runtime::Task<void> run_ticks(std::shared_ptr<ProcessingTicker::State> state) {
    // A turn of its own on the run time: spawned from it, the first tick
    // (an overlay update of a few milliseconds) would otherwise run before
    // the spawner goes on, and hold up the attempt it was started beside.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    while (state->tick()) {
        const auto second = state->second;
        runtime::CancellationToken stop = state->stop_token;
        auto waiting = runtime::sleep_unless_cancelled(second, stop);
        const bool stopped = co_await std::move(waiting);
        if (stopped) co_return;
    }
}

}  // namespace

std::optional<std::string> ticker_message(std::uint32_t attempt, std::uint32_t elapsed,
                                          std::uint32_t expected_secs, bool is_voice_edit) {
    if (attempt >= 2) return "Retry " + std::to_string(attempt) + "/3";
    const std::uint32_t slow = expected_secs >= 18 ? expected_secs / 2 : 8;
    if (elapsed >= slow) return std::string("Slow response...");
    if (elapsed <= 2) return std::nullopt;
    return std::string(is_voice_edit ? "Transforming..." : "Transcribing");
}

std::unique_ptr<ProcessingTicker> ProcessingTicker::start(
    ProgressSink sink, ProgressContext context, std::uint32_t expected_secs,
    std::shared_ptr<std::atomic<std::uint32_t>> attempt, runtime::CancellationToken task_token,
    std::chrono::steady_clock::duration second) {
    auto state = std::make_shared<State>();
    state->sink = std::move(sink);
    state->context = std::move(context);
    state->expected = expected_secs;
    state->attempt = std::move(attempt);
    state->task_token = task_token;
    state->second = second;
    // A cancel of the dictation also ends the ticker's wait.
    state->task_callback = task_token.on_cancel([stop = state->stop_token] { stop.cancel(); });
    runtime::spawn(run_ticks(state), "processing ticker");
    return std::unique_ptr<ProcessingTicker>(new ProcessingTicker(state, expected_secs));
}

ProcessingTicker::~ProcessingTicker() {
    stop();
}

void ProcessingTicker::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->stop_token.cancel();
    state_->task_token.remove_callback(state_->task_callback);
}

}  // namespace orvel::pipeline
