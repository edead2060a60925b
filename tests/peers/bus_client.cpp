/*
 * Talks to the panel object over one sd-bus connection and turns its replies and signals into
 * plain values a test can compare. Calls block until answered, while signals reach on_signal()
 * only when messages are processed, which pump_until() does. Recorded signals pile up in signals_
 * until they are cleared. The connection is used without a lock, so one thread should do all the
 * work.
 */
#include "peers/bus_client.hpp"

#include <stdexcept>

namespace orvel::test {

// Reads one complete value and moves the read position past it, calling itself for nested ones. A
// variant holding the strings a and b in an array gives "[a,b]".
std::string value_text(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    // Zero means the end of the container or message, a negative result an error.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return "<none>";
    switch (type) {
        case 's': {
            const char* s = nullptr;
            sd_bus_message_read_basic(m, 's', &s);
            return s;
        }
        case 'b': {
            // sd-bus stores a boolean as an int, so a C++ bool would be too small for it.
            int b = 0;
            sd_bus_message_read_basic(m, 'b', &b);
            return b ? "true" : "false";
        }
        case 'u': {
            std::uint32_t u = 0;
            sd_bus_message_read_basic(m, 'u', &u);
            return std::to_string(u);
        }
        case 'd': {
            double d = 0;
            sd_bus_message_read_basic(m, 'd', &d);
            // Always six decimals: 0.5 becomes "0.500000".
            return std::to_string(d);
        }
        case 'v': {
            sd_bus_message_enter_container(m, 'v', contents);
            auto inner = value_text(m);
            sd_bus_message_exit_container(m);
            return inner;
        }
        case 'a':
        case 'r': {
            std::string out = type == 'a' ? "[" : "(";
            sd_bus_message_enter_container(m, type, contents);
            bool first = true;
            // The 0 asks about the current container only, not the whole message.
            while (!sd_bus_message_at_end(m, 0)) {
                if (!first) out += ",";
                first = false;
                out += value_text(m);
            }
            sd_bus_message_exit_container(m);
            return out + (type == 'a' ? "]" : ")");
        }
        // Skipping keeps the loop over an array moving; without it the same element would come up
        // forever. Dictionary entries end here too, so a map of two shows as "[?,?]".
        default: sd_bus_message_skip(m, nullptr); return "?";
    }
}

BusClient::BusClient() {
    if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("no session bus");
    // The callback gets this as its user data, so the object must stay at its address while
    // connected.
    sd_bus_add_match(bus_, nullptr, "type='signal',path='/org/orvel/Voice1'", &on_signal, this);
    // Make sure the match is in force before the test goes on.
    sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, "");
}

BusClient::~BusClient() {
    sd_bus_flush_close_unref(bus_);
}

std::string BusClient::unique_name() const {
    const char* name = nullptr;
    sd_bus_get_unique_name(bus_, &name);
    return name ? name : "";
}

int BusClient::on_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BusClient*>(userdata);
    SeenSignal seen;
    seen.member = sd_bus_message_get_member(m);
    // One signal can carry several changed properties, and each gets a record of its own: two
    // changes make two entries with the same member. Names listed as invalidated without a value
    // are not recorded.
    if (seen.member == "PropertiesChanged") {
        const char* iface = nullptr;
        sd_bus_message_read(m, "s", &iface);
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            SeenSignal one = seen;
            one.name = name;
            // The value must be read to its end, since sd-bus refuses to leave an entry with
            // unread content.
            one.value = value_text(m);
            self->signals_.push_back(one);
            sd_bus_message_exit_container(m);
        }
        return 0;
    }
    if (seen.member == "StateChanged") {
        const char* s = nullptr;
        sd_bus_message_read(m, "s", &s);
        seen.name = s ? s : "";
    }
    self->signals_.push_back(seen);
    return 0;
}

// On success the caller owns the reply and must unref it. With no_reply the reply stays null and
// ok only says that the message could be sent.
CallResult BusClient::call(const std::string& iface, const std::string& member,
                           const std::function<void(sd_bus_message*)>& append, bool no_reply) {
    sd_bus_message* msg = nullptr;
    sd_bus_message_new_method_call(bus_, &msg, "org.orvel.Voice1", "/org/orvel/Voice1",
                                   iface.c_str(), member.c_str());
    if (append) append(msg);
    CallResult out;
    if (no_reply) {
        sd_bus_message_set_expect_reply(msg, 0);
        out.ok = sd_bus_send(bus_, msg, nullptr) >= 0;
        // No reply is awaited, so the message is pushed out here instead of staying in the send
        // queue.
        sd_bus_flush(bus_);
        sd_bus_message_unref(msg);
        return out;
    }
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // The timeout is in microseconds, so this waits up to 10 seconds.
    int r = sd_bus_call(bus_, msg, 10'000'000, &err, &out.reply);
    out.ok = r >= 0;
    if (!out.ok) {
        // Copied before sd_bus_error_free() releases the strings.
        out.error_name = err.name ? err.name : "";
        out.error_message = err.message ? err.message : "";
    }
    sd_bus_error_free(&err);
    sd_bus_message_unref(msg);
    return out;
}

bool BusClient::call_bool(const std::string& member) {
    auto r = method(member);
    if (!r.ok) throw std::runtime_error(member + ": " + r.error_message);
    int b = 0;
    sd_bus_message_read(r.reply, "b", &b);
    sd_bus_message_unref(r.reply);
    return b != 0;
}

std::uint32_t BusClient::call_u(const std::string& member, std::uint32_t arg) {
    auto r = method(member, [&](sd_bus_message* m) { sd_bus_message_append(m, "u", arg); });
    if (!r.ok) throw std::runtime_error(member + ": " + r.error_message);
    std::uint32_t u = 0;
    sd_bus_message_read(r.reply, "u", &u);
    sd_bus_message_unref(r.reply);
    return u;
}

// A failure comes back as text, "error:" and the D-Bus error name, so a test can compare it
// without catching anything.
std::string BusClient::get(const std::string& property) {
    auto r = call("org.freedesktop.DBus.Properties", "Get", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "ss", "org.orvel.Voice1", property.c_str());
    });
    if (!r.ok) return "error:" + r.error_name;
    auto text = value_text(r.reply);
    sd_bus_message_unref(r.reply);
    return text;
}

bool BusClient::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Empties the queue before done() is asked. Because both happen before the deadline check,
        // a zero timeout still handles what has already arrived.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        // Sleeps 100 ms at most, so a condition that changes without bus traffic is noticed too.
        // With 250 ms left it waits up to 100 ms, with 30 ms left up to 30.
        sd_bus_wait(bus_, std::min<std::uint64_t>(left.count(), 100'000));
    }
}

bool BusClient::wait_changed(const std::string& property, std::chrono::milliseconds timeout) {
    return pump_until(
        [&] {
            // Signals recorded earlier count as well; clear them first to wait for a new change.
            for (const auto& s : signals_)
                if (s.member == "PropertiesChanged" && s.name == property) return true;
            return false;
        },
        timeout);
}

}  // namespace orvel::test
