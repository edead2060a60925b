#pragma once
// JSON reading for records with a fixed shape. nlohmann silently keeps the
// last of two equal keys, which hides a malformed reply, so the parse here
// refuses repeats; the field readers describe a wrong shape the way a typed
// decoder would ("missing field `text`", "invalid type: null, expected a
// string").
//
//   auto r = json_read::decode(body, [](const nlohmann::json& j) {
//       json_read::expect_object(j);
//       return Reply{json_read::req_string(j, "text")};
//   });
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"

namespace orvel {

// Parses the text; a syntax error or a key given twice in one object fails
// with the reader's description.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// "null", "a string", "a number", ... for "invalid type" descriptions.
const char* json_type_phrase(const nlohmann::json& value);

namespace json_read {

// Thrown by the readers below and caught by decode(); never leaves it.
struct ShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void expect_object(const nlohmann::json& value);
// The member, or nullptr when the object has none.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key);

std::string req_string(const nlohmann::json& obj, std::string_view key);
double req_number(const nlohmann::json& obj, std::string_view key);
// Missing or null: none.
std::optional<std::string> opt_string(const nlohmann::json& obj, std::string_view key);
std::optional<double> opt_number(const nlohmann::json& obj, std::string_view key);
std::optional<bool> opt_bool(const nlohmann::json& obj, std::string_view key);
// Whole numbers in [0, max]; missing or null: none.
std::optional<std::uint64_t> opt_unsigned(const nlohmann::json& obj, std::string_view key,
                                          std::uint64_t max);
std::uint64_t req_unsigned(const nlohmann::json& obj, std::string_view key, std::uint64_t max);
// Missing: none; null or any other type than an array: a shape error.
const nlohmann::json* opt_array(const nlohmann::json& obj, std::string_view key);
// Missing: "missing field"; null or any other type than an array: a shape error.
const nlohmann::json& req_array(const nlohmann::json& obj, std::string_view key);

// Value checks used by the member readers, for array elements.
std::string as_string(const nlohmann::json& value);
double as_number(const nlohmann::json& value);
bool as_bool(const nlohmann::json& value);

[[noreturn]] void invalid_type(const nlohmann::json& value, std::string_view expected);

template <class F>
auto decode(std::string_view text, F&& read)
    -> Result<std::invoke_result_t<F, const nlohmann::json&>> {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    try {
        return read(static_cast<const nlohmann::json&>(*parsed));
    } catch (const ShapeError& e) {
        return fail(e.what());
    }
}

}  // namespace json_read
}  // namespace orvel
