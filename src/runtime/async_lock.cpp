/*
 * Keeps the state and the waiting queue behind the mutex and the read-write lock. Release and
 * cancel both change the state under `mutex_`, collect the waiters that may now go in, and notify
 * them after the mutex is dropped. A grant is recorded before its waiter hears of it, so no
 * newcomer can slip in between.
 */
#include "runtime/async_lock.hpp"

#include <algorithm>

namespace orvel::runtime {
namespace detail {

// Reads the state without locking; the caller must hold `mutex_`, as for take and take_grantable.
bool LockCore::compatible(LockMode mode) const {
    if (mode == LockMode::Shared) return !writer_;
    return !writer_ && readers_ == 0;
}

void LockCore::take(LockMode mode) {
    if (mode == LockMode::Shared) {
        ++readers_;
    } else {
        writer_ = true;
    }
}

bool LockCore::try_acquire(LockMode mode) {
    std::lock_guard lock(mutex_);
    // Never overtake a queued waiter: that is what keeps writers from starving.
    if (!queue_.empty() || !compatible(mode)) return false;
    take(mode);
    return true;
}

void LockCore::enqueue(const std::shared_ptr<LockWaiter>& waiter) {
    {
        std::lock_guard lock(mutex_);
        // A non-empty queue is enough to wait, even for a reader that could share the lock right
        // now.
        if (!queue_.empty() || !compatible(waiter->mode)) {
            queue_.push_back(waiter);
            return;
        }
        take(waiter->mode);
    }
    // Called with the mutex dropped, because a completion that gives its hold back re-enters
    // release, which locks the same non-recursive mutex.
    waiter->grant(this);
}

std::vector<std::shared_ptr<LockWaiter>> LockCore::take_grantable() {
    // Serve the queue from the front: one writer alone, or every reader up to
    // the next writer.
    std::vector<std::shared_ptr<LockWaiter>> granted;
    // With the lock free and reader, reader, writer, reader queued, the first two go in and
    // `readers_` becomes 2; the writer then stops the loop and the last reader waits behind it.
    while (!queue_.empty() && compatible(queue_.front()->mode)) {
        take(queue_.front()->mode);
        granted.push_back(std::move(queue_.front()));
        queue_.pop_front();
        if (granted.back()->mode == LockMode::Exclusive) break;
    }
    return granted;
}

void LockCore::grant_all(std::vector<std::shared_ptr<LockWaiter>> granted) {
    for (auto& w : granted) w->grant(this);
}

void LockCore::cancel(const std::shared_ptr<LockWaiter>& waiter) {
    std::vector<std::shared_ptr<LockWaiter>> granted;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(queue_.begin(), queue_.end(), waiter);
        // A waiter no longer queued has already been granted or aborted; returning here keeps its
        // handler from being completed twice.
        if (it == queue_.end()) return;
        queue_.erase(it);
        // A cancelled writer at the front may have held back readers that can
        // now join the current ones.
        granted = take_grantable();
    }
    waiter->abort();
    grant_all(std::move(granted));
}

void LockCore::release(LockMode mode) {
    std::vector<std::shared_ptr<LockWaiter>> granted;
    {
        std::lock_guard lock(mutex_);
        if (mode == LockMode::Shared) {
            // The count is unsigned, so going below zero would wrap and shut writers out.
            if (readers_ > 0) --readers_;
        } else {
            writer_ = false;
        }
        // With two readers inside and a writer queued, the first release grants nothing; the
        // second brings the count to 0 and lets the writer in.
        granted = take_grantable();
    }
    grant_all(std::move(granted));
}

}  // namespace detail

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    if (!core_.try_acquire(detail::LockMode::Exclusive)) return std::nullopt;
    // The guard is built only after the lock is taken, since its destructor releases whatever it
    // holds.
    return Guard(&core_);
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
    if (!core_.try_acquire(detail::LockMode::Shared)) return std::nullopt;
    return ReadGuard(&core_);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
    if (!core_.try_acquire(detail::LockMode::Exclusive)) return std::nullopt;
    return WriteGuard(&core_);
}

}  // namespace orvel::runtime
