#pragma once
// Asynchronous locks for state shared by coroutines: waiting for one suspends
// the coroutine, never an io thread. Both are fair: waiters are served in the
// order they asked, and a new request never overtakes a queued one, so no
// reader or writer is starved. A lock must outlive its guards and waiters.
#include <boost/asio.hpp>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace orvel::runtime {

namespace detail {

enum class LockMode { Shared, Exclusive };

class LockCore;

// Holds one grant of a lock and gives it back when destroyed.
template <LockMode M>
class LockHold {
public:
    LockHold() = default;
    explicit LockHold(LockCore* core) : core_(core) {}
    LockHold(LockHold&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
    LockHold& operator=(LockHold&& other) noexcept {
        if (this != &other) {
            unlock();
            core_ = std::exchange(other.core_, nullptr);
        }
        return *this;
    }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    ~LockHold() { unlock(); }

    bool owns_lock() const { return core_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    // Gives the lock back before the guard goes out of scope.
    void unlock();

private:
    LockCore* core_ = nullptr;
};

struct LockWaiter {
    explicit LockWaiter(LockMode m) : mode(m) {}
    virtual ~LockWaiter() = default;
    // Called outside the core's mutex, once, with the grant already taken.
    virtual void grant(LockCore* core) = 0;
    virtual void abort() = 0;
    const LockMode mode;
};

// The fair queue behind both locks: any number of shared holders or one
// exclusive holder.
class LockCore {
public:
    LockCore() = default;
    LockCore(const LockCore&) = delete;
    LockCore& operator=(const LockCore&) = delete;

    bool try_acquire(LockMode mode);
    // Takes the lock for the waiter at once when that is fair, or queues it.
    void enqueue(const std::shared_ptr<LockWaiter>& waiter);
    // Drops a queued waiter (its await was cancelled); no-op once granted.
    void cancel(const std::shared_ptr<LockWaiter>& waiter);
    void release(LockMode mode);

private:
    bool compatible(LockMode mode) const;
    void take(LockMode mode);
    std::vector<std::shared_ptr<LockWaiter>> take_grantable();
    void grant_all(std::vector<std::shared_ptr<LockWaiter>> granted);

    std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::list<std::shared_ptr<LockWaiter>> queue_;
};

template <LockMode M>
void LockHold<M>::unlock() {
    if (auto* core = std::exchange(core_, nullptr)) core->release(M);
}

template <class Handler, LockMode M>
class LockWaiterImpl : public LockWaiter {
public:
    explicit LockWaiterImpl(Handler handler) : LockWaiter(M), handler_(std::move(handler)) {}

    void grant(LockCore* core) override {
        // The hold travels with the completion: should it never run (the io
        // context stopped), the lock is given back anyway.
        complete_on_handler_executor(std::move(handler_), boost::system::error_code{},
                                     LockHold<M>(core));
    }
    void abort() override {
        complete_on_handler_executor(std::move(handler_),
                                     boost::system::error_code(asio::error::operation_aborted),
                                     LockHold<M>());
    }

    Handler& handler() { return handler_; }

private:
    Handler handler_;
};

template <LockMode M, class CompletionToken>
auto async_acquire(LockCore& core, CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(boost::system::error_code, LockHold<M>)>(
        [](auto handler, LockCore* c) {
            using H = decltype(handler);
            auto waiter = std::make_shared<LockWaiterImpl<H, M>>(std::move(handler));
            auto slot = asio::get_associated_cancellation_slot(waiter->handler());
            if (slot.is_connected()) {
                std::weak_ptr<LockWaiter> weak = waiter;
                slot.assign([c, weak](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none) return;
                    if (auto w = weak.lock()) c->cancel(w);
                });
            }
            c->enqueue(waiter);
        },
        token, &core);
}

}  // namespace detail

// An asynchronous mutex. `co_await m.lock()` gives a guard that unlocks when
// destroyed; a cancelled wait leaves the queue and throws operation_aborted.
class AsyncMutex {
public:
    using Guard = detail::LockHold<detail::LockMode::Exclusive>;

    template <class CompletionToken = const asio::use_awaitable_t<>&>
    auto lock(CompletionToken&& token = asio::use_awaitable) {
        return detail::async_acquire<detail::LockMode::Exclusive>(
            core_, std::forward<CompletionToken>(token));
    }
    // A guard when the mutex is free and nobody waits for it.
    std::optional<Guard> try_lock();

private:
    detail::LockCore core_;
};

// An asynchronous read-write lock: many readers or one writer. A queued writer
// holds back later readers, and readers queued behind a writer go in together
// once it is done.
class AsyncRwLock {
public:
    using ReadGuard = detail::LockHold<detail::LockMode::Shared>;
    using WriteGuard = detail::LockHold<detail::LockMode::Exclusive>;

    template <class CompletionToken = const asio::use_awaitable_t<>&>
    auto read(CompletionToken&& token = asio::use_awaitable) {
        return detail::async_acquire<detail::LockMode::Shared>(
            core_, std::forward<CompletionToken>(token));
    }
    template <class CompletionToken = const asio::use_awaitable_t<>&>
    auto write(CompletionToken&& token = asio::use_awaitable) {
        return detail::async_acquire<detail::LockMode::Exclusive>(
            core_, std::forward<CompletionToken>(token));
    }
    std::optional<ReadGuard> try_read();
    std::optional<WriteGuard> try_write();

private:
    detail::LockCore core_;
};

// A guard that also gives access to the value its lock protects.
template <class Value, class Hold>
class ValueGuard {
public:
    ValueGuard(Hold hold, Value* value) : hold_(std::move(hold)), value_(value) {}
    Value& operator*() const { return *value_; }
    Value* operator->() const { return value_; }
    Value& get() const { return *value_; }

private:
    Hold hold_;
    Value* value_;
};

// A value reachable only through an AsyncMutex guard.
template <class T>
class Mutex {
public:
    using Guard = ValueGuard<T, AsyncMutex::Guard>;

    template <class... Args>
    explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Task<Guard> lock() {
        auto hold = co_await mutex_.lock();
        co_return Guard(std::move(hold), &value_);
    }
    std::optional<Guard> try_lock() {
        auto hold = mutex_.try_lock();
        if (!hold) return std::nullopt;
        return Guard(std::move(*hold), &value_);
    }

private:
    AsyncMutex mutex_;
    T value_;
};

// A value reachable only through AsyncRwLock guards; readers get const access.
template <class T>
class RwLock {
public:
    using ReadGuard = ValueGuard<const T, AsyncRwLock::ReadGuard>;
    using WriteGuard = ValueGuard<T, AsyncRwLock::WriteGuard>;

    template <class... Args>
    explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Task<ReadGuard> read() {
        auto hold = co_await lock_.read();
        co_return ReadGuard(std::move(hold), &value_);
    }
    Task<WriteGuard> write() {
        auto hold = co_await lock_.write();
        co_return WriteGuard(std::move(hold), &value_);
    }
    std::optional<ReadGuard> try_read() {
        auto hold = lock_.try_read();
        if (!hold) return std::nullopt;
        return ReadGuard(std::move(*hold), &value_);
    }
    std::optional<WriteGuard> try_write() {
        auto hold = lock_.try_write();
        if (!hold) return std::nullopt;
        return WriteGuard(std::move(*hold), &value_);
    }

private:
    AsyncRwLock lock_;
    T value_;
};

}  // namespace orvel::runtime
