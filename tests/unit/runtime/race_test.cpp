/*
 * Races coroutine steps against a cancellation token or a deadline, and checks both the result
 * handed back and what happened inside the step. A result without a value means the token or the
 * deadline won. Several cases share one step that sleeps for a given time and marks in a trace how
 * far it got, while a helper thread fires the token later. Waits of 60 seconds are checked against
 * a bound of 30, so an early end is proved without relying on exact timing.
 */
#include "runtime/race.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.hpp"
#include "support.hpp"

namespace orvel::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a guarded step did: whether it began, finished, or was unwound at the
// await where it stood.
struct StepTrace {
    // Atomic, because the step may run on another thread than the test that reads the flags.
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> aborted{false};
};

Task<int> timed_step(StepTrace& trace, std::chrono::milliseconds length, int value) {
    trace.started = true;
    try {
        co_await sleep_for(length);
    } catch (const boost::system::system_error& e) {
        // A cancelled sleep ends with operation_aborted. It is noted and thrown on, so the step
        // unwinds without setting finished; other errors pass without a mark.
        if (e.code() == asio::error::operation_aborted) trace.aborted = true;
        throw;
    }
    trace.finished = true;
    co_return value;
}

// Cancels `token` from a plain thread after `delay`, as a user's cancel would.
std::jthread cancel_later(CancellationToken token, std::chrono::milliseconds delay) {
    // Copies of a token share one state, so cancelling this copy fires the caller's token. The
    // jthread joins when destroyed, so callers keep it in a local; a discarded one would join at
    // once and the cancel would come before the race.
    return std::jthread([token, delay] {
        std::this_thread::sleep_for(delay);
        token.cancel();
    });
}

TEST(RaceCancel, StepThatFinishesFirstGivesItsValue) {
    CancellationToken token;
    StepTrace trace;
    auto result = block_on(race_cancel(token, timed_step(trace, 5ms, 42)));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);
    EXPECT_TRUE(trace.finished);
}

TEST(RaceCancel, CancelFirstAbandonsTheStepWhereItWaits) {
    CancellationToken token;
    StepTrace trace;
    auto canceller = cancel_later(token, 50ms);
    const auto begin = Clock::now();
    auto result = block_on(race_cancel(token, timed_step(trace, 60s, 1)));
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(trace.started);
    EXPECT_TRUE(trace.aborted);
    EXPECT_FALSE(trace.finished);
    // The race ended with the cancel, not with the step's minute-long wait.
    EXPECT_LT(Clock::now() - begin, 30s);
}

TEST(RaceCancel, CancelAfterFinishChangesNothing) {
    CancellationToken token;
    StepTrace trace;
    auto result = block_on(race_cancel(token, timed_step(trace, 1ms, 7)));
    token.cancel();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 7);
    // The same token now stops the next race before its step starts.
    StepTrace next;
    EXPECT_FALSE(block_on(race_cancel(token, timed_step(next, 1ms, 8))).has_value());
    EXPECT_FALSE(next.started);
}

TEST(RaceCancel, TokenWinsATieWithAStepThatFinishesAsItFires) {
    CancellationToken token;
    auto step = [](CancellationToken t) -> Task<int> {
        // The token fires inside the step, which then finishes without another await, so both
        // sides are ready together. The 5 is thrown away, as a fired token outranks a finished
        // step.
        t.cancel();
        co_return 5;
    };
    EXPECT_FALSE(block_on(race_cancel(token, step(token))).has_value());
}

TEST(RaceCancel, AlreadyCancelledTokenNeverStartsTheStep) {
    CancellationToken token;
    token.cancel();
    StepTrace trace;
    EXPECT_FALSE(block_on(race_cancel(token, timed_step(trace, 1ms, 1))).has_value());
    EXPECT_FALSE(trace.started);
}

TEST(RaceCancel, StepErrorReachesTheCallerUnlessTheTokenWon) {
    auto failing = [](CancellationToken t, bool cancel_first) -> Task<int> {
        // If the token has fired before the throw, the exception is dropped and the result is
        // empty; otherwise it comes out of block_on.
        if (cancel_first) t.cancel();
        throw std::runtime_error("step failed");
        // Never reached, but it makes the lambda a coroutine. As a plain function it would throw
        // while the arguments of race_cancel are being built, before any race.
        co_return 0;
    };
    CancellationToken quiet;
    EXPECT_THROW(block_on(race_cancel(quiet, failing(quiet, false))), std::runtime_error);
    CancellationToken fired;
    EXPECT_FALSE(block_on(race_cancel(fired, failing(fired, true))).has_value());
}

TEST(RaceCancel, StepWithoutValueAndStepWithoutDefaultConstructor) {
    struct Reply {
        // Leaves Reply without a default constructor, so a race cannot create an empty value first
        // and fill it in later.
        explicit Reply(std::string t) : text(std::move(t)) {}
        std::string text;
    };
    auto reply = []() -> Task<Reply> { co_return Reply("done"); };
    auto nothing = []() -> Task<void> { co_return; };
    CancellationToken token;
    auto r = block_on(race_cancel(token, reply()));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "done");
    // A void step has nothing to return, but the result still tells a finished step from a
    // cancelled one.
    EXPECT_TRUE(block_on(race_cancel(token, nothing())).has_value());
    token.cancel();
    EXPECT_FALSE(block_on(race_cancel(token, nothing())).has_value());
}

TEST(RaceCancel, CancellableBlockingWorkStopsWhenTheTokenFires) {
    CancellationToken token;
    std::atomic<bool> saw_cancel{false};
    auto step = [&]() -> Task<int> {
        auto work = [&](const CancellationToken& stop) {
            // Work that checks its stop flag, like a transfer's progress callback.
            const auto give_up = Clock::now() + 30s;
            // The time limit ends the loop if the cancel never arrives; saw_cancel is then false
            // and the test fails instead of hanging.
            while (!stop.is_cancelled() && Clock::now() < give_up) {
                std::this_thread::sleep_for(1ms);
            }
            saw_cancel = stop.is_cancelled();
            return 1;
        };
        // The work looks only at the stop token it is given, not at the outer one, so the cancel
        // has to be carried from the race into the blocking work.
        co_return co_await blocking_cancellable(work);
    };
    auto canceller = cancel_later(token, 30ms);
    EXPECT_FALSE(block_on(race_cancel(token, step())).has_value());
    // Read right after the race, which therefore has to wait for the work to come back and not
    // leave it running.
    EXPECT_TRUE(saw_cancel);
}

TEST(RaceCancel, ManyRacesWithCancelsFromOtherThreads) {
    // Cancels land on foreign threads at every point of the races; each race
    // must end exactly once, with its step either done or unwound.
    constexpr int kRaces = 200;
    std::atomic<int> ended{0};
    std::vector<CancellationToken> tokens(kRaces);
    std::vector<std::future<void>> done;
    for (int i = 0; i < kRaces; ++i) {
        // Everything comes in as parameters, which live in the coroutine frame. The lambda object
        // is gone after each turn of the loop, so captures would dangle while the race still runs.
        auto race = [](CancellationToken t, int i, std::atomic<int>& ended) -> Task<void> {
            StepTrace trace;
            auto r =
                co_await race_cancel(t, timed_step(trace, std::chrono::milliseconds(i % 7), i));
            if (r) {
                EXPECT_EQ(*r, i);
            }
            ended.fetch_add(1);
        };
        done.push_back(asio::co_spawn(io(), race(tokens[i], i, ended), asio::use_future));
    }
    std::jthread canceller([&] {
        // Only even races are cancelled, and either outcome is accepted for them.
        for (int i = 0; i < kRaces; i += 2) tokens[i].cancel();
    });
    // A race that never ended would hang here.
    for (auto& f : done) f.get();
    EXPECT_EQ(ended.load(), kRaces);
}

TEST(SleepUnlessCancelled, FullWaitGivesFalse) {
    CancellationToken token;
    const auto begin = Clock::now();
    EXPECT_FALSE(block_on(sleep_unless_cancelled(20ms, token)));
    // A timer may fire late but not early, so only the lower bound is checked.
    EXPECT_GE(Clock::now() - begin, 20ms);
}

TEST(SleepUnlessCancelled, CancelHalfWayGivesTrueAndReturnsEarly) {
    CancellationToken token;
    auto canceller = cancel_later(token, 50ms);
    const auto begin = Clock::now();
    EXPECT_TRUE(block_on(sleep_unless_cancelled(60s, token)));
    EXPECT_LT(Clock::now() - begin, 30s);
}

TEST(SleepUnlessCancelled, AlreadyCancelledGivesTrueAtOnce) {
    CancellationToken token;
    token.cancel();
    const auto begin = Clock::now();
    EXPECT_TRUE(block_on(sleep_unless_cancelled(60s, token)));
    EXPECT_LT(Clock::now() - begin, 30s);
}

TEST(WaitCancelled, CompletesAtOnceOrWhenCancelled) {
    CancellationToken fired;
    fired.cancel();
    // There is no result to look at: returning at all is the check, as a missed token would block
    // for good.
    block_on(wait_cancelled(fired));

    CancellationToken later;
    auto canceller = cancel_later(later, 20ms);
    block_on(wait_cancelled(later));
    EXPECT_TRUE(later.is_cancelled());
}

TEST(WithTimeout, DeadlineCutsALongStepButNotAShortOne) {
    StepTrace slow;
    EXPECT_FALSE(block_on(with_timeout(30ms, timed_step(slow, 60s, 1))).has_value());
    // The deadline takes the place of a token here; the flag shows that the step was unwound at
    // its sleep and not left running.
    EXPECT_TRUE(slow.aborted);
    StepTrace quick;
    auto r = block_on(with_timeout(30s, timed_step(quick, 1ms, 2)));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 2);
}

}  // namespace
}  // namespace orvel::runtime
