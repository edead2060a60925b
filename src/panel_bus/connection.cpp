/*
 * Opens the user's session bus and drives it from one detached thread that alternates between
 * dispatching and sleeping in poll. Other threads use the bus under the same mutex and then write
 * to an eventfd, which wakes the loop to deal with what they queued. When dispatching or polling
 * fails, the loop ends and reports the closing once. The thread holds a bare pointer, so the
 * connection must outlive the loop.
 */
#include "panel_bus/connection.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/log.hpp"

namespace orvel::panel_bus {
namespace {

constexpr std::string_view kTarget = "orvel_voice::panel_bus";

std::uint64_t now_monotonic_usec() {
    timespec ts{};
    // sd-bus gives its timeouts as absolute times on this clock, so the loop must compare them
    // with the same one.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

std::string bus_error_text(int r, const sd_bus_error* e) {
    if (e && sd_bus_error_is_set(e))
        return fmt::format("{}: {}", e->name, e->message ? e->message : "");
    // sd-bus returns negative errno values; the sign is dropped because strerror wants the
    // positive number.
    return std::strerror(r < 0 ? -r : r);
}

Result<std::shared_ptr<Connection>> Connection::open_user() {
    std::shared_ptr<Connection> c(new Connection());
    int r = sd_bus_open_user(&c->bus_);
    if (r < 0) {
        c->bus_ = nullptr;
        return fail(fmt::format("cannot connect to the session bus: {}", bus_error_text(r)));
    }
    c->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Returning here releases the connection, whose destructor closes the bus already opened.
    if (c->wake_fd_ < 0) return fail(fmt::format("eventfd: {}", std::strerror(errno)));
    return c;
}

Connection::~Connection() {
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (wake_fd_ >= 0) close(wake_fd_);
}

std::string Connection::unique_name() {
    return with_bus([](sd_bus* bus) {
        const char* name = nullptr;
        // The name belongs to the bus, so it is copied while the mutex is still held.
        return sd_bus_get_unique_name(bus, &name) >= 0 && name ? std::string(name) : std::string();
    });
}

void Connection::wake() {
    if (wake_fd_ < 0) return;
    std::uint64_t one = 1;
    // The result can be ignored: a full counter refuses the write, but then the descriptor is
    // already readable and the loop wakes anyway.
    [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
}

Result<void> Connection::start_loop(std::function<void()> after_dispatch,
                                    std::function<void()> on_close) {
    // Both callbacks are stored before the thread starts, since the loop reads them without a
    // lock.
    after_dispatch_ = std::move(after_dispatch);
    on_close_ = std::move(on_close);
    try {
        // The loop owns nothing of its own; the service keeps the connection.
        std::thread([this] {
            pthread_setname_np(pthread_self(), "panel-bus-loop");
            loop();
        }).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

void Connection::loop() {
    for (;;) {
        int r = 0;
        {
            std::lock_guard lock(mutex_);
            r = sd_bus_process(bus_, nullptr);
        }
        if (after_dispatch_) after_dispatch_();
        if (r < 0) {
            log::debug(kTarget, "panel_bus: connection ended: {}", bus_error_text(r));
            break;
        }
        // A positive result means something was processed and more may be waiting; only zero
        // allows the loop to sleep.
        if (r > 0) continue;

        pollfd fds[2] = {};
        int timeout_ms = -1;
        {
            std::lock_guard lock(mutex_);
            fds[0].fd = sd_bus_get_fd(bus_);
            int events = sd_bus_get_events(bus_);
            fds[0].events = static_cast<short>(events < 0 ? POLLIN : events);
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
                auto now = now_monotonic_usec();
                // Rounded up, so that poll does not return just before the deadline: 1500
                // microseconds left become 2 ms. A passed deadline gives 0, and no deadline keeps
                // -1, which waits for a descriptor.
                timeout_ms = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
            }
        }
        if (fds[0].fd < 0) break;
        fds[1].fd = wake_fd_;
        fds[1].events = POLLIN;
        if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t n = 0;
            // One read sets the counter back to zero, so several wakes cost a single extra round.
            [[maybe_unused]] auto got = read(wake_fd_, &n, sizeof n);
        }
    }
    // The callbacks may hold the last reference of whatever owns this
    // connection: move them out so nothing touches members afterwards.
    auto after = std::move(after_dispatch_);
    auto closed = std::move(on_close_);
    if (closed) closed();
}

}  // namespace orvel::panel_bus
