#pragma once
// An unbounded first-in-first-out queue between plain threads. The sending
// side closes it when its last handle goes; the receiving side closes it
// when it stops reading, so later pushes are dropped.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace orvel::panel_bus {

template <class T>
class Queue {
public:
    // False when the queue is closed; the value is dropped.
    bool push(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // The next value; none once the queue is closed and drained.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        return take(lock);
    }

    std::optional<T> try_pop() {
        std::unique_lock lock(mutex_);
        return take(lock);
    }

    enum class Wait { value, timeout, closed };
    // Waits for a value until `deadline`.
    template <class Clock, class Duration>
    Wait pop_until(std::chrono::time_point<Clock, Duration> deadline, T& out) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_; }))
            return Wait::timeout;
        if (items_.empty()) return Wait::closed;
        out = std::move(items_.front());
        items_.pop_front();
        return Wait::value;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    // Closes and forgets what is queued (the reader is gone).
    void close_and_clear() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            items_.clear();
        }
        ready_.notify_all();
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (items_.empty()) return std::nullopt;
        std::optional<T> v(std::move(items_.front()));
        items_.pop_front();
        return v;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace orvel::panel_bus
