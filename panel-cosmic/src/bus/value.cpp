/*
 * Copies one complete D-Bus value out of a message into an owned Value tree. read_value peeks at
 * the next type, hands single values to read_basic and walks a container by calling itself for
 * each member. Every read moves the message's own read position, so members have to be taken in
 * wire order.
 */
#include "bus/value.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>

namespace orvel::panel_cosmic::bus {
namespace {

// Strings come back as a pointer into the message, so the text is copied at once. The narrower
// integers are read into a variable of the exact wire width and then widened, because sd-bus
// writes exactly that many bytes.
int read_basic(sd_bus_message* m, char type, Value& out) {
    out.type = type;
    switch (type) {
        case 's':
        case 'o':
        case 'g': {
            const char* s = nullptr;
            const int r = sd_bus_message_read_basic(m, type, &s);
            if (r > 0 && s != nullptr) out.text = s;
            return r;
        }
        case 'd': return sd_bus_message_read_basic(m, type, &out.number);
        case 'b': {
            int b = 0;
            const int r = sd_bus_message_read_basic(m, type, &b);
            out.flag = b != 0;
            return r;
        }
        case 'y': {
            std::uint8_t v = 0;
            const int r = sd_bus_message_read_basic(m, type, &v);
            out.unsigned_value = v;
            return r;
        }
        case 'q': {
            std::uint16_t v = 0;
            const int r = sd_bus_message_read_basic(m, type, &v);
            out.unsigned_value = v;
            return r;
        }
        case 'u': {
            std::uint32_t v = 0;
            const int r = sd_bus_message_read_basic(m, type, &v);
            out.unsigned_value = v;
            return r;
        }
        case 't': return sd_bus_message_read_basic(m, type, &out.unsigned_value);
        case 'n': {
            std::int16_t v = 0;
            const int r = sd_bus_message_read_basic(m, type, &v);
            out.signed_value = v;
            return r;
        }
        case 'i':
        case 'h': {
            std::int32_t v = 0;
            const int r = sd_bus_message_read_basic(m, type, &v);
            out.signed_value = v;
            return r;
        }
        case 'x': return sd_bus_message_read_basic(m, type, &out.signed_value);
        default: return -EBADMSG;
    }
}

}  // namespace

// Expects a fresh `out`, since members are appended without clearing items. A variant holding the
// array ["a", "b"] becomes 'v' with one 'a' item, which holds two 's' items.
int read_value(sd_bus_message* m, Value& out) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    // Peek gives 0 when nothing is left to read; a value was expected, so that turns into an
    // error.
    if (r <= 0) return r < 0 ? r : -EBADMSG;
    if (type != 'a' && type != 'v' && type != 'r' && type != 'e') return read_basic(m, type, out);
    out.type = type;
    r = sd_bus_message_enter_container(m, type, contents);
    if (r <= 0) return r < 0 ? r : -EBADMSG;
    // With false the question is about the container just entered, not the whole message; an empty
    // array ends the loop at once.
    while ((r = sd_bus_message_at_end(m, false)) == 0) {
        Value item;
        r = read_value(m, item);
        if (r < 0) return r;
        out.items.push_back(std::move(item));
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m) < 0 ? -EBADMSG : 1;
}

}  // namespace orvel::panel_cosmic::bus
