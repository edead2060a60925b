#pragma once
// The questions the command line can ask without starting the program:
// --help and --version are answered on standard output, an option the
// program does not know on standard error with the usage; either way the
// process ends there, having created nothing.
#include <optional>
#include <string>
#include <vector>

namespace orvel::app {

struct CommandLineAnswer {
    int exit_code = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// The options, as --help prints them.
std::string usage_text();

// The answer when `args` (args[0] the program) asks a question or names an
// unknown option; none when the program should start. URLs of the "orvel"
// scheme, the automation flag and GTK's standard options are the program's.
std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string>& args);

}  // namespace orvel::app
