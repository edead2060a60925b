#include "config/json_reader.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

namespace orvel::config::json {
namespace {

// Feeds nlohmann's lexer while counting lines and columns, so that values
// built by the SAX handler know where they stood.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, Position* at) : p_(p), at_(at) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        if (*p_ == '\n') {
            ++at_->line;
            at_->column = 0;
        } else {
            ++at_->column;
        }
        ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    Position* at_;
};

// Builds a Node tree; keeps repeated keys and positions.
class TreeBuilder {
public:
    using J = nlohmann::json;

    explicit TreeBuilder(const Position* at) : at_(at) {}

    bool null() { return attach(Node(Node::Type::Null)); }
    bool boolean(bool v) {
        Node n(Node::Type::Boolean);
        n.boolean = v;
        return attach(std::move(n));
    }
    // The lexer gives a signed integer only for text with a minus sign.
    bool number_integer(J::number_integer_t v) {
        Node n(Node::Type::Negative);
        n.negative_value = v;
        return attach(std::move(n));
    }
    bool number_unsigned(J::number_unsigned_t v) {
        Node n(Node::Type::Unsigned);
        n.unsigned_value = v;
        return attach(std::move(n));
    }
    bool number_float(J::number_float_t v, const J::string_t& spelling) {
        if (!std::isfinite(v)) return stop("number out of range");
        Node n(Node::Type::Float);
        n.float_value = v;
        n.text = spelling;
        return attach(std::move(n));
    }
    bool string(J::string_t& v) {
        Node n(Node::Type::String);
        n.text = std::move(v);
        return attach(std::move(n));
    }
    bool binary(J::binary_t&) { return stop("unexpected binary value"); }
    bool start_object(std::size_t) { return open(Node::Type::Object); }
    bool key(J::string_t& k) {
        stack_.back().keys.push_back(Key{std::move(k), *at_});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Type::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // "[json.exception.parse_error.101] parse error at line 1, column 4:
        // syntax error ...; last read: '...'": keep the readable middle. The
        // echoed token may be part of a credential, so it is cut off.
        // Overflow (out_of_range 406) names the token and no position.
        if (dynamic_cast<const nlohmann::detail::out_of_range*>(&ex))
            return stop("number out of range");
        std::string text = ex.what();
        if (auto p = text.find("] "); p != std::string::npos) text.erase(0, p + 2);
        if (auto p = text.find("; last read:"); p != std::string::npos) text.erase(p);
        error_ = std::move(text);
        return false;
    }

    Result<Node> finish(bool ok) {
        if (!ok || !error_.empty() || !have_root)
            return fail(error_.empty() ? std::string("invalid JSON") : error_);
        return std::move(root_);
    }

private:
    bool stop(std::string_view what) {
        error_ = fmt::format("{} at line {} column {}", what, at_->line, at_->column);
        return false;
    }
    bool open(Node::Type t) {
        if (stack_.size() >= kMaxDepth) return stop("recursion limit exceeded");
        Node n(t);
        n.pos = *at_;
        stack_.push_back(std::move(n));
        return true;
    }
    bool close() {
        Node n = std::move(stack_.back());
        stack_.pop_back();
        n.end = *at_;
        return place(std::move(n));
    }
    bool attach(Node n) {
        n.pos = *at_;
        return place(std::move(n));
    }
    bool place(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
            have_root = true;
        } else {
            stack_.back().elements.push_back(std::move(n));
        }
        return true;
    }

    const Position* at_;
    std::vector<Node> stack_;
    Node root_;
    bool have_root = false;
    std::string error_;
};

template <class J>
Status convert(const J& v, Node& out, std::size_t depth) {
    using nlohmann::detail::value_t;
    switch (v.type()) {
        case value_t::null: out.type = Node::Type::Null; return {};
        case value_t::boolean:
            out.type = Node::Type::Boolean;
            out.boolean = v.template get<bool>();
            return {};
        case value_t::number_integer: {
            // A value built in code may hold a non-negative number as signed.
            auto i = v.template get<std::int64_t>();
            if (i >= 0) {
                out.type = Node::Type::Unsigned;
                out.unsigned_value = static_cast<std::uint64_t>(i);
            } else {
                out.type = Node::Type::Negative;
                out.negative_value = i;
            }
            return {};
        }
        case value_t::number_unsigned:
            out.type = Node::Type::Unsigned;
            out.unsigned_value = v.template get<std::uint64_t>();
            return {};
        case value_t::number_float: {
            double d = v.template get<double>();
            if (!std::isfinite(d)) return fail("number out of range");
            out.type = Node::Type::Float;
            out.float_value = d;
            return {};
        }
        case value_t::string:
            out.type = Node::Type::String;
            out.text = v.template get_ref<const typename J::string_t&>();
            return {};
        case value_t::array:
            if (depth >= kMaxDepth) return fail("recursion limit exceeded");
            out.type = Node::Type::Array;
            out.elements.resize(v.size());
            for (std::size_t i = 0; i < v.size(); ++i)
                if (auto s = convert(v[i], out.elements[i], depth + 1); !s) return s;
            return {};
        case value_t::object:
            if (depth >= kMaxDepth) return fail("recursion limit exceeded");
            out.type = Node::Type::Object;
            out.keys.reserve(v.size());
            out.elements.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) {
                out.keys.push_back(Key{it.key(), {}});
                out.elements.emplace_back();
                if (auto s = convert(it.value(), out.elements.back(), depth + 1); !s) return s;
            }
            return {};
        case value_t::binary:
        case value_t::discarded: break;
    }
    return fail("unexpected binary value");
}

// Cuts echoed text to a bounded length at a UTF-8 boundary.
std::string clip(std::string_view s) {
    constexpr std::size_t kMax = 48;
    if (s.size() <= kMax) return std::string(s);
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + "…";
}

std::string shortest(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string one_of(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0: return "there are no variants";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: break;
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

}  // namespace

// ---- Parsing ------------------------------------------------------------

Result<Node> parse_text(std::string_view text) {
    Position at{1, 0};
    TreeBuilder builder(&at);
    bool ok = false;
    try {
        CountingIterator first(text.data(), &at);
        CountingIterator last(text.data() + text.size(), &at);
        ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true);
    } catch (const std::exception& e) {
        return fail(std::string("invalid JSON: ") + e.what());
    }
    return builder.finish(ok);
}

Result<Node> from_value(const nlohmann::json& value) {
    Node n;
    if (auto s = convert(value, n, 0); !s) return std::unexpected(std::move(s.error()));
    return n;
}

Result<Node> from_value(const nlohmann::ordered_json& value) {
    Node n;
    if (auto s = convert(value, n, 0); !s) return std::unexpected(std::move(s.error()));
    return n;
}

// ---- Context ------------------------------------------------------------

ReadContext::Scope::Scope(ReadContext& c, std::string_view key, bool sensitive)
    : c_(c), was_sensitive_(c.sensitive_) {
    c_.path_.push_back(Segment{key, 0, false});
    c_.sensitive_ = c_.sensitive_ || sensitive;
}

ReadContext::Scope::Scope(ReadContext& c, std::size_t index) : c_(c), was_sensitive_(c.sensitive_) {
    c_.path_.push_back(Segment{{}, index, true});
}

ReadContext::Scope::~Scope() {
    c_.path_.pop_back();
    c_.sensitive_ = was_sensitive_;
}

std::string ReadContext::path() const {
    std::string out;
    for (const Segment& s : path_) {
        if (s.is_index) {
            out += fmt::format("[{}]", s.index);
        } else {
            if (!out.empty()) out += '.';
            out += s.key;
        }
    }
    return out;
}

std::unexpected<Error> ReadContext::fail(Position at, std::string message) const {
    std::string p = path();
    std::string text = p.empty() ? std::move(message) : p + ": " + message;
    if (at.known()) text += fmt::format(" at line {} column {}", at.line, at.column);
    return std::unexpected(Error(std::move(text)));
}

std::string ReadContext::describe(const Node& n) const {
    switch (n.type) {
        case Node::Type::Null: return "null";
        case Node::Type::Boolean:
            return sensitive_ ? "boolean" : fmt::format("boolean `{}`", n.boolean);
        case Node::Type::Unsigned:
            return sensitive_ ? "integer" : fmt::format("integer `{}`", n.unsigned_value);
        case Node::Type::Negative:
            return sensitive_ ? "integer" : fmt::format("integer `{}`", n.negative_value);
        case Node::Type::Float:
            if (sensitive_) return "floating point";
            return fmt::format("floating point `{}`",
                               n.text.empty() ? shortest(n.float_value) : clip(n.text));
        case Node::Type::String:
            return sensitive_ ? "string" : fmt::format("string \"{}\"", clip(n.text));
        case Node::Type::Array: return "sequence";
        case Node::Type::Object: return "map";
    }
    return "value";
}

std::unexpected<Error> ReadContext::invalid_type(const Node& n, std::string_view expected) const {
    return fail(n.pos, fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

std::unexpected<Error> ReadContext::invalid_value(const Node& n, std::string_view expected) const {
    return fail(n.pos, fmt::format("invalid value: {}, expected {}", describe(n), expected));
}

// ---- Values -------------------------------------------------------------

Status read_value(ReadContext& c, const Node& n, bool& out) {
    if (n.type != Node::Type::Boolean) return c.invalid_type(n, "a boolean");
    out = n.boolean;
    return {};
}

Status read_value(ReadContext& c, const Node& n, std::string& out) {
    if (n.type != Node::Type::String) return c.invalid_type(n, "a string");
    out = n.text;
    return {};
}

namespace {
template <class U>
Status read_unsigned(ReadContext& c, const Node& n, U& out, std::string_view name) {
    if (n.type == Node::Type::Unsigned) {
        if (n.unsigned_value > std::numeric_limits<U>::max()) return c.invalid_value(n, name);
        out = static_cast<U>(n.unsigned_value);
        return {};
    }
    if (n.type == Node::Type::Negative) return c.invalid_value(n, name);
    return c.invalid_type(n, name);
}
}  // namespace

Status read_value(ReadContext& c, const Node& n, std::uint32_t& out) {
    return read_unsigned(c, n, out, "u32");
}

Status read_value(ReadContext& c, const Node& n, std::uint64_t& out) {
    return read_unsigned(c, n, out, "u64");
}

Status read_value(ReadContext& c, const Node& n, std::int32_t& out) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (n.type == Node::Type::Unsigned) {
        if (n.unsigned_value > static_cast<std::uint64_t>(hi)) return c.invalid_value(n, "i32");
        out = static_cast<std::int32_t>(n.unsigned_value);
        return {};
    }
    if (n.type == Node::Type::Negative) {
        if (n.negative_value < lo) return c.invalid_value(n, "i32");
        out = static_cast<std::int32_t>(n.negative_value);
        return {};
    }
    return c.invalid_type(n, "i32");
}

namespace {
bool as_double(const Node& n, double& out) {
    switch (n.type) {
        case Node::Type::Unsigned: out = static_cast<double>(n.unsigned_value); return true;
        case Node::Type::Negative: out = static_cast<double>(n.negative_value); return true;
        case Node::Type::Float: out = n.float_value; return true;
        default: return false;
    }
}
}  // namespace

Status read_value(ReadContext& c, const Node& n, double& out) {
    if (!as_double(n, out)) return c.invalid_type(n, "f64");
    return {};
}

Status read_value(ReadContext& c, const Node& n, float& out) {
    double d = 0;
    if (!as_double(n, d)) return c.invalid_type(n, "f32");
    // Saturate rather than become infinite: an infinite value could not be
    // written back as a number.
    constexpr double kMax = std::numeric_limits<float>::max();
    out = static_cast<float>(d > kMax ? kMax : d < -kMax ? -kMax : d);
    return {};
}

Status read_value(ReadContext& c, const Node& n, StringMap& out) {
    if (n.type != Node::Type::Object) return c.invalid_type(n, "a map");
    StringMap map;
    for (std::size_t i = 0; i < n.keys.size(); ++i) {
        ReadContext::Scope scope(c, n.keys[i].text, false);
        std::string value;
        if (auto s = read_value(c, n.elements[i], value); !s) return s;
        map.insert_or_assign(n.keys[i].text, std::move(value));
    }
    out = std::move(map);
    return {};
}

// ---- Records and enumerations --------------------------------------------

namespace detail {

std::unexpected<Error> duplicate_field(const ReadContext& c, const Key& at, std::string_view key) {
    return c.fail(at.pos, fmt::format("duplicate field `{}`", key));
}

std::unexpected<Error> missing_field(const ReadContext& c, const Node& object,
                                     std::string_view key) {
    return c.fail(object.end, fmt::format("missing field `{}`", key));
}

std::unexpected<Error> short_array(const ReadContext& c, const Node& array, std::string_view name,
                                   std::size_t fields) {
    return c.fail(array.end, fmt::format("invalid length {}, expected struct {} with {} elements",
                                         array.elements.size(), name, fields));
}

std::unexpected<Error> long_array(const ReadContext& c, const Node& array) {
    return c.fail(array.end, fmt::format("invalid length {}, expected fewer elements in array",
                                         array.elements.size()));
}

}  // namespace detail

Status read_enum_index(ReadContext& c, const Node& n, std::string_view enum_name,
                       std::span<const std::string_view> names, std::size_t& index) {
    auto find = [&](const std::string& text, Position at) -> Status {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text) {
                index = i;
                return {};
            }
        }
        return c.fail(at,
                      fmt::format("unknown variant `{}`, expected {}", clip(text), one_of(names)));
    };
    if (n.type == Node::Type::String) return find(n.text, n.pos);
    if (n.type == Node::Type::Object) {
        if (n.keys.size() != 1)
            return c.fail(n.end, fmt::format("invalid value: map with {} entries, expected enum {} "
                                             "as a name or a map with one name",
                                             n.keys.size(), enum_name));
        if (auto s = find(n.keys[0].text, n.keys[0].pos); !s) return s;
        const Node& v = n.elements[0];
        if (v.type != Node::Type::Null)
            return c.invalid_type(v, fmt::format("unit variant {}::{}", enum_name, names[index]));
        return {};
    }
    return c.invalid_type(n, fmt::format("enum {}", enum_name));
}

}  // namespace orvel::config::json
