#pragma once
// Writing desktop entries: the Exec value of one program argument, quoted by
// the Desktop Entry rules.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::shell {

// One argument as it stands in an Exec value: always double-quoted, with
// '"', '`', '$' and '\' backslash-escaped inside the quotes, then the
// string-value escaping of the key file applied (each '\' doubled) and '%'
// written as "%%". Control characters cannot be written and are refused.
Result<std::string> desktop_exec_argument(std::string_view argument);

// A path as a string value (TryExec, Path): '\\' doubled, a leading space
// escaped; control characters are refused.
Result<std::string> desktop_string_value(std::string_view path);

// The line "TryExec=<program>\n": a desktop hides the entry once the program
// is gone, so an entry left behind by a removed package starts nothing.
Result<std::string> desktop_try_exec_line(std::string_view program);

}  // namespace orvel::shell
