#include "config/json_writer.hpp"

#include <fmt/format.h>

#include <charconv>

namespace orvel::config::json {

std::string dump(const Out& value, bool indented) {
    // Invalid UTF-8 can only come from code; it is replaced, never thrown.
    return value.dump(indented ? 2 : -1, ' ', false,
                      nlohmann::ordered_json::error_handler_t::replace);
}

Out float32_value(float value) {
    if (!std::isfinite(value)) return nullptr;
    // {fmt} prints the shortest spelling that reads back as this float; the
    // double parsed from it prints the same digits.
    // from_chars, unlike strtod, ignores the locale's decimal separator.
    std::string text = fmt::format("{}", value);
    double d = value;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

Out to_value(const StringMap& map) {
    Out o = Out::object();
    for (const auto& [key, value] : map) o[key] = value;
    return o;
}

}  // namespace orvel::config::json
