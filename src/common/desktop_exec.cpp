#include "common/desktop_exec.hpp"

namespace orvel {

bool has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::optional<std::string> desktop_exec_argument(std::string_view path) {
    if (has_control_character(path)) return std::nullopt;
    constexpr std::string_view kReserved = " \t\n\"'\\<>~|&;$*?#()`";
    const bool quote = path.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : path) {
        if (quote && (c == '"' || c == '$' || c == '\\' || c == '`')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::optional<std::string> dbus_exec_argument(std::string_view path) {
    if (has_control_character(path)) return std::nullopt;
    auto plain = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
               c == '@' || c == '%' || c == '=' || c >= 0x80;
    };
    bool quote = path.empty();
    for (unsigned char c : path)
        if (!plain(c)) quote = true;
    if (!quote) return std::string(path);
    // Inside single quotes nothing is special to the splitting; a quote
    // closes, is escaped and reopens. The file itself is read with the
    // desktop-entry escapes first, so each backslash is written twice.
    std::string out = "'";
    for (char c : path) {
        if (c == '\'')
            out += "'\\\\''";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    out += '\'';
    return out;
}

}  // namespace orvel
