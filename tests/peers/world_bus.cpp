/*
 * Makes blocking D-Bus calls over one sd-bus connection that the constructor opens and the
 * destructor closes. call() builds a message, lets the caller's callback append the arguments,
 * sends it and hands back an owned reply; the property, introspection and name-owner queries are
 * thin readers on top of it. request() also subscribes to the portal's Response signal before
 * calling, then runs the bus loop until on_response() has filled in the answer. append_dict()
 * serves such callbacks when a method takes an a{sv} of options.
 */
#include "peers/world_bus.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace orvel::test {
namespace {

using WorldClock = std::chrono::steady_clock;

// Prefers the D-Bus error name and message; without a name there is just the negative errno, so r
// = -110 gives "error 110".
std::string bus_error_text(const sd_bus_error& e, int r) {
    if (e.name) return fmt::format("{}: {}", e.name, e.message ? e.message : "");
    return fmt::format("error {}", -r);
}

// One value of an a{sv} (the read position at the variant) as text; other
// types are skipped and give an empty text.
std::string variant_text(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    // For a variant, contents is the signature of the value inside, such as "s"; it is needed to
    // enter the container and to choose the read below.
    if (sd_bus_message_peek_type(m, &type, &contents) < 0 || !contents) return {};
    std::string out;
    if (sd_bus_message_enter_container(m, 'v', contents) < 0) return {};
    switch (contents[0]) {
        case 's':
        case 'o': {
            const char* s = nullptr;
            // s points into the message, so the text is copied into out.
            if (sd_bus_message_read_basic(m, contents[0], &s) >= 0 && s) out = s;
            break;
        }
        case 'u': {
            std::uint32_t u = 0;
            if (sd_bus_message_read_basic(m, 'u', &u) >= 0) out = std::to_string(u);
            break;
        }
        case 'b': {
            // sd-bus writes a D-Bus boolean as an int, so a C++ bool would be too small to receive
            // it.
            int b = 0;
            if (sd_bus_message_read_basic(m, 'b', &b) >= 0) out = b ? "true" : "false";
            break;
        }
        // The value must be consumed even when it is not wanted, because a container can be left
        // only once it has been read to its end.
        default: sd_bus_message_skip(m, contents);
    }
    sd_bus_message_exit_container(m);
    return out;
}

// Shared by request() and on_response(). It lives on request()'s stack, so the match slot must be
// released before that function returns; seen tells a real answer with code 2 from no answer.
struct ResponseWait {
    bool seen = false;
    PortalAnswer answer;
};

int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* wait = static_cast<ResponseWait*>(userdata);
    std::uint32_t code = 2;
    // Without a readable code, seen stays false and request() goes on waiting.
    if (sd_bus_message_read(m, "u", &code) < 0) return 0;
    wait->answer.code = code;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") >= 0) {
        // Returns 0 at the end of the array, which ends the loop. A value of an unsupported type
        // is still stored, as empty text.
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            std::string value = variant_text(m);
            if (key) wait->answer.results[key] = value;
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }
    wait->seen = true;
    return 0;
}

}  // namespace

WorldBus::WorldBus(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) throw std::runtime_error("sd_bus_new failed");
    sd_bus_set_address(bus_, address.c_str());
    // Makes sd-bus say Hello to the bus daemon, which is how the connection gets its unique name;
    // it has to be set before the start.
    sd_bus_set_bus_client(bus_, 1);
    if (int r = sd_bus_start(bus_); r < 0) {
        // The destructor does not run when a constructor throws, so the connection is released
        // here.
        sd_bus_unref(bus_);
        bus_ = nullptr;
        throw std::runtime_error(fmt::format("cannot reach the bus {}: error {}", address, -r));
    }
}

WorldBus::~WorldBus() {
    // Flushing first sends messages that are still queued before the connection closes.
    if (bus_) sd_bus_flush_close_unref(bus_);
}

std::string WorldBus::unique_name() const {
    const char* name = nullptr;
    sd_bus_get_unique_name(bus_, &name);
    return name ? name : "";
}

Result<WorldMessage> WorldBus::call(const std::string& destination, const std::string& path,
                                    const std::string& iface, const std::string& member,
                                    const Append& append, std::chrono::milliseconds timeout) {
    sd_bus_message* msg = nullptr;
    if (sd_bus_message_new_method_call(bus_, &msg, destination.c_str(), path.c_str(), iface.c_str(),
                                       member.c_str()) < 0)
        return fail(fmt::format("cannot build the call {}.{}", iface, member));
    // Takes ownership at once, so the message is released on every way out.
    WorldMessage owned(msg);
    if (append) append(msg);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // sd-bus counts in microseconds: the default 20 s is 20000 ms, passed as 20000000.
    const int r =
        sd_bus_call(bus_, msg, static_cast<std::uint64_t>(timeout.count()) * 1000, &error, &reply);
    if (r < 0) {
        // The text is copied out before the error is freed, since its name and message belong to
        // it.
        auto text = bus_error_text(error, r);
        sd_bus_error_free(&error);
        return fail(fmt::format("{} {}.{}: {}", destination, iface, member, text));
    }
    sd_bus_error_free(&error);
    return WorldMessage(reply);
}

// The caller's append must pass the same token as the handle_token option, or the portal answers
// on another path than the one watched. A nonzero response code is still a successful Result, so
// callers have to check answer.code.
Result<PortalAnswer> WorldBus::request(const std::string& iface, const std::string& member,
                                       const std::string& token, const Append& append,
                                       std::chrono::milliseconds timeout) {
    // The request object's path is known beforehand: listen first, so an
    // answer that comes before the reply is not missed.
    std::string sender = unique_name();
    // The portal builds the path from the unique name without its colon and with dots as
    // underscores: ":1.42" and token "t1" end in request/1_42/t1.
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (auto& c : sender)
        if (c == '.') c = '_';
    const auto path = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
    ResponseWait wait;
    sd_bus_slot* slot = nullptr;
    const auto rule = fmt::format(
        "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='{}'",
        path);
    if (sd_bus_add_match(bus_, &slot, rule.c_str(), on_response, &wait) < 0)
        return fail("cannot listen for the portal's answer");
    auto reply = call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", iface,
                      member, append, timeout);
    if (!reply) {
        // The slot holds a pointer to wait, so it goes before wait does.
        sd_bus_slot_unref(slot);
        return fail(reply.error());
    }
    // The clock starts again after the reply, so call and answer together may take up to twice the
    // timeout.
    const auto deadline = WorldClock::now() + timeout;
    while (!wait.seen && WorldClock::now() < deadline) {
        // sd_bus_call queues unrelated messages instead of dispatching them, so a Response that
        // came before the reply is delivered here.
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        // A positive result means work was done and more may be queued, so waiting is left for
        // when the queue is idle; the 100 ms limit keeps the deadline checked.
        if (r > 0) continue;
        sd_bus_wait(bus_, 100'000);
    }
    sd_bus_slot_unref(slot);
    if (!wait.seen) return fail(fmt::format("{}.{}: no answer within the time-out", iface, member));
    return wait.answer;
}

Result<std::uint32_t> WorldBus::property_u(const std::string& destination, const std::string& path,
                                           const std::string& iface, const std::string& name) {
    auto reply = call(
        destination, path, "org.freedesktop.DBus.Properties", "Get",
        [&](sd_bus_message* m) { sd_bus_message_append(m, "ss", iface.c_str(), name.c_str()); });
    if (!reply) return fail(reply.error());
    std::uint32_t value = 0;
    // Reading "v" with "u" opens the variant and requires an unsigned 32-bit value inside; another
    // type fails.
    if (sd_bus_message_read(reply->get(), "v", "u", &value) < 0)
        return fail(fmt::format("{}.{} is not a number", iface, name));
    return value;
}

Result<std::vector<std::string>> WorldBus::property_strv(const std::string& destination,
                                                         const std::string& path,
                                                         const std::string& iface,
                                                         const std::string& name) {
    auto reply = call(
        destination, path, "org.freedesktop.DBus.Properties", "Get",
        [&](sd_bus_message* m) { sd_bus_message_append(m, "ss", iface.c_str(), name.c_str()); });
    if (!reply) return fail(reply.error());
    char** strv = nullptr;
    if (sd_bus_message_enter_container(reply->get(), 'v', "as") < 0 ||
        sd_bus_message_read_strv(reply->get(), &strv) < 0)
        return fail(fmt::format("{}.{} is not a list of texts", iface, name));
    std::vector<std::string> out;
    // The array and its strings are separate allocations owned by the caller, so both are freed.
    // An empty list may come back as a null pointer.
    for (char** s = strv; s && *s; ++s) {
        out.emplace_back(*s);
        free(*s);
    }
    free(strv);
    return out;
}

Result<std::vector<std::string>> WorldBus::introspect(const std::string& destination,
                                                      const std::string& path) {
    auto reply = call(destination, path, "org.freedesktop.DBus.Introspectable", "Introspect");
    if (!reply) return fail(reply.error());
    const char* xml = nullptr;
    if (sd_bus_message_read(reply->get(), "s", &xml) < 0 || !xml)
        return fail("no introspection data");
    // The XML is the daemon's own, one element per line: a small scan is enough.
    std::vector<std::string> out;
    const std::string text(xml);
    std::string current;
    std::size_t pos = 0;
    // Walks the tags in order, crediting a method to the latest interface: interface "A" followed
    // by method "Ping" gives "A" and "A.Ping". Closing tags start with a slash and match neither
    // test.
    while ((pos = text.find('<', pos)) != std::string::npos) {
        const auto end = text.find('>', pos);
        if (end == std::string::npos) break;
        const std::string tag = text.substr(pos + 1, end - pos - 1);
        pos = end;
        auto name_of = [&]() -> std::string {
            const auto at = tag.find("name=\"");
            if (at == std::string::npos) return {};
            // The 6 is the length of name=" and puts the search at the value's first character.
            const auto close = tag.find('"', at + 6);
            return tag.substr(at + 6, close - at - 6);
        };
        if (tag.rfind("interface ", 0) == 0) {
            current = name_of();
            out.push_back(current);
        } else if (tag.rfind("method ", 0) == 0 && !current.empty()) {
            out.push_back(current + "." + name_of());
        }
    }
    return out;
}

// A failed call also gives false, so false does not prove that the name is free.
bool WorldBus::name_has_owner(const std::string& name) {
    auto reply = call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        [&](sd_bus_message* m) { sd_bus_message_append(m, "s", name.c_str()); },
        std::chrono::seconds(5));
    int owned = 0;
    return reply && sd_bus_message_read(reply->get(), "b", &owned) >= 0 && owned;
}

void append_dict(sd_bus_message* m, const std::vector<std::pair<std::string, DictValue>>& dict) {
    // The array is opened even for an empty dict, since the method's signature still needs an
    // a{sv} in that place.
    sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& [key, value] : dict) {
        switch (value.kind) {
            case DictValue::Kind::Str:
                sd_bus_message_append(m, "{sv}", key.c_str(), "s", value.s.c_str());
                break;
            case DictValue::Kind::U32:
                sd_bus_message_append(m, "{sv}", key.c_str(), "u", value.u);
                break;
            case DictValue::Kind::Bool:
                // In sd-bus's variable arguments a boolean is read as an int.
                sd_bus_message_append(m, "{sv}", key.c_str(), "b", value.b ? 1 : 0);
                break;
        }
    }
    sd_bus_message_close_container(m);
}

}  // namespace orvel::test
