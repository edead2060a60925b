#pragma once
// The two queues between the model and the bus worker. A receiver has an
// eventfd that is readable while items wait or the last sender has gone, so
// either side's poll loop can wait on it.
//
// Requests: every send goes through a fresh copy of the sender, and each copy
// owns one slot beyond the capacity, so try_send never fails for lack of room
// (the requests a user can click are few); it fails only once the receiver is
// gone. Events: send() waits while the queue holds capacity + 1 items.
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel::panel_cosmic::bus {

inline constexpr const char* kReceiverGone = "send failed because receiver is gone";

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap)
        : capacity(cap), fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ChannelState() {
        if (fd >= 0) ::close(fd);
    }
    void signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    void drain() {
        std::uint64_t v = 0;
        [[maybe_unused]] auto n = ::read(fd, &v, sizeof v);
    }

    std::mutex mutex;
    std::condition_variable room;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool stopping = false;  // wakes a send() that waits for room
    int fd;
};

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) { attach(); }
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues without waiting; false when the receiver is gone.
    bool try_send(T item) const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->items.push_back(std::move(item));
        state_->signal();
        return true;
    }
    // Waits for room; false when the receiver is gone (or the channel stops).
    bool send(T item) const {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        state_->room.wait(lock, [&] {
            return !state_->receiver_alive || state_->stopping ||
                   state_->items.size() < state_->capacity + 1;
        });
        if (!state_->receiver_alive || state_->stopping) return false;
        state_->items.push_back(std::move(item));
        state_->signal();
        return true;
    }
    bool valid() const { return state_ != nullptr; }
    bool same_channel(const Sender& o) const { return state_ == o.state_; }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->signal();  // the receiver sees the close
        state_.reset();
    }
    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    enum class Status { Item, Empty, Closed };

    Receiver() = default;
    explicit Receiver(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        state_ = std::move(o.state_);
        return *this;
    }
    ~Receiver() { close(); }

    int fd() const { return state_ ? state_->fd : -1; }

    // Takes the first item; Closed once it is empty and every sender has gone.
    Status try_recv(std::optional<T>& out) {
        std::lock_guard lock(state_->mutex);
        state_->drain();
        if (state_->items.empty()) {
            if (state_->senders == 0) {
                state_->signal();
                return Status::Closed;
            }
            return Status::Empty;
        }
        out.emplace(std::move(state_->items.front()));
        state_->items.pop_front();
        if (!state_->items.empty() || state_->senders == 0) state_->signal();
        state_->room.notify_all();
        return Status::Item;
    }
    // Wakes a sender that waits for room; it gives up.
    void stop_senders() {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->room.notify_all();
    }

private:
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->items.clear();
        state_->room.notify_all();
    }
    std::shared_ptr<ChannelState<T>> state_;
};

// A new queue: its receiver, and one sender (copy it for more).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    auto state = std::make_shared<ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvel::panel_cosmic::bus
