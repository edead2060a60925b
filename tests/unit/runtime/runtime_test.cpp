/*
 * Drives the coroutine run time from ordinary test threads. Tasks are awaited with block_on,
 * detached with spawn or spawn_polling, or started on io() with a future, and their outcomes come
 * back as return values, promises, futures or captured log lines. The tests share one run time,
 * which the environment in support.cpp starts before the first of them. The endless-loop test
 * shuts it down midway and relies on later use to bring it back. Coroutine lambdas take their
 * state as parameters, because captures would die with the closure while the frame may still be
 * suspended.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peers/captured_log.hpp"
#include "runtime/channel.hpp"
#include "runtime/polling.hpp"
#include "support.hpp"

namespace orvel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Blocking, ResultsOfEveryShapeReachTheCaller) {
    // Without a default constructor, a result slot that is default-built first and assigned later
    // would not compile.
    struct NoDefault {
        explicit NoDefault(int v) : value(v) {}
        int value;
    };
    block_on([]() -> Task<void> {
        EXPECT_EQ(co_await blocking([] { return std::string("text"); }), "text");
        auto owned = co_await blocking([] { return std::make_unique<int>(3); });
        EXPECT_EQ(*owned, 3);
        EXPECT_EQ((co_await blocking([] { return NoDefault(9); })).value, 9);
        int touched = 0;
        auto touch = [&] { touched = 1; };
        // Capturing by reference is sound here: `touched` lives in the suspended coroutine's
        // frame, which resumes only after the job has ended.
        co_await blocking(touch);
        EXPECT_EQ(touched, 1);
        // Work that owns what it uses, named before the await (see runtime.hpp).
        auto owning = [text = std::string(200, 'x')] { return text.size(); };
        EXPECT_EQ(co_await blocking(std::move(owning)), 200u);
    }());
}

TEST(Blocking, ExceptionsReachTheAwaitingCoroutine) {
    auto caught = block_on([]() -> Task<std::string> {
        try {
            // The explicit int return type sends this job down the value path; a lambda that only
            // throws would deduce void, the path checked at the end of the test.
            co_await blocking([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "nothing thrown";
    }());
    EXPECT_EQ(caught, "disk gone");
    EXPECT_THROW(block_on(blocking([] { throw std::logic_error("void work"); })), std::logic_error);
}

TEST(Blocking, RunsOffTheIoThreadsAndResumesOnThem) {
    auto where = block_on([]() -> Task<std::pair<bool, bool>> {
        bool work_in_runtime = co_await blocking([] { return in_runtime(); });
        // Evaluated after the await has resumed, so it tells where the coroutine continues, while
        // the first flag was taken inside the job.
        co_return std::pair{work_in_runtime, in_runtime()};
    }());
    EXPECT_FALSE(where.first);
    EXPECT_TRUE(where.second);
}

TEST(Blocking, PoolDoesNotStarveTheIoContext) {
    // Every pool thread and more block until io timers have fired a few
    // times: this ends only if the timers keep running meanwhile.
    constexpr int kBlockers = 16;
    auto ticks_done = std::make_shared<std::promise<void>>();
    // A shared future can be copied into each job, so one set_value releases all sixteen.
    std::shared_future<void> release = ticks_done->get_future().share();
    auto ticks = std::make_shared<std::atomic<int>>(0);
    // The pointers are passed as arguments and so copied into the coroutine frame; the closure
    // itself is gone when this statement ends.
    spawn([](std::shared_ptr<std::atomic<int>> ticks,
             std::shared_ptr<std::promise<void>> done) -> Task<void> {
        for (int i = 0; i < 10; ++i) {
            co_await sleep_for(2ms);
            ticks->fetch_add(1);
        }
        // Set after the tenth increment, so once the jobs are released the counter must read
        // exactly 10.
        done->set_value();
    }(ticks, ticks_done));
    std::vector<std::future<bool>> blockers;
    for (int i = 0; i < kBlockers; ++i) {
        // The 20 s limit turns starved timers into a false result instead of a hang. Sixteen jobs
        // are twice the 8 blocking threads the environment asks for.
        blockers.push_back(asio::co_spawn(
            io(),
            blocking([release] { return release.wait_for(20s) == std::future_status::ready; }),
            asio::use_future));
    }
    for (auto& b : blockers) EXPECT_TRUE(b.get());
    EXPECT_EQ(ticks->load(), 10);
}

TEST(BlockOn, RethrowsTheTaskFailure) {
    // The unreachable co_return makes this a coroutine. Without it the throw would leave failing()
    // itself, before block_on had a task to run.
    auto failing = []() -> Task<int> {
        throw std::runtime_error("no");
        co_return 1;
    };
    EXPECT_THROW(block_on(failing()), std::runtime_error);
}

TEST(Channel, CarriesEveryValueInOrderAcrossThreadsUpToTheEnd) {
    auto channel = make_channel<int>(4);
    std::jthread producer([channel] {
        block_on([](std::shared_ptr<Channel<int>> ch) -> Task<void> {
            for (int i = 0; i < 100; ++i) EXPECT_TRUE(co_await send(*ch, i));
            co_await finish(*ch);
        }(channel));
    });
    // The loop tests whether a value arrived, not the value, so the 0 sent first does not end it;
    // the empty result after finish does.
    auto received = block_on([](std::shared_ptr<Channel<int>> ch) -> Task<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await receive(*ch)) got.push_back(*v);
        co_return got;
    }(channel));
    ASSERT_EQ(received.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(received[i], i);
    // The channel is finished by now, so a further send reports false rather than waiting for a
    // receiver.
    EXPECT_FALSE(block_on(send(*channel, 1)));
}

TEST(Spawn, FailingTaskIsLoggedAndTheRunTimeGoesOn) {
    auto& logs = orvel::test::CapturedLog::instance();
    // Cleared first, so the front line read below was logged after this point.
    logs.clear();
    spawn(
        []() -> Task<void> {
            throw std::runtime_error("boom");
            co_return;
        }(),
        "probe");
    ASSERT_TRUE(support::eventually([&] { return !logs.lines().empty(); }));
    EXPECT_EQ(logs.lines().front().message, "probe failed: boom");
    EXPECT_EQ(block_on(blocking([] { return 1; })), 1);
}

std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A polling loop runs on its own thread, off the pool, and its sleeps and
// its hand-offs to the pool and to blocking work come back to that thread.
TEST(Polling, ALoopRunsOnItsOwnThreadAndSleepsThere) {
    // `in_pool` starts out true, so the check for false passes only if the loop really wrote it.
    struct Seen {
        std::string at_start, after_sleep, after_blocking;
        bool in_pool = true;
        std::thread::id id, id_after;
    };
    std::promise<Seen> seen;
    auto result = seen.get_future();
    auto loop = [](std::promise<Seen>* out) -> Task<void> {
        Seen s;
        s.at_start = thread_name();
        s.id = std::this_thread::get_id();
        s.in_pool = in_runtime();
        co_await sleep_for(20ms);
        s.after_sleep = thread_name();
        auto work = [] { return 1; };
        co_await blocking(std::move(work));
        s.after_blocking = thread_name();
        s.id_after = std::this_thread::get_id();
        out->set_value(s);
    };
    spawn_polling(loop(&seen), "probe loop");
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const auto s = result.get();
    EXPECT_EQ(s.at_start, "orvel-poll");
    EXPECT_EQ(s.after_sleep, "orvel-poll");
    EXPECT_EQ(s.after_blocking, "orvel-poll");
    // Polling threads may share a name, so the ids are what prove that it is the same thread.
    EXPECT_EQ(s.id, s.id_after);
    EXPECT_FALSE(s.in_pool);
    // The pool goes on beside it.
    EXPECT_EQ(block_on([]() -> Task<std::string> { co_return thread_name(); }()), "orvel-rt");
}

// A loop that never ends is stopped with the run time, which starts afresh.
TEST(Polling, AnEndlessLoopEndsWithTheRunTime) {
    // The loop holds a plain pointer to this counter, which stays valid because shutdown joins the
    // loop's thread before the test returns.
    std::atomic<int> passes{0};
    auto forever = [](std::atomic<int>* n) -> Task<void> {
        for (;;) {
            ++*n;
            co_await sleep_for(5ms);
        }
    };
    spawn_polling(forever(&passes), "endless loop");
    ASSERT_TRUE(support::eventually([&] { return passes.load() > 3; }));
    // Returns although the loop never does: its thread is joined.
    shutdown();

    std::promise<std::string> again;
    auto name = again.get_future();
    auto once = [](std::promise<std::string>* out) -> Task<void> {
        out->set_value(thread_name());
        co_return;
    };
    // No start call comes between the shutdown and this line: spawning is enough to get a working
    // polling thread again.
    spawn_polling(once(&again), "after the restart");
    ASSERT_EQ(name.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(name.get(), "orvel-poll");
}

}  // namespace
}  // namespace orvel::runtime
