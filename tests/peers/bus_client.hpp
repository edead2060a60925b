#pragma once
// An applet's side of the panel object: a plain sd-bus connection to the
// test's private session bus that calls methods, reads properties and
// records the object's signals in arrival order.
#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orvel::test {

struct SeenSignal {
    std::string member;  // "PropertiesChanged" or "StateChanged"
    std::string name;    // the changed property, or the StateChanged argument
    std::string value;   // the property's value as text
};

struct CallResult {
    bool ok = false;
    std::string error_name;
    std::string error_message;
    sd_bus_message* reply = nullptr;  // owned
};

class BusClient {
public:
    BusClient();
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    std::string unique_name() const;
    // Calls `member` on the panel object; `append` adds the arguments.
    CallResult call(const std::string& iface, const std::string& member,
                    const std::function<void(sd_bus_message*)>& append = {}, bool no_reply = false);
    CallResult method(const std::string& member,
                      const std::function<void(sd_bus_message*)>& append = {}) {
        return call("org.orvel.Voice1", member, append);
    }
    // A boolean or unsigned reply value.
    bool call_bool(const std::string& member);
    std::uint32_t call_u(const std::string& member, std::uint32_t arg);

    // The property's value as text ("true", "42", "x", "[a,b]").
    std::string get(const std::string& property);

    // Processes incoming messages until `done` holds or `timeout` passes.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    const std::vector<SeenSignal>& signals() const { return signals_; }
    void clear_signals() { signals_.clear(); }
    // Waits for a PropertiesChanged of `property`.
    bool wait_changed(const std::string& property,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    static int on_signal(sd_bus_message* m, void* userdata, sd_bus_error*);
    sd_bus* bus_ = nullptr;
    std::vector<SeenSignal> signals_;
};

// A variant's content (the read position inside it) as text.
std::string value_text(sd_bus_message* m);

}  // namespace orvel::test
