// Stopping the run time while blocking work is still running: the work's
// result is handed to the stopped io context and the stop completes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "runtime/runtime.hpp"

namespace orvel::runtime {
namespace {

using namespace std::chrono_literals;

// Holds a blocking job until the io context has been told to stop, so the
// job ends while the stop is under way.
Task<void> wait_for_the_stop(asio::io_context* io, std::promise<void>* running) {
    auto work = [io, running] {
        running->set_value();
        while (!io->stopped()) std::this_thread::yield();
    };
    co_await blocking(std::move(work));
}

TEST(Shutdown, AJobThatEndsDuringTheStopDoesNotHoldItUp) {
    // The job's end races the stop's last steps: many rounds show a deadlock.
    for (int round = 0; round < 30; ++round) {
        std::promise<void> running;
        auto started = running.get_future();
        spawn(wait_for_the_stop(&io(), &running), "blocking job at the stop");
        started.wait();
        // On a thread of its own, so a stop that never ends fails the test.
        auto done = std::make_shared<std::promise<void>>();
        auto stopped = done->get_future();
        std::thread([done] {
            shutdown();
            done->set_value();
        }).detach();
        ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "round " << round;
    }
    start({.io_threads = 4, .blocking_threads = 8});
}

}  // namespace
}  // namespace orvel::runtime
