#include "app/automation.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvel::app {

Result<bool> automation_requested(const std::vector<std::string>& args, const char* allow_env) {
    // args[0] is the program itself.
    const bool asked = std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                                   [](const std::string& a) { return a == kAutomationFlag; });
    if (!asked) return false;
    if (allow_env && std::string_view(allow_env) == "1") return true;
    return fail(
        fmt::format("{} refused: remote control of the windows is only allowed when the "
                    "environment variable {}=1 is set",
                    kAutomationFlag, kAllowAutomationEnv));
}

}  // namespace orvel::app
