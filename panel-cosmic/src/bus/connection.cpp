/*
 * Runs sd-bus calls and signal matches from a single poll loop. process() dispatches what has
 * arrived, and the callbacks fill either the pending reply of call() or a Subscription's queue;
 * wait() then sleeps until the bus, the stop flag or an extra descriptor is ready. call() repeats
 * these two steps until its reply is in, so signals can pile up in the queues meanwhile and a
 * caller has to look at them again before it waits.
 */
#include "bus/connection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvel::panel_cosmic::bus {

void MessageUnref::operator()(sd_bus_message* m) const {
    sd_bus_message_unref(m);
}
void SlotUnref::operator()(sd_bus_slot* s) const {
    sd_bus_slot_unref(s);
}

// A set bus error wins over r, so call() can pass 0 beside it. Otherwise r may be a negative
// sd-bus result or a positive errno; both signs give the same text.
std::string error_text(int r, const sd_bus_error* e) {
    if (e != nullptr && sd_bus_error_is_set(e)) {
        std::string out = e->name;
        out += ": ";
        out += (e->message != nullptr && *e->message) ? e->message : "no description";
        return out;
    }
    return std::strerror(r < 0 ? -r : r);
}

StopFlag::StopFlag() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
StopFlag::~StopFlag() {
    if (fd_ >= 0) ::close(fd_);
}
// No method here reads the counter back, so after one write the descriptor stays readable and each
// later poll sees the stop at once.
void StopFlag::request() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}
bool StopFlag::requested() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}
bool StopFlag::sleep_ms(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    // poll gives 0 only when the time ran out with the flag unset, so a poll error counts as
    // stopped too.
    return r == 0;
}

Result<std::unique_ptr<BusConnection>> BusConnection::open_session(std::shared_ptr<StopFlag> stop) {
    std::unique_ptr<BusConnection> c(new BusConnection());
    c->stop_ = std::move(stop);
    const int r = sd_bus_open_user(&c->bus_);
    if (r < 0) return fail(error_text(r));
    return c;
}

BusConnection::~BusConnection() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

bool BusConnection::is_open() const {
    return sd_bus_is_open(bus_) > 0;
}

void BusConnection::process() {
    for (;;) {
        // One call handles at most one message and returns above 0 while there was work. The loop
        // has to reach 0, because messages already read into the library's buffer no longer make
        // the socket readable and a poll would sleep over them.
        const int r = sd_bus_process(bus_, nullptr);
        if (r <= 0) return;
    }
}

void BusConnection::wait(std::initializer_list<int> fds) {
    std::vector<pollfd> polls;
    const bool open = is_open();
    int timeout_ms = -1;
    // With the bus closed, only the stop flag and fds are left to end the wait, and there is no
    // time-out.
    if (open) {
        const int bus_fd = sd_bus_get_fd(bus_);
        const int events = sd_bus_get_events(bus_);
        polls.push_back({bus_fd, static_cast<short>(events > 0 ? events : POLLIN), 0});
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t now_us = std::uint64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
            // until is an absolute CLOCK_MONOTONIC time in microseconds. The gap is rounded up, so
            // 1500 us becomes 2 ms; rounded down, poll would return before the call is due and the
            // loop would spin. A time already past gives 0.
            timeout_ms = until <= now_us ? 0 : static_cast<int>((until - now_us + 999) / 1000);
        }
    }
    polls.push_back({stop_->fd(), POLLIN, 0});
    for (int fd : fds)
        if (fd >= 0) polls.push_back({fd, POLLIN, 0});
    int r;
    do {
        r = ::poll(polls.data(), polls.size(), timeout_ms);
    } while (r < 0 && errno == EINTR);
}

namespace {
struct PendingReply {
    MessagePtr reply;
    bool done = false;
};
int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* p = static_cast<PendingReply*>(userdata);
    // The library's own reference is not promised beyond this callback, so the reply needs one of
    // its own.
    p->reply.reset(sd_bus_message_ref(m));
    p->done = true;
    return 0;
}
}  // namespace

Result<MessagePtr> BusConnection::call(MessagePtr m) {
    PendingReply pending;
    sd_bus_slot* raw_slot = nullptr;
    int r = sd_bus_call_async(bus_, &raw_slot, m.get(), on_reply, &pending, 0);
    if (r < 0) return fail(error_text(r));
    // The slot is declared after pending and so is destroyed first. On an early return this
    // cancels the call before pending goes, and on_reply can't write to a dead stack object.
    SlotPtr slot(raw_slot);
    for (;;) {
        process();
        // Tested before the connection and the stop flag, so a reply that came in just before
        // either one ended is still returned.
        if (pending.done) break;
        if (!is_open()) return fail(error_text(-ECONNRESET));
        if (stopped()) return fail("stopped");
        wait({});
    }
    // A timed-out call ends here as well: sd-bus passes on_reply an error message that it makes
    // itself.
    const sd_bus_error* e = sd_bus_message_get_error(pending.reply.get());
    if (e != nullptr && sd_bus_error_is_set(e)) return fail(error_text(0, e));
    return std::move(pending.reply);
}

Result<std::unique_ptr<Subscription>> Subscription::add(BusConnection& conn, const char* sender,
                                                        const char* path, const char* interface,
                                                        const char* member) {
    std::unique_ptr<Subscription> s(new Subscription());
    s->conn_ = &conn;
    sd_bus_slot* raw = nullptr;
    // The object's address is handed to the library as callback data, which is why it lives on the
    // heap and must stay put. conn has to outlive it, since next() still asks it for its state.
    const int r = sd_bus_match_signal(conn.raw(), &raw, sender, path, interface, member,
                                      &Subscription::on_signal, s.get());
    if (r < 0) return fail(error_text(r));
    s->slot_.reset(raw);
    return s;
}

int Subscription::on_signal(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<Subscription*>(self)->queue_.emplace_back(sd_bus_message_ref(m));
    return 0;
}

// The queue is emptied before the connection is looked at, so signals received before a close
// still come out ahead of Ended.
Subscription::Status Subscription::next(MessagePtr& out) {
    if (!queue_.empty()) {
        out = std::move(queue_.front());
        queue_.pop_front();
        return Status::Item;
    }
    return conn_->is_open() ? Status::Empty : Status::Ended;
}

Result<MessagePtr> new_call(BusConnection& conn, const char* destination, const char* path,
                            const char* interface, const char* member, bool auto_start) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(conn.raw(), &m, destination, path, interface, member);
    if (r < 0) return fail(error_text(r));
    MessagePtr call(m);
    r = sd_bus_message_set_auto_start(m, auto_start ? 1 : 0);
    if (r < 0) return fail(error_text(r));
    return call;
}

}  // namespace orvel::panel_cosmic::bus
