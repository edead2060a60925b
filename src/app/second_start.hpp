#pragma once
// A second start of the program hands its command line to the running
// instance: sign-in callback URLs among the arguments start the sign-in
// completion, and the main window is shown and focused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::shell {
class Shell;
}

namespace orvel::app {

// The code of a sign-in callback (trimmed; scheme "orvel" in any case, host
// "auth", the first non-empty form-decoded query parameter "code").
std::optional<std::string> auth_code_from_deep_link(std::string_view url);

// GUI thread. `args` starts with the program path; `cwd` is not used.
void handle_second_start(shell::Shell& shell, const std::vector<std::string>& args,
                         const std::string& cwd);

}  // namespace orvel::app
