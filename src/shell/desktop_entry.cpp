/*
 * Escapes program paths for the values of a desktop entry file. Both escapers work byte by byte
 * and refuse control characters, so a newline in a path cannot start another key. Bytes from 0x80
 * up pass unchanged, which keeps UTF-8 paths intact.
 */
#include "shell/desktop_entry.hpp"

#include <fmt/format.h>

namespace orvel::shell {

Result<std::string> desktop_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (unsigned char c : argument) {
        if (c < 0x20 || c == 0x7f)
            return fail(fmt::format("a control character (0x{:02x}) cannot be written into Exec",
                                    static_cast<unsigned>(c)));
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += static_cast<char>(c);
    }
    quoted += '"';
    // The second pass must run over the quoted text, because it also doubles the backslashes the
    // first pass added. The argument a$b becomes "a\$b" and then "a\\$b", and a single backslash
    // ends up as four.
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

// Only the first byte can meet an empty output, so later spaces stay as they are: two leading
// spaces become "\s" and a plain space.
Result<std::string> desktop_string_value(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f)
            return fail(
                fmt::format("a control character (0x{:02x}) cannot be written into a "
                            "desktop entry",
                            static_cast<unsigned>(c)));
        if (c == '\\')
            out += "\\\\";
        else if (c == ' ' && out.empty())
            out += "\\s";
        else
            out += static_cast<char>(c);
    }
    return out;
}

Result<std::string> desktop_try_exec_line(std::string_view program) {
    auto value = desktop_string_value(program);
    if (!value) return std::unexpected(value.error());
    return "TryExec=" + *value + "\n";
}

}  // namespace orvel::shell
