#pragma once
// The service's methods as the applet calls them: with NO_AUTO_START, so a
// call never starts the service, except the few that may start it by D-Bus
// activation; and each request of the model as its method call.
#include <vector>

#include "bus/connection.hpp"
#include "bus/types.hpp"

namespace orvel::panel_cosmic::bus {

inline constexpr const char* kServiceName = "org.orvel.Voice1";
inline constexpr const char* kServicePath = "/org/orvel/Voice1";
inline constexpr const char* kServiceInterface = "org.orvel.Voice1";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
inline constexpr const char* kBusName = "org.freedesktop.DBus";
inline constexpr const char* kBusPath = "/org/freedesktop/DBus";
inline constexpr const char* kBusLog = "orvel_panel_cosmic::bus";

// The service's object, borrowed for the calls of one session.
struct ServiceProxy {
    BusConnection& conn;
};

// `method` with an optional single string argument and NO_AUTO_START set.
Result<MessagePtr> call_no_autostart(ServiceProxy proxy, const char* method,
                                     const std::string* text_arg = nullptr);
// `method` with an empty body and header flags 0: the bus may start the service.
Result<MessagePtr> call_with_autostart(ServiceProxy proxy, const char* method);

// A ListModes reply body as modes, in the reply's order.
Result<std::vector<PanelMode>> decode_modes(sd_bus_message* reply);
// A reply body of exactly one boolean.
Result<bool> decode_bool(sd_bus_message* reply);

// Reads properties with Get (NO_AUTO_START).
class ServicePropertyReader final : public PropertyReader {
public:
    explicit ServicePropertyReader(ServiceProxy proxy) : proxy_(proxy) {}
    Result<Value> get(const std::string& property) override;

private:
    ServiceProxy proxy_;
};

// One request as its call; ListModes also sends Modes on `events`.
Result<void> execute_request(BusRequest request, ServiceProxy proxy, const EventSender& events);

}  // namespace orvel::panel_cosmic::bus
