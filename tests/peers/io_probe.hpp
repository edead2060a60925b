#pragma once
// Whether the run time's io threads stay free while some of its tasks wait on
// a slow peer. The tasks start first, as many as there are io threads, and a
// probe task is posted behind them: the probe records how many of the tasks
// had ended when an io thread ran it. A task that holds its io thread while
// it waits keeps every probe back until one of them ends; a task that waits
// without holding one lets the probe run at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/runtime.hpp"

namespace orvel::test {

class StuckTasks {
public:
    // Starts `count` tasks made by `make` (the run time's io thread count by
    // default) and the probe behind them.
    explicit StuckTasks(const std::function<runtime::Task<void>()>& make,
                        std::size_t count = runtime::Options{}.io_threads);
    // For tasks that await other work before they reach the slow peer: the
    // probe is posted once `reached` holds (each task is at the peer) or
    // every task has ended.
    StuckTasks(const std::function<runtime::Task<void>()>& make, std::function<bool()> reached,
               std::size_t count = runtime::Options{}.io_threads);

    // How many tasks had ended when the probe ran; none when it had not run
    // within `limit`.
    std::optional<std::size_t> ended_when_probed(std::chrono::milliseconds limit);
    // Waits until every task has ended; false on time-out.
    bool all_ended(std::chrono::milliseconds limit);

private:
    struct Counts {
        std::atomic<std::size_t> ended{0};
        std::atomic<long> seen_by_probe{-1};
    };
    void start(const std::function<runtime::Task<void>()>& make);
    void post_probe();

    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
    std::size_t count_ = 0;
    std::function<bool()> reached_;
    bool probe_posted_ = false;
};

// Posts a task to the run time and waits until an io thread ran it: work
// spawned before has been taken up by then. False on time-out.
bool io_round_trip(std::chrono::milliseconds limit);

}  // namespace orvel::test
