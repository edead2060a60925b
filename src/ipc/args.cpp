/*
 * Turns JSON values into typed command arguments and words the error for those that do not fit. An
 * argument read starts in ArgReader, whose lookup finds the named member of the payload; the
 * FromJson specialisation for the wanted type then converts it. Records and arrays recurse through
 * the same conversions, carrying a JSON pointer to the current value so that RecordReader can
 * compare its fields with the payload's list of duplicates. A conversion returns a bare reason,
 * and ArgReader::error adds the key and command around it.
 */
#include "ipc/args.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel::ipc {
namespace {

std::string float_text(double d) {
    // NaN and the infinities return early because their text can lack both '.' and 'e' and would
    // otherwise gain a ".0".
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    auto s = fmt::format("{}", d);
    // Keeps a float recognisable as one: 5.0 formats as "5" and becomes "5.0", while "1.5" and
    // "1e+20" stay as they are.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

bool is_integer(const json& v) {
    return v.is_number_integer();  // signed or unsigned, never written with '.' or an exponent
}

template <class T>
Arg<T> whole(const json& v, std::string_view name) {
    // A wrong kind of number is a type error, an integer out of range a value error: for u8, 1.5
    // gives "invalid type: floating point `1.5`, expected u8" and 300 gives "invalid value:
    // integer `300`, expected u8".
    if (!is_integer(v)) return std::unexpected(invalid_type(v, name));
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Compared as 64-bit unsigned before narrowing, since the cast below would wrap: 300 would
        // turn into the u8 44. For i64 this refuses 2^63 and above.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return std::unexpected(invalid_value(v, name));
        }
        return static_cast<T>(u);
    }
    // The parser stores negative integers as signed, but a value built in code from an int is
    // signed too, so 5 can also arrive here.
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
        // Must come before the unsigned comparison: -1 cast to 64 bits is 18446744073709551615,
        // which would pass as a u64.
        if (i < 0) return std::unexpected(invalid_value(v, name));
        if (static_cast<std::uint64_t>(i) >
            static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return std::unexpected(invalid_value(v, name));
        }
    } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return std::unexpected(invalid_value(v, name));
        }
    }
    return static_cast<T>(i);
}

}  // namespace

std::string describe_unexpected(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.get<double>()));
        // dump() supplies the quotes and escapes, so this case has no backticks of its own.
        case json::value_t::string: return fmt::format("string {}", v.dump());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "bytes";
    }
}

std::string invalid_type(const json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected);
}

std::optional<std::string> RecordReader::duplicate(std::string_view field) const {
    // Matches by exact text, so the path must be spelled as DuplicateFinder in call.cpp spells it,
    // escapes and array indices included.
    auto path = child(field);
    if (std::find(duplicates_.begin(), duplicates_.end(), path) != duplicates_.end()) {
        return fmt::format("duplicate field `{}`", field);
    }
    return std::nullopt;
}

// Extends this record's pointer by one escaped step: field "a/b" under "/rect" gives "/rect/a~1b".
// Without the escape, a '/' in a name would read as another level.
std::string RecordReader::child(std::string_view field) const {
    std::string out = pointer_ + "/";
    for (char c : field) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Scalars hold no members, so the pointer and the duplicates go unused here and in the conversions
// below. Nothing is coerced: the number 5 is not accepted as a string.
Arg<std::string> FromJson<std::string>::convert(const json& v, const std::string&,
                                                const std::vector<std::string>&) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}
Arg<bool> FromJson<bool>::convert(const json& v, const std::string&,
                                  const std::vector<std::string>&) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}
Arg<double> FromJson<double>::convert(const json& v, const std::string&,
                                      const std::vector<std::string>&) {
    // Integers are accepted as well, so a window may send 5 where 5.0 is meant.
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}
Arg<float> FromJson<float>::convert(const json& v, const std::string&,
                                    const std::vector<std::string>&) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
    // Reads as double first and then rounds to float, so digits beyond float precision are lost
    // without an error.
    return static_cast<float>(v.get<double>());
}
Arg<std::uint64_t> FromJson<std::uint64_t>::convert(const json& v, const std::string&,
                                                    const std::vector<std::string>&) {
    return whole<std::uint64_t>(v, "u64");
}
Arg<std::uint32_t> FromJson<std::uint32_t>::convert(const json& v, const std::string&,
                                                    const std::vector<std::string>&) {
    return whole<std::uint32_t>(v, "u32");
}
Arg<std::int64_t> FromJson<std::int64_t>::convert(const json& v, const std::string&,
                                                  const std::vector<std::string>&) {
    return whole<std::int64_t>(v, "i64");
}
Arg<std::uint8_t> FromJson<std::uint8_t>::convert(const json& v, const std::string&,
                                                  const std::vector<std::string>&) {
    return whole<std::uint8_t>(v, "u8");
}
Arg<json> FromJson<json>::convert(const json& v, const std::string&,
                                  const std::vector<std::string>&) {
    return v;
}

std::string ArgReader::error(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// Has three outcomes: an error text for a bytes payload, no error with `member` set, or no error
// with `member` null. The caller decides whether null is a failure (required) or an empty result
// (optional). The pointer refers into the payload and is valid while that lives unchanged.
std::optional<std::string> ArgReader::lookup(std::string_view key, const json*& member) const {
    member = nullptr;
    if (payload_.is_bytes()) {
        return error(
            key, fmt::format(
                     "command {} expected a value for key {} but the IPC call used a bytes payload",
                     command_, key));
    }
    const json* obj = payload_.as_json();
    // A payload that is JSON but no object, such as an array, counts as having no members, so a
    // required key is reported as missing.
    if (obj && obj->is_object()) {
        auto it = obj->find(key);
        if (it != obj->end()) member = &*it;
    }
    return std::nullopt;
}

}  // namespace orvel::ipc
