#pragma once
// A blocking D-Bus client for the desktop worlds: one sd-bus connection of
// its own (a portal session lives as long as the connection that made it),
// method calls with a time-out, and the portal's request road (call, then
// wait for the Response signal on the request object).
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace orvel::test {

struct WorldMessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using WorldMessage = std::unique_ptr<sd_bus_message, WorldMessageUnref>;

// A portal request's answer: the response code and its results' plain
// values (strings, object paths, numbers and booleans as text).
struct PortalAnswer {
    std::uint32_t code = 2;
    std::map<std::string, std::string> results;
};

class WorldBus {
public:
    // Throws std::runtime_error when the bus cannot be reached.
    explicit WorldBus(const std::string& address);
    ~WorldBus();
    WorldBus(const WorldBus&) = delete;
    WorldBus& operator=(const WorldBus&) = delete;

    sd_bus* get() const { return bus_; }
    std::string unique_name() const;

    using Append = std::function<void(sd_bus_message*)>;
    Result<WorldMessage> call(const std::string& destination, const std::string& path,
                              const std::string& iface, const std::string& member,
                              const Append& append = {},
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // A call whose reply is a request object; waits for its Response.
    Result<PortalAnswer> request(const std::string& iface, const std::string& member,
                                 const std::string& token, const Append& append,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The property's value, read through org.freedesktop.DBus.Properties.
    Result<std::uint32_t> property_u(const std::string& destination, const std::string& path,
                                     const std::string& iface, const std::string& name);
    Result<std::vector<std::string>> property_strv(const std::string& destination,
                                                   const std::string& path,
                                                   const std::string& iface,
                                                   const std::string& name);
    // The interfaces and method names an object's introspection lists, as
    // "iface" and "iface.Method".
    Result<std::vector<std::string>> introspect(const std::string& destination,
                                                const std::string& path);
    bool name_has_owner(const std::string& name);

private:
    sd_bus* bus_ = nullptr;
};

// Appends an a{sv} of string, unsigned and boolean values.
struct DictValue {
    enum class Kind { Str, U32, Bool } kind = Kind::Str;
    std::string s;
    std::uint32_t u = 0;
    bool b = false;
    static DictValue str(std::string v) { return {Kind::Str, std::move(v), 0, false}; }
    static DictValue u32(std::uint32_t v) { return {Kind::U32, {}, v, false}; }
    static DictValue boolean(bool v) { return {Kind::Bool, {}, 0, v}; }
};
void append_dict(sd_bus_message* m, const std::vector<std::pair<std::string, DictValue>>& dict);

}  // namespace orvel::test
