#pragma once
// A value behind a short blocking lock: read or replace, never across an await.
#include <mutex>
#include <utility>

namespace orvel {

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Gives the old value and leaves `replacement` in its place.
    T exchange(T replacement) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(replacement));
    }
    // Runs `fn` on the value under the lock (keep it short).
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace orvel
