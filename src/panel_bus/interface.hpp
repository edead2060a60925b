#pragma once
// The face of the panel object on the session bus: names, the property
// table and the interface's own introspection element.
#include <span>
#include <string>
#include <string_view>

namespace orvel::panel_bus {

inline constexpr std::string_view kBusName = "org.orvel.Voice1";
inline constexpr std::string_view kObjectPath = "/org/orvel/Voice1";
inline constexpr std::string_view kInterface = "org.orvel.Voice1";

struct PropertyInfo {
    std::string_view name;
    std::string_view signature;
};

// The 31 properties in interface order (byte order of their names).
std::span<const PropertyInfo> properties();
const PropertyInfo* find_property(std::string_view name);

// The <interface> element, each line indented by `indent` blanks more.
std::string introspect_interface(int indent);

}  // namespace orvel::panel_bus
