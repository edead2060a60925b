/*
 * Parses JSON text while tracking the keys of the objects still open, and reads typed fields out
 * of the result. The two halves report failure differently: parse_json_strict turns its exceptions
 * into a failed Result, while the field readers throw ShapeError and so belong inside a decode()
 * callback. The scalar readers find the key through member() and pass the value to an as_ check.
 * For an absent key the req_ readers throw, and the opt_ readers return an empty result.
 */
#include "common/json_strict.hpp"

#include <cmath>
#include <set>
#include <vector>

namespace orvel {
namespace {

// Private to this file: it carries the repeat out of nlohmann's parser callback, and
// parse_json_strict catches it before returning.
struct DuplicateKey : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
    using nlohmann::json;
    // One key set per open object, innermost last. In {"a":{"a":1},"a":2} the inner "a" goes into
    // its own set, which is dropped at the inner brace; the last "a" then meets the first and
    // fails with "duplicate field `a`".
    std::vector<std::set<std::string>> open_objects;
    auto check = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (!open_objects.empty() && !open_objects.back().insert(key).second) {
                    throw DuplicateKey("duplicate field `" + key + "`");
                }
                break;
            }
            default: break;
        }
        // True tells the parser to keep the element; false would silently drop it from the result.
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), check);
    } catch (const DuplicateKey& e) {
        return fail(e.what());
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

const char* json_type_phrase(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::object: return "a map";
        case nlohmann::json::value_t::array: return "a sequence";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return "a number";
        default: return "a value";
    }
}

namespace json_read {

using nlohmann::json;

// Builds texts such as "invalid type: null, expected a map". It does not return, so callers may
// use the value right after their check.
void invalid_type(const json& value, std::string_view expected) {
    throw ShapeError(std::string("invalid type: ") + json_type_phrase(value) + ", expected " +
                     std::string(expected));
}

void expect_object(const json& value) {
    if (!value.is_object()) invalid_type(value, "a map");
}

// The pointer leads into `obj` and is good only while that document lives unchanged. A value that
// is not an object also gives nullptr, so without expect_object first, an array would be reported
// as a missing field.
const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

static const json& required(const json& obj, std::string_view key) {
    const json* v = member(obj, key);
    if (!v) throw ShapeError("missing field `" + std::string(key) + "`");
    return *v;
}

std::string as_string(const json& value) {
    if (!value.is_string()) invalid_type(value, "a string");
    return value.get<std::string>();
}

// Integers are accepted too; beyond 2^53 the conversion to double may round them.
double as_number(const json& value) {
    if (!value.is_number()) invalid_type(value, "a number");
    return value.get<double>();
}

bool as_bool(const json& value) {
    if (!value.is_boolean()) invalid_type(value, "a boolean");
    return value.get<bool>();
}

// With max 10, 7 is returned, while 11 and -3 reach the range error at the end. 2.0 is stored as a
// float, so it fails as a wrong type even though it is whole.
static std::uint64_t as_unsigned(const json& value, std::string_view key, std::uint64_t max) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= max) return v;
    } else if (!value.is_number_integer()) {
        invalid_type(value, "an unsigned integer");
    }
    throw ShapeError("invalid value for `" + std::string(key) + "`: " + value.dump() +
                     ", expected an integer from 0 to " + std::to_string(max));
}

std::string req_string(const json& obj, std::string_view key) {
    return as_string(required(obj, key));
}

double req_number(const json& obj, std::string_view key) {
    return as_number(required(obj, key));
}

std::uint64_t req_unsigned(const json& obj, std::string_view key, std::uint64_t max) {
    return as_unsigned(required(obj, key), key, max);
}

// Null counts as absent here and in the other scalar opt_ readers, but a present value of the
// wrong type still throws.
std::optional<std::string> opt_string(const json& obj, std::string_view key) {
    const json* v = member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    return as_string(*v);
}

std::optional<double> opt_number(const json& obj, std::string_view key) {
    const json* v = member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    return as_number(*v);
}

std::optional<bool> opt_bool(const json& obj, std::string_view key) {
    const json* v = member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    return as_bool(*v);
}

std::optional<std::uint64_t> opt_unsigned(const json& obj, std::string_view key,
                                          std::uint64_t max) {
    const json* v = member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    return as_unsigned(*v, key, max);
}

// Null is not treated as absent here: it fails the array check and throws.
const json* opt_array(const json& obj, std::string_view key) {
    const json* v = member(obj, key);
    if (!v) return nullptr;
    if (!v->is_array()) invalid_type(*v, "a sequence");
    return v;
}

// nullptr from opt_array can only mean an absent key, as wrong types have already thrown there.
const json& req_array(const json& obj, std::string_view key) {
    const json* v = opt_array(obj, key);
    if (!v) throw ShapeError("missing field `" + std::string(key) + "`");
    return *v;
}

}  // namespace json_read
}  // namespace orvel
