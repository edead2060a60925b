/*
 * Exercises the async mutex and read-write lock through both ways in: try calls, which answer at
 * once, and queued waits that complete through the io executor. Coroutines create real contention
 * in the first case. Where queue order matters, waits are registered one by one from the test
 * thread, and a log records each grant by name. A recorded guard keeps its lock until the test
 * drops that name, so the queue moves forward one step at a time. Polling bridges the gap between
 * a release and the grant that follows it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/async_lock.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"

namespace orvel::runtime {
namespace {

using namespace std::chrono_literals;
using support::eventually;

TEST(AsyncMutex, ContendedCounterStaysExact) {
    // Each holder reads, yields to the io threads, then writes: without mutual
    // exclusion increments would get lost.
    constexpr int kWorkers = 40;
    constexpr int kRounds = 100;
    AsyncMutex mutex;
    int counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    auto worker = [&]() -> Task<void> {
        for (int i = 0; i < kRounds; ++i) {
            auto guard = co_await mutex.lock();
            int now = inside.fetch_add(1) + 1;
            int seen = most_inside.load();
            // A failed exchange reloads seen, so the loop ends when now is stored or when another
            // thread has stored at least as much. With a maximum of 1, an overlapping holder with
            // now = 2 would raise it to 2.
            while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
            }
            int value = counter;
            // Gives up the thread between read and write with the guard still held. Two
            // overlapping holders could both read 10 and both write 11, and the total would miss
            // 40 * 100 = 4000.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            counter = value + 1;
            // Lowered before the guard goes at the end of the loop body; after the release the
            // next holder could already be counted, and 2 would show up without any overlap.
            inside.fetch_sub(1);
        }
    };
    std::vector<std::future<void>> done;
    for (int i = 0; i < kWorkers; ++i) {
        done.push_back(asio::co_spawn(io(), worker(), asio::use_future));
    }
    // The workers refer to locals of this test, so each must have ended before those are
    // destroyed; get also rethrows what a worker threw.
    for (auto& f : done) f.get();
    EXPECT_EQ(counter, kWorkers * kRounds);
    EXPECT_EQ(most_inside.load(), 1);
}

TEST(AsyncMutex, TryLockOnlyWhenFree) {
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(mutex.try_lock().has_value());
    first->unlock();
    auto again = mutex.try_lock();
    EXPECT_TRUE(again.has_value());
}

// Waiters registered with plain callbacks, so the order they queue in is the
// order of the calls; the guards they get are kept until the test drops them.
class GrantLog {
public:
    // Binds the callback to the io executor; callback alone leaves that choice to the caller,
    // which the case with a strand needs.
    template <class Guard>
    auto recorder(std::string name) {
        return asio::bind_executor(io(), callback<Guard>(std::move(name)));
    }
    template <class Guard>
    auto callback(std::string name) {
        return [this, name](boost::system::error_code ec, Guard g) {
            std::lock_guard lock(mutex_);
            // A wait that ends with an error is logged as the name plus "!" and stores no guard.
            order_.push_back(ec ? name + "!" : name);
            if (!ec) holds_.emplace(name, std::make_shared<Guard>(std::move(g)));
        };
    }
    std::vector<std::string> order() const {
        std::lock_guard lock(mutex_);
        return order_;
    }
    std::size_t count() const { return order().size(); }
    void drop(const std::string& name) {
        std::lock_guard lock(mutex_);
        // The guard is destroyed with mutex_ held, and the next waiter's callback takes the same
        // mutex, so that callback must not run inside this call. Handlers bound to the io executor
        // or a strand on it run on an io thread instead.
        holds_.erase(name);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> order_;
    // shared_ptr<void> remembers how to destroy the real type, so mutex, read and write guards fit
    // in one map and erasing an entry still releases the right lock.
    std::map<std::string, std::shared_ptr<void>> holds_;
};

TEST(AsyncMutex, WaitersAreServedInTheOrderTheyAsked) {
    AsyncMutex mutex;
    GrantLog log;
    // Held before the waits are registered, so all four have to queue.
    auto held = mutex.try_lock();
    for (const char* name : {"a", "b", "c", "d"}) {
        mutex.lock(log.recorder<AsyncMutex::Guard>(name));
    }
    held.reset();
    for (const char* name : {"a", "b", "c", "d"}) {
        ASSERT_TRUE(
            eventually([&] { return log.order().size() > 0 && log.order().back() == name; }));
        // Nobody can slip in while a queued waiter holds the lock.
        EXPECT_FALSE(mutex.try_lock().has_value());
        log.drop(name);
    }
    EXPECT_EQ(log.order(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(eventually([&] { return mutex.try_lock().has_value(); }));
}

TEST(AsyncMutex, CancelledWaitLeavesTheQueue) {
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    CancellationToken token;
    std::atomic<bool> got_lock{false};
    auto waiter = [&]() -> Task<void> {
        auto guard = co_await mutex.lock();
        got_lock = true;
    };
    auto race = asio::co_spawn(io(), race_cancel(token, waiter()), asio::use_future);
    // Gives the waiter time to queue. The lock stays held all along, so a slow start changes no
    // result.
    std::this_thread::sleep_for(20ms);
    token.cancel();
    EXPECT_FALSE(race.get().has_value());
    // Released only after the race has ended: a cancelled waiter still in the queue would be
    // handed the lock now, and the last try_lock would fail.
    held.reset();
    EXPECT_FALSE(got_lock);
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, ValueIsReachedThroughTheGuard) {
    Mutex<std::vector<int>> numbers(std::vector<int>{1});
    block_on([&]() -> Task<void> {
        auto guard = co_await numbers.lock();
        guard->push_back(2);
    }());
    auto guard = numbers.try_lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(**guard, (std::vector<int>{1, 2}));
    EXPECT_FALSE(numbers.try_lock().has_value());
}

TEST(AsyncRwLock, ReadersShareWritersExclude) {
    AsyncRwLock lock;
    auto r1 = lock.try_read();
    auto r2 = lock.try_read();
    ASSERT_TRUE(r1 && r2);
    EXPECT_FALSE(lock.try_write().has_value());
    r1.reset();
    r2.reset();
    auto w = lock.try_write();
    ASSERT_TRUE(w.has_value());
    EXPECT_FALSE(lock.try_read().has_value());
    EXPECT_FALSE(lock.try_write().has_value());
}

TEST(AsyncRwLock, QueuedWriterHoldsBackLaterReadersWhoThenGoInTogether) {
    AsyncRwLock lock;
    GrantLog log;
    auto reading = lock.try_read();
    // The queue becomes w1, r1, r2, w2, r3 behind one active reader. Each release opens the next
    // group, so the count goes from 1 (w1) to 3 (r1 with r2), 4 (w2) and 5 (r3).
    lock.write(log.recorder<AsyncRwLock::WriteGuard>("w1"));
    // A writer waits: a new reader must queue behind it, not join the reader.
    EXPECT_FALSE(lock.try_read().has_value());
    lock.read(log.recorder<AsyncRwLock::ReadGuard>("r1"));
    lock.read(log.recorder<AsyncRwLock::ReadGuard>("r2"));
    lock.write(log.recorder<AsyncRwLock::WriteGuard>("w2"));
    lock.read(log.recorder<AsyncRwLock::ReadGuard>("r3"));

    reading.reset();
    ASSERT_TRUE(eventually([&] { return log.count() == 1; }));
    log.drop("w1");
    ASSERT_TRUE(eventually([&] { return log.count() == 3; }));
    // Leaves time for a writer granted too early to show up as a fourth entry.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(log.count(), 3u);  // w2 waits for both readers
    log.drop("r1");
    log.drop("r2");
    ASSERT_TRUE(eventually([&] { return log.count() == 4; }));
    log.drop("w2");
    ASSERT_TRUE(eventually([&] { return log.count() == 5; }));
    log.drop("r3");
    auto order = log.order();
    EXPECT_EQ(order[0], "w1");
    // The two readers are granted together and their callbacks may run on different threads, so
    // their order is left open.
    EXPECT_EQ(std::set<std::string>(order.begin() + 1, order.begin() + 3),
              (std::set<std::string>{"r1", "r2"}));
    EXPECT_EQ(order[3], "w2");
    EXPECT_EQ(order[4], "r3");
}

TEST(AsyncRwLock, CancelledWriterLetsTheReadersBehindItIn) {
    AsyncRwLock lock;
    GrantLog log;
    auto reading = lock.try_read();
    // The cancel is emitted on the strand the writer completes on, as Asio
    // wants for a cancellation slot.
    auto strand = asio::make_strand(io());
    asio::cancellation_signal cancel_writer;
    lock.write(asio::bind_cancellation_slot(
        cancel_writer.slot(),
        asio::bind_executor(strand, log.callback<AsyncRwLock::WriteGuard>("w"))));
    // Only a reader holds the lock, yet this one waits because of the writer ahead of it.
    // Cancelling that writer has to wake it, as no guard is released at that moment.
    lock.read(log.recorder<AsyncRwLock::ReadGuard>("r"));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(log.count(), 0u);
    asio::post(strand, [&] { cancel_writer.emit(asio::cancellation_type::terminal); });
    ASSERT_TRUE(eventually([&] { return log.count() == 2; }));
    auto order = log.order();
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
              (std::set<std::string>{"w!", "r"}));
    log.drop("r");
    // Both read guards must be gone before a writer fits in; success then also shows that the
    // cancelled writer left nothing behind.
    reading.reset();
    EXPECT_TRUE(eventually([&] { return lock.try_write().has_value(); }));
}

TEST(AsyncRwLock, ValueGuards) {
    RwLock<std::string> text("a");
    block_on([&]() -> Task<void> {
        {
            // The inner scope releases the write guard before the reads; otherwise the first read
            // would wait for a guard its own coroutine holds.
            auto w = co_await text.write();
            *w += "b";
        }
        auto r1 = co_await text.read();
        // Asked for while r1 is alive, so it completes only if readers share the lock.
        auto r2 = co_await text.read();
        EXPECT_EQ(*r1, "ab");
        EXPECT_EQ(r2->size(), 2u);
    }());
}

}  // namespace
}  // namespace orvel::runtime
