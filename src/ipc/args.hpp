#pragma once
// Reading a command's named arguments from the call's payload, with the
// exact error texts the windows receive:
//   invalid args `K` for command `N`: <reason>
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.hpp"

namespace orvel::ipc {

template <class T>
using Arg = std::expected<T, std::string>;

// How a JSON value of the wrong shape is described: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const json& value);
std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_value(const json& found, std::string_view expected);

// Conversion of one JSON value to a parameter type; the error is the reason
// only ("invalid type: …", "invalid value: …", "missing field `x`").
template <class T>
struct FromJson;

class RecordReader;

// A record argument type provides `static constexpr std::string_view kName`
// and `static Arg<T> read(RecordReader&)`.
template <class T>
concept Record = requires(RecordReader& r) {
    { T::read(r) } -> std::same_as<Arg<T>>;
    { T::kName } -> std::convertible_to<std::string_view>;
};

// Reads the fields of one record-valued member.
class RecordReader {
public:
    RecordReader(const json& object, std::string pointer,
                 const std::vector<std::string>& duplicates)
        : object_(object), pointer_(std::move(pointer)), duplicates_(duplicates) {}

    template <class T>
    Arg<T> required(std::string_view field) const {
        if (auto dup = duplicate(field)) return std::unexpected(*dup);
        auto it = object_.find(field);
        if (it == object_.end()) return std::unexpected(fmt::format("missing field `{}`", field));
        return FromJson<T>::convert(*it, child(field), duplicates_);
    }

    template <class T>
    Arg<std::optional<T>> optional(std::string_view field) const {
        if (auto dup = duplicate(field)) return std::unexpected(*dup);
        auto it = object_.find(field);
        if (it == object_.end() || it->is_null()) return std::optional<T>{};
        auto v = FromJson<T>::convert(*it, child(field), duplicates_);
        if (!v) return std::unexpected(v.error());
        return std::optional<T>(std::move(*v));
    }

private:
    std::optional<std::string> duplicate(std::string_view field) const;
    std::string child(std::string_view field) const;

    const json& object_;
    std::string pointer_;
    const std::vector<std::string>& duplicates_;
};

#define ORVEL_FROM_JSON(T)                                                 \
    template <>                                                            \
    struct FromJson<T> {                                                   \
        static Arg<T> convert(const json& v, const std::string& pointer,   \
                              const std::vector<std::string>& duplicates); \
    }

ORVEL_FROM_JSON(std::string);
ORVEL_FROM_JSON(bool);
ORVEL_FROM_JSON(double);
ORVEL_FROM_JSON(float);
ORVEL_FROM_JSON(std::uint64_t);
ORVEL_FROM_JSON(std::uint32_t);
ORVEL_FROM_JSON(std::int64_t);
ORVEL_FROM_JSON(std::uint8_t);
ORVEL_FROM_JSON(json);
#undef ORVEL_FROM_JSON

template <class E>
struct FromJson<std::vector<E>> {
    static Arg<std::vector<E>> convert(const json& v, const std::string& pointer,
                                       const std::vector<std::string>& duplicates) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<E> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto e = FromJson<E>::convert(v[i], pointer + "/" + std::to_string(i), duplicates);
            if (!e) return std::unexpected(e.error());
            out.push_back(std::move(*e));
        }
        return out;
    }
};

template <Record T>
struct FromJson<T> {
    static Arg<T> convert(const json& v, const std::string& pointer,
                          const std::vector<std::string>& duplicates) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, fmt::format("struct {}", T::kName)));
        RecordReader reader(v, pointer, duplicates);
        return T::read(reader);
    }
};

// Reads the named arguments of one call, in the order the body asks.
class ArgReader {
public:
    ArgReader(std::string_view command, const Payload& payload)
        : command_(command), payload_(payload) {}

    template <class T>
    Arg<T> required(std::string_view key) const {
        const json* member = nullptr;
        if (auto err = lookup(key, member)) return std::unexpected(*err);
        if (!member)
            return std::unexpected(
                error(key, fmt::format("command {} missing required key {}", command_, key)));
        auto v = FromJson<T>::convert(*member, "/" + std::string(key), payload_.duplicate_members);
        if (!v) return std::unexpected(error(key, v.error()));
        return v;
    }

    template <class T>
    Arg<std::optional<T>> optional(std::string_view key) const {
        const json* member = nullptr;
        if (auto err = lookup(key, member)) return std::unexpected(*err);
        if (!member || member->is_null()) return std::optional<T>{};
        auto v = FromJson<T>::convert(*member, "/" + std::string(key), payload_.duplicate_members);
        if (!v) return std::unexpected(error(key, v.error()));
        return std::optional<T>(std::move(*v));
    }

private:
    std::string error(std::string_view key, std::string_view reason) const;
    // Fails for a bytes payload; otherwise finds the member (null when absent).
    std::optional<std::string> lookup(std::string_view key, const json*& member) const;

    std::string_view command_;
    const Payload& payload_;
};

}  // namespace orvel::ipc

// Reads one argument into `var` or leaves the body with its error text.
#define ORVEL_ARG(var, expr)                                   \
    auto var##_arg = (expr);                                   \
    if (!var##_arg) return std::unexpected(var##_arg.error()); \
    auto var = std::move(*var##_arg)

#define ORVEL_CO_ARG(var, expr)                                   \
    auto var##_arg = (expr);                                      \
    if (!var##_arg) co_return std::unexpected(var##_arg.error()); \
    auto var = std::move(*var##_arg)
