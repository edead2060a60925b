#pragma once
// One sd-bus connection shared by several threads. sd-bus is not
// thread-safe, so every use of the connection goes through with_bus(), which
// holds its mutex; a loop thread dispatches incoming messages and flushes
// what other threads queued. Code that also takes the panel object's lock
// takes that lock first and the connection's second, never the reverse.
#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/error.hpp"

namespace orvel::panel_bus {

// "org.freedesktop.DBus.Error.X: message" style text of a failed call.
std::string bus_error_text(int r, const sd_bus_error* e = nullptr);

class Connection {
public:
    // A new connection to the user's session bus.
    static Result<std::shared_ptr<Connection>> open_user();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    template <class F>
    auto with_bus(F&& f) {
        struct Wake {
            Connection& c;
            ~Wake() { c.wake(); }
        } wake{*this};
        std::lock_guard lock(mutex_);
        return f(bus_);
    }

    // Starts the dispatch loop; `after_dispatch` runs on the loop thread,
    // outside the connection's mutex, after every dispatch step. `on_close`
    // runs once when the connection is gone.
    Result<void> start_loop(std::function<void()> after_dispatch, std::function<void()> on_close);

    std::string unique_name();

private:
    Connection() = default;
    void wake();
    void loop();

    sd_bus* bus_ = nullptr;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::function<void()> after_dispatch_;
    std::function<void()> on_close_;
};

// Holds one reference of an sd-bus message; unref under the connection's mutex.
struct MessageRef {
    sd_bus_message* m = nullptr;
};

}  // namespace orvel::panel_bus
