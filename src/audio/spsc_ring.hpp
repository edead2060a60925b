#pragma once
// A fixed ring of values between exactly one writer thread and one reader
// (the reader may be several threads taking turns under a lock of their
// own). Both ends are wait-free: the writer never takes a lock, never
// allocates and never waits, so the audio capture thread can use it. All of
// its memory is allocated and written once when the ring is made, so the
// writer never meets a page fault on a page nobody touched yet.
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace orvel::audio {

template <typename T>
class SpscRing {
public:
    // Holds at least `min_capacity` values (rounded up to a power of two).
    explicit SpscRing(std::size_t min_capacity)
        : capacity_(std::bit_ceil(min_capacity < 2 ? std::size_t{2} : min_capacity)),
          mask_(capacity_ - 1),
          data_(new T[capacity_]()) {
        // Write one value per page so that every page is really there now.
        volatile T* p = data_.get();
        const std::size_t step = 4096 / sizeof(T) > 0 ? 4096 / sizeof(T) : 1;
        for (std::size_t i = 0; i < capacity_; i += step) p[i] = T{};
    }

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const { return capacity_; }

    // Writer: room for up to `n` values, as one or two stretches of the ring
    // (the second where it wraps). Fill them, then commit what was written.
    struct Stretches {
        std::span<T> first;
        std::span<T> second;
        std::size_t size() const { return first.size() + second.size(); }
    };
    Stretches reserve(std::size_t n) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t room = capacity_ - (head - tail);
        n = n < room ? n : room;
        const std::size_t at = head & mask_;
        const std::size_t to_end = capacity_ - at;
        if (n <= to_end) return {{data_.get() + at, n}, {}};
        return {{data_.get() + at, to_end}, {data_.get(), n - to_end}};
    }
    void commit(std::size_t n) {
        head_.store(head_.load(std::memory_order_relaxed) + n, std::memory_order_release);
    }

    // Reader: hands every waiting value to `sink` (one or two calls, each
    // with a span) and frees their room; returns how many there were.
    template <typename Sink>
    std::size_t consume(Sink&& sink) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t n = head - tail;
        if (n == 0) return 0;
        const std::size_t at = tail & mask_;
        const std::size_t to_end = capacity_ - at;
        if (n <= to_end) {
            sink(std::span<const T>(data_.get() + at, n));
        } else {
            sink(std::span<const T>(data_.get() + at, to_end));
            sink(std::span<const T>(data_.get(), n - to_end));
        }
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }
    // Reader: throws away every waiting value.
    std::size_t discard() {
        return consume([](std::span<const T>) {});
    }
    std::size_t waiting() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }

private:
    const std::size_t capacity_;
    const std::size_t mask_;
    std::unique_ptr<T[]> data_;
    // Free-running counts of values written and read; apart, so the two
    // threads do not share a cache line.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace orvel::audio
