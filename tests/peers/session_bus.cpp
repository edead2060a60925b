/*
 * Runs a private dbus-daemon on a socket in the environment's runtime directory and asks it
 * questions over sd-bus. The constructor waits for the daemon to print its address, which
 * everything else relies on: each query opens its own connection to it and closes it on return,
 * and activated services are found by it. Stopping ends those services first and then the daemon.
 */
#include "peers/session_bus.hpp"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <memory>
#include <stdexcept>

namespace orvel::test {
namespace {

struct BusUnref {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Limits one query to two seconds, so that a daemon that doesn't answer can't hold up a test for
// sd-bus's longer default.
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

// Gives null if any step fails. The pointer takes ownership right after creation, so the early
// returns release the connection.
BusPtr connect(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return nullptr;
    BusPtr bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0) return nullptr;
    // Makes sd-bus send the Hello call, which a message bus requires before it accepts others.
    sd_bus_set_bus_client(raw, 1);
    sd_bus_set_method_call_timeout(raw, kCallTimeoutUsec);
    if (sd_bus_start(raw) < 0) return nullptr;
    return bus;
}

// Calls a method of org.freedesktop.DBus with one string argument.
MessagePtr call_bus(sd_bus* bus, const char* method, const std::string& arg) {
    // Lets callers pass on a failed connect() unchecked: they get a null reply, as for a failed
    // call.
    if (!bus) return nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r;
    // An empty argument means a call without arguments, as ListNames needs; passing an empty
    // string would give the wrong signature.
    if (arg.empty()) {
        r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", method, &error, &reply, "");
    } else {
        r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", method, &error, &reply, "s", arg.c_str());
    }
    sd_bus_error_free(&error);
    if (r < 0) return nullptr;
    return MessagePtr(reply);
}

// False means no owner, but also no connection or a failed call. Callers that wait for a name to
// go must tell these apart.
bool has_owner(sd_bus* bus, const std::string& name) {
    auto reply = call_bus(bus, "NameHasOwner", name);
    // sd-bus stores a D-Bus boolean as an int; a C++ bool here would be written past its end.
    int owned = 0;
    return reply && sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned;
}

}  // namespace

SessionBus::SessionBus(const IsolatedEnv& env, std::vector<std::string> launcher) : env_(env) {
    const auto socket = env.runtime_dir() / "bus";
    if (std::filesystem::exists(socket))
        throw std::runtime_error("a session bus already runs in this environment");
    SpawnOptions options;
    options.log = env.logs_dir() / "dbus-daemon.log";
    options.pipe_stdout = true;
    std::vector<std::string> argv = std::move(launcher);
    // The launcher's words come first, so it can wrap the daemon. --nofork keeps the daemon from
    // detaching itself, and --print-address=1 writes the address to stdout, which is piped for the
    // read below.
    for (const auto& arg :
         {std::string("dbus-daemon"), std::string("--session"), std::string("--nofork"),
          std::string("--nopidfile"), "--address=unix:path=" + socket.string(),
          std::string("--print-address=1")})
        argv.push_back(arg);
    daemon_ = PeerProcess(argv, options);
    auto line = daemon_.read_line(10s);
    if (!line || line->empty()) {
        // The destructor doesn't run when a constructor throws, so the daemon is stopped here
        // explicitly.
        daemon_.stop();
        throw std::runtime_error("dbus-daemon did not start: " + log_tail(options.log));
    }
    address_ = *line;
    vars_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

SessionBus::~SessionBus() {
    stop();
}

std::vector<pid_t> SessionBus::pids() const {
    auto out = daemon_.tree();
    for (pid_t p : activated_services()) out.push_back(p);
    return out;
}

std::vector<pid_t> SessionBus::activated_services() const {
    // The daemon double-forks services, so they are not below it; it does give each
    // the bus address as DBUS_STARTER_ADDRESS.
    if (address_.empty()) return {};
    std::vector<pid_t> out;
    for (pid_t p : processes_with_env("DBUS_STARTER_ADDRESS", address_)) {
        if (process_alive(p)) out.push_back(p);
    }
    return out;
}

void SessionBus::stop() {
    // Services sit outside the daemon's process tree, so stopping the daemon's tree alone wouldn't
    // cover them.
    end_processes(activated_services());
    daemon_.stop();
}

bool SessionBus::name_has_owner(const std::string& name) const {
    auto bus = connect(address_);
    return has_owner(bus.get(), name);
}

bool SessionBus::wait_for_name(const std::string& name, std::chrono::milliseconds timeout) const {
    auto bus = connect(address_);
    // All polls share one connection. If it couldn't be made, has_owner stays false and the wait
    // fails.
    return wait_until([&] { return has_owner(bus.get(), name); }, timeout, 10ms);
}

bool SessionBus::wait_for_name_gone(const std::string& name,
                                    std::chrono::milliseconds timeout) const {
    auto bus = connect(address_);
    // The check of bus is needed: without a connection has_owner is false, which would pass for
    // the name being gone.
    return bus && wait_until([&] { return !has_owner(bus.get(), name); }, timeout, 10ms);
}

std::vector<std::string> SessionBus::list_names() const {
    std::vector<std::string> names;
    auto bus = connect(address_);
    auto reply = call_bus(bus.get(), "ListNames", {});
    if (!reply) return names;
    char** strv = nullptr;
    // The caller owns the array and each string in it, so the loop frees the strings as it copies
    // them and the array last.
    if (sd_bus_message_read_strv(reply.get(), &strv) < 0 || !strv) return names;
    for (char** s = strv; *s; ++s) {
        names.emplace_back(*s);
        free(*s);
    }
    free(strv);
    return names;
}

// Gives nothing when the name has no owner or the bus can't be reached.
std::optional<pid_t> SessionBus::name_owner_pid(const std::string& name) const {
    auto bus = connect(address_);
    auto reply = call_bus(bus.get(), "GetConnectionUnixProcessID", name);
    uint32_t pid = 0;
    if (!reply || sd_bus_message_read(reply.get(), "u", &pid) < 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool SessionBus::activate(const std::string& name) const {
    auto bus = connect(address_);
    if (!bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Activation waits for the service to take its name: allow it longer than a query.
    sd_bus_set_method_call_timeout(bus.get(), 25'000'000);
    const int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "StartServiceByName", &error, &reply,
                                     "su", name.c_str(), 0u);
    sd_bus_error_free(&error);
    // Takes ownership of the reply so that it is released on return; a failed call leaves it null,
    // which is fine here.
    MessagePtr keep(reply);
    // A successful reply isn't enough: the name must also have an owner when it is asked for
    // again, so a service that has already dropped it counts as a failure.
    return r >= 0 && has_owner(bus.get(), name);
}

}  // namespace orvel::test
