/*
 * Wraps every spawned task so that its normal completion adds one to an atomic counter, and has a
 * probe coroutine copy that counter when an io thread runs it. The calling thread polls these
 * atomics through wait_until, so no lock or join ties the two sides together. The counters sit
 * behind a shared_ptr that the coroutines hold as well.
 */
#include "peers/io_probe.hpp"

#include <algorithm>

#include "peers/peer_process.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::test {
namespace {

runtime::Task<void> counted_task(std::function<runtime::Task<void>()> make,
                                 std::shared_ptr<std::atomic<std::size_t>> ended) {
    auto task = make();
    co_await std::move(task);
    ended->fetch_add(1);
}

}  // namespace

StuckTasks::StuckTasks(const std::function<runtime::Task<void>()>& make, std::size_t count)
    : count_(count) {
    start(make);
    post_probe();
}

StuckTasks::StuckTasks(const std::function<runtime::Task<void>()>& make,
                       std::function<bool()> reached, std::size_t count)
    : count_(count), reached_(std::move(reached)) {
    start(make);
}

void StuckTasks::start(const std::function<runtime::Task<void>()>& make) {
    // The counter outlives this object while a task still runs.
    auto ended = std::shared_ptr<std::atomic<std::size_t>>(counts_, &counts_->ended);
    for (std::size_t i = 0; i < count_; ++i)
        runtime::spawn(counted_task(make, ended), "stuck task");
}

// The lambda captures nothing and takes the counters as a parameter: the closure is gone once this
// statement ends, while parameters are kept in the coroutine's frame.
void StuckTasks::post_probe() {
    probe_posted_ = true;
    runtime::spawn(
        [](std::shared_ptr<Counts> counts) -> runtime::Task<void> {
            // The field starts at -1, so a stored 0 already tells that the probe ran.
            counts->seen_by_probe.store(static_cast<long>(counts->ended.load()));
            co_return;
        }(counts_),
        "io probe");
}

std::optional<std::size_t> StuckTasks::ended_when_probed(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    if (!probe_posted_) {
        if (!wait_until([&] { return counts_->ended.load() >= count_ || reached_(); }, limit))
            return std::nullopt;
        post_probe();
    }
    // Both waits share one limit: with 500 ms given and 420 ms spent until the tasks were at the
    // peer, the probe gets 80 ms. A limit already used up becomes 0, not a negative wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (!wait_until([&] { return counts_->seen_by_probe.load() >= 0; },
                    std::max(left, std::chrono::milliseconds(0)), 1ms))
        return std::nullopt;
    return static_cast<std::size_t>(counts_->seen_by_probe.load());
}

bool StuckTasks::all_ended(std::chrono::milliseconds limit) {
    return wait_until([&] { return counts_->ended.load() >= count_; }, limit);
}

bool io_round_trip(std::chrono::milliseconds limit) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    runtime::spawn(
        [](std::shared_ptr<std::atomic<bool>> flag) -> runtime::Task<void> {
            flag->store(true);
            co_return;
        }(ran),
        "io round trip");
    return wait_until([&] { return ran->load(); }, limit, 1ms);
}

}  // namespace orvel::test
