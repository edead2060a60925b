#pragma once
// Writing settings records as ordered JSON: keys in the order each record
// fixes, floats in their shortest spelling, and the two layouts of the
// settings file (indented) and of replies and events (compact).
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/json_reader.hpp"

namespace orvel::config::json {

using Out = nlohmann::ordered_json;

// Indented by two spaces per level, no line break after the closing brace;
// or compact with no white space at all.
std::string dump(const Out& value, bool indented);

// The shortest decimal that reads back as the same 32-bit float, so 3.7f is
// written "3.7" and not "3.700000047683716".
Out float32_value(float value);

template <class T>
concept HasWriteJson = requires(const T& t) {
    { write_json(t) } -> std::same_as<Out>;
};
template <class E>
concept HasToText = std::is_enum_v<E> && requires(E e) {
    { to_text(e) } -> std::convertible_to<std::string_view>;
};

inline Out to_value(bool v) {
    return v;
}
inline Out to_value(const std::string& v) {
    return v;
}
inline Out to_value(std::uint32_t v) {
    return v;
}
inline Out to_value(std::uint64_t v) {
    return v;
}
inline Out to_value(std::int32_t v) {
    return v;
}
// A number that is not finite has no JSON spelling.
inline Out to_value(double v) {
    return std::isfinite(v) ? Out(v) : Out(nullptr);
}
inline Out to_value(float v) {
    return float32_value(v);
}
Out to_value(const StringMap& map);

template <HasToText E>
Out to_value(E e) {
    return std::string(to_text(e));
}
template <HasWriteJson T>
Out to_value(const T& v) {
    return write_json(v);
}
template <class T>
Out to_value(const std::optional<T>& v) {
    return v ? to_value(*v) : Out(nullptr);
}
template <class T>
Out to_value(const std::vector<T>& items) {
    Out array = Out::array();
    for (const T& item : items) array.push_back(to_value(item));
    return array;
}

}  // namespace orvel::config::json
