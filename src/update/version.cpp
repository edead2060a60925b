/*
 * Turns version texts into comparable values in two steps: parse_version splits and checks the
 * text, and compare_versions orders the results. pending_update_if_newer joins the two to decide
 * whether a remembered update is still worth offering, while sanitize_app_notes separately filters
 * release notes. Malformed input comes back as an empty optional, and no state is kept between
 * calls.
 */
#include "update/version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace orvel::update {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A lone "0" passes but "01" does not. from_chars reports a value too large for the type, so an
// overflowing number makes the version invalid instead of wrapping.
bool number(std::string_view s, unsigned long long& out) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

bool identifiers(std::string_view s, bool pre, std::vector<std::string>& out) {
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        // An empty piece means a leading, trailing or doubled dot, or nothing after the '+' or
        // '-', as in "1.0.0-" or "1.0.0-a..b".
        if (id.empty()) return false;
        for (unsigned char c : id)
            if (!std::isalnum(c) && c != '-') return false;
        if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

int compare_ids(const std::string& a, const std::string& b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // With no leading zeros, as in pre-release parts, the longer number is the larger, so "10"
        // beats "9" without conversion and digit strings of any length compare without overflow.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (an != bn) return an ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (int c = compare_ids(a[i], b[i]); c != 0) return c;
    // Equal up to the shorter list's end, so the longer list wins: "alpha.1" is above "alpha".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    std::string_view rest = text;
    // The build part is cut off first because it may itself contain '-': "1.0.0+a-b" has no
    // pre-release part.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        if (!identifiers(rest.substr(plus + 1), false, v.build)) return std::nullopt;
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        if (!identifiers(rest.substr(dash + 1), true, v.pre)) return std::nullopt;
        rest = rest.substr(0, dash);
    }
    const auto d1 = rest.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    const auto d2 = rest.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    if (!number(rest.substr(0, d1), v.major) ||
        !number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) || !number(rest.substr(d2 + 1), v.patch))
        return std::nullopt;
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release outranks its own pre-releases, so 1.0.0 is above 1.0.0-rc. The general list
    // comparison would put the empty list lower.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_lists(a.pre, b.pre); c != 0) return c;
    return compare_lists(a.build, b.build);
}

std::optional<std::string> pending_update_if_newer(std::string_view current,
                                                   const std::optional<std::string>& pending) {
    if (!pending) return std::nullopt;
    const std::string_view kept = trim(*pending);
    if (kept.empty()) return std::nullopt;
    auto strip_v = [](std::string_view s) {
        s = trim(s);
        while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
        return s;
    };
    auto cur = parse_version(strip_v(current));
    // The 'v's are stripped only for parsing; the result is built from `kept`, so "v1.3.0" is
    // returned with its 'v'.
    auto pen = parse_version(strip_v(kept));
    if (!cur || !pen) return std::nullopt;
    if (compare_versions(*pen, *cur) > 0) return std::string(kept);
    return std::nullopt;
}

std::optional<std::string> sanitize_app_notes(const std::optional<std::string>& notes) {
    if (!notes) return std::nullopt;
    const std::string_view t = trim(*notes);
    if (t.empty()) return std::nullopt;
    if (t.starts_with("## [")) return std::nullopt;
    for (std::string_view h : {"### Features", "### Fixes", "### Changes"})
        if (t.find(h) != std::string_view::npos) return std::nullopt;
    return std::string(t);
}

}  // namespace orvel::update
