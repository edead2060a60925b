#pragma once
// Strict, table-driven reading of settings records from JSON.
//
// Every settings type is read by the same rules: a record is a JSON object
// (keys exact, unknown keys skipped, a known key given twice an error,
// absent keys take the record's absence values, required keys must be there)
// or a JSON array of its values in declaration order; an enumeration is its
// name as a string or a one-key object whose value is null. Input is either
// JSON text, parsed into a `Node` tree that keeps repeated keys and source
// positions, or an already parsed nlohmann value (no positions; its object
// type already dropped repeated keys).
//
// A type takes part by offering `Status read_json(ReadContext&, const Node&,
// T&)` in its own namespace, usually a one-liner over `read_record` or
// `read_enum` with a static table.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace orvel::config::json {

using Status = Result<void>;
using StringMap = std::map<std::string, std::string>;

// 1-based line and column of the last character read; line 0 when unknown
// (values that did not come from text).
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    bool known() const { return line != 0; }
};

// An object member's key; its value is the element at the same index.
struct Key {
    std::string text;
    Position pos;
};

struct Node {
    enum class Type : std::uint8_t {
        Null,
        Boolean,
        Unsigned,  // an integer written without a minus sign
        Negative,  // an integer written with a minus sign
        Float,     // a number with a fraction or exponent, or too large for 64 bits
        String,
        Array,
        Object,
    };

    Type type = Type::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0.0;
    // The string's value; for a number read from text, its source spelling.
    std::string text;
    // Array elements, or object member values.
    std::vector<Node> elements;
    // Object member keys, in source order; repeated keys are kept so that
    // readers can reject them.
    std::vector<Key> keys;
    Position pos;  // scalars: end of the token; containers: their opening bracket
    Position end;  // containers: their closing bracket

    Node() = default;
    explicit Node(Type t) : type(t) {}
};

// Containers nested deeper than this fail to read: a settings file is
// shallow, and the limit keeps hostile input from exhausting the stack.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON value with nothing but white space after it.
Result<Node> parse_text(std::string_view text);
// Converts a parsed value; fails only on nesting beyond kMaxDepth or a
// non-finite number.
Result<Node> from_value(const nlohmann::json& value);
Result<Node> from_value(const nlohmann::ordered_json& value);

// What a reader is doing: the key path for messages, and whether the value
// at hand is a credential whose content must not be echoed.
class ReadContext {
public:
    class Scope {
    public:
        Scope(ReadContext& c, std::string_view key, bool sensitive);
        Scope(ReadContext& c, std::size_t index);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReadContext& c_;
        bool was_sensitive_;
    };

    // "formatting.app_injection_rules[2].method"; empty at the top.
    std::string path() const;
    bool sensitive() const { return sensitive_; }

    // A failure at `at`, with the path in front and the position behind.
    std::unexpected<Error> fail(Position at, std::string message) const;
    std::unexpected<Error> invalid_type(const Node& n, std::string_view expected) const;
    std::unexpected<Error> invalid_value(const Node& n, std::string_view expected) const;
    // How a value shows in a message: `integer `5``, `string "x"`, `map`.
    std::string describe(const Node& n) const;

private:
    struct Segment {
        std::string_view key;
        std::size_t index = 0;
        bool is_index = false;
    };
    std::vector<Segment> path_;
    bool sensitive_ = false;
};

// ---- Values -------------------------------------------------------------

Status read_value(ReadContext& c, const Node& n, bool& out);
Status read_value(ReadContext& c, const Node& n, std::string& out);
Status read_value(ReadContext& c, const Node& n, std::uint32_t& out);
Status read_value(ReadContext& c, const Node& n, std::uint64_t& out);
Status read_value(ReadContext& c, const Node& n, std::int32_t& out);
Status read_value(ReadContext& c, const Node& n, double& out);
Status read_value(ReadContext& c, const Node& n, float& out);
// A JSON object whose values are strings; a repeated key keeps its last value.
Status read_value(ReadContext& c, const Node& n, StringMap& out);

template <class T>
concept HasReadJson = requires(ReadContext& c, const Node& n, T& t) {
    { read_json(c, n, t) } -> std::same_as<Status>;
};

template <HasReadJson T>
Status read_value(ReadContext& c, const Node& n, T& out) {
    return read_json(c, n, out);
}

// null reads as none; anything else as the inner value.
template <class T>
Status read_value(ReadContext& c, const Node& n, std::optional<T>& out) {
    if (n.type == Node::Type::Null) {
        out.reset();
        return {};
    }
    T value{};
    if (auto s = read_value(c, n, value); !s) return s;
    out = std::move(value);
    return {};
}

template <class T>
Status read_value(ReadContext& c, const Node& n, std::vector<T>& out) {
    if (n.type != Node::Type::Array) return c.invalid_type(n, "a sequence");
    std::vector<T> items;
    items.reserve(n.elements.size());
    for (std::size_t i = 0; i < n.elements.size(); ++i) {
        ReadContext::Scope scope(c, i);
        T item{};
        if (auto s = read_value(c, n.elements[i], item); !s) return s;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
}

// ---- Records ------------------------------------------------------------

enum class Presence : std::uint8_t {
    Optional,       // absent (or cut off an array) takes the absence value
    Required,       // absent fails with "missing field", cut off with "invalid length"
    KeyedOptional,  // optional when keyed, but an array must reach it
};

// The field tables' short spellings.
inline constexpr Presence R = Presence::Required;
inline constexpr Presence KO = Presence::KeyedOptional;

template <class T>
struct Field {
    std::string_view key;
    Presence presence = Presence::Optional;
    Status (*read)(ReadContext&, const Node&, T&) = nullptr;
    bool sensitive = false;       // credential: never echo the value in a message
    std::string_view alias = {};  // a second accepted key for the same field
};

template <class T>
struct RecordSpec {
    std::string_view name;  // "AppConfig": messages say "struct AppConfig"
    std::span<const Field<T>> fields;
    T (*absent)();  // the record with every absence value
};

template <auto P>
struct MemberOf;
template <class T, class M, M T::*P>
struct MemberOf<P> {
    using Owner = T;
};

// A field read by the generic reader of the member's type.
template <auto P>
constexpr Field<typename MemberOf<P>::Owner> field(std::string_view key,
                                                   Presence presence = Presence::Optional) {
    using T = typename MemberOf<P>::Owner;
    return Field<T>{
        key,
        presence,
        [](ReadContext& c, const Node& n, T& o) -> Status { return read_value(c, n, o.*P); },
        false,
        {}};
}

template <auto P>
constexpr Field<typename MemberOf<P>::Owner> secret_field(std::string_view key) {
    auto f = field<P>(key);
    f.sensitive = true;
    return f;
}

namespace detail {
// Non-template parts of the record reader.
std::unexpected<Error> duplicate_field(const ReadContext& c, const Key& at, std::string_view key);
std::unexpected<Error> missing_field(const ReadContext& c, const Node& object,
                                     std::string_view key);
std::unexpected<Error> short_array(const ReadContext& c, const Node& array, std::string_view name,
                                   std::size_t fields);
std::unexpected<Error> long_array(const ReadContext& c, const Node& array);
}  // namespace detail

template <class T>
Status read_fields_from_object(ReadContext& c, const Node& n, const RecordSpec<T>& spec, T& out,
                               std::string_view skip_key = {}) {
    const auto& fields = spec.fields;
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < n.keys.size(); ++m) {
        const std::string& key = n.keys[m].text;
        if (!skip_key.empty() && key == skip_key) continue;
        std::size_t i = 0;
        while (i < fields.size() && fields[i].key != key &&
               (fields[i].alias.empty() || fields[i].alias != key))
            ++i;
        if (i == fields.size()) continue;
        if (seen[i]) return detail::duplicate_field(c, n.keys[m], fields[i].key);
        seen[i] = true;
        ReadContext::Scope scope(c, fields[i].key, fields[i].sensitive);
        if (auto s = fields[i].read(c, n.elements[m], out); !s) return s;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].presence == Presence::Required)
            return detail::missing_field(c, n, fields[i].key);
    }
    return {};
}

template <class T>
Status read_fields_from_array(ReadContext& c, const Node& n, const RecordSpec<T>& spec, T& out,
                              std::size_t first_element = 0) {
    const auto& fields = spec.fields;
    const std::size_t available = n.elements.size() - first_element;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i >= available) {
            if (fields[i].presence == Presence::Optional) continue;
            ReadContext::Scope scope(c, fields[i].key, false);
            return detail::short_array(c, n, spec.name, first_element + fields.size());
        }
        ReadContext::Scope scope(c, fields[i].key, fields[i].sensitive);
        if (auto s = fields[i].read(c, n.elements[first_element + i], out); !s) return s;
    }
    if (available > fields.size()) return detail::long_array(c, n);
    return {};
}

template <class T>
Status read_record(ReadContext& c, const Node& n, const RecordSpec<T>& spec, T& out) {
    T value = spec.absent();
    Status s;
    if (n.type == Node::Type::Object)
        s = read_fields_from_object(c, n, spec, value);
    else if (n.type == Node::Type::Array)
        s = read_fields_from_array(c, n, spec, value);
    else
        return c.invalid_type(n, std::string("struct ") + std::string(spec.name));
    if (!s) return s;
    out = std::move(value);
    return {};
}

// ---- Enumerations -------------------------------------------------------

template <class E>
struct EnumName {
    std::string_view text;
    E value;
};

// Finds the accepted name `n` spells (a string, or a one-key object whose
// value is null); `names` are listed in the order the error message gives.
Status read_enum_index(ReadContext& c, const Node& n, std::string_view enum_name,
                       std::span<const std::string_view> names, std::size_t& index);

template <class E, std::size_t N>
Status read_enum(ReadContext& c, const Node& n, std::string_view enum_name,
                 const EnumName<E> (&names)[N], E& out) {
    std::string_view texts[N];
    for (std::size_t i = 0; i < N; ++i) texts[i] = names[i].text;
    std::size_t index = 0;
    if (auto s = read_enum_index(c, n, enum_name, texts, index); !s) return s;
    out = names[index].value;
    return {};
}

// The accepted name of `v` (empty when `names` does not list it).
template <class E, std::size_t N>
std::string_view name_of(const EnumName<E> (&names)[N], E v) {
    for (const auto& n : names)
        if (n.value == v) return n.text;
    return {};
}

// ---- Entry points -------------------------------------------------------

template <class T>
Result<T> read_node(const Node& n) {
    ReadContext c;
    T out{};
    if (auto s = read_value(c, n, out); !s) return std::unexpected(std::move(s.error()));
    return out;
}

template <class T>
Result<T> read_text(std::string_view text) {
    auto node = parse_text(text);
    if (!node) return std::unexpected(std::move(node.error()));
    return read_node<T>(*node);
}

template <class T>
Result<T> read_parsed(const nlohmann::json& value) {
    auto node = from_value(value);
    if (!node) return std::unexpected(std::move(node.error()));
    return read_node<T>(*node);
}

}  // namespace orvel::config::json
