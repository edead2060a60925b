#pragma once
// The worker's session-bus connection, driven by the worker's own poll loop:
// a call is sent and its reply awaited while the connection keeps reading, so
// signals that arrive meanwhile wait in their subscriptions' queues. Every
// wait also watches the stop flag, so the application can end the worker at
// any step.
#include <systemd/sd-bus.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace orvel::panel_cosmic::bus {

struct MessageUnref {
    void operator()(sd_bus_message* m) const;
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
    void operator()(sd_bus_slot* s) const;
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// "org.freedesktop.DBus.Error.X: message" for an error reply, the errno's
// text for a transport failure.
std::string error_text(int r, const sd_bus_error* e = nullptr);

// Set once, from any thread; readable as an eventfd.
class StopFlag {
public:
    StopFlag();
    ~StopFlag();
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;
    void request();
    bool requested() const;
    int fd() const { return fd_; }
    // Sleeps for `ms`; false when stopped before the end.
    bool sleep_ms(int ms) const;

private:
    int fd_;
};

class BusConnection {
public:
    static Result<std::unique_ptr<BusConnection>> open_session(std::shared_ptr<StopFlag> stop);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    sd_bus* raw() const { return bus_; }
    bool is_open() const;
    bool stopped() const { return stop_->requested(); }

    // Dispatches what has arrived (replies, signals into their queues).
    void process();
    // Waits until the bus, one of `fds` or the stop flag is readable, or a
    // pending call's time-out falls due.
    void wait(std::initializer_list<int> fds);

    // Sends `call` and waits for its reply; an error reply is an error. The
    // library's default time-out applies.
    Result<MessagePtr> call(MessagePtr call);

private:
    BusConnection() = default;
    sd_bus* bus_ = nullptr;
    std::shared_ptr<StopFlag> stop_;
};

// The queue of one signal match; dropping it removes the match from the bus.
class Subscription {
public:
    // Matches the signal on sender, path, interface and member.
    static Result<std::unique_ptr<Subscription>> add(BusConnection& conn, const char* sender,
                                                     const char* path, const char* interface,
                                                     const char* member);
    enum class Status { Item, Empty, Ended };
    // The next signal, or Ended once the connection has closed and the
    // queue is empty.
    Status next(MessagePtr& out);

private:
    static int on_signal(sd_bus_message* m, void* self, sd_bus_error*);
    BusConnection* conn_ = nullptr;
    SlotPtr slot_;
    std::deque<MessagePtr> queue_;
};

// A method call on `destination`, with NO_AUTO_START unless `auto_start`.
Result<MessagePtr> new_call(BusConnection& conn, const char* destination, const char* path,
                            const char* interface, const char* member, bool auto_start);

}  // namespace orvel::panel_cosmic::bus
