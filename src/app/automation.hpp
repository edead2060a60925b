#pragma once
// The `--automation` flag lets WebKitWebDriver drive the program's windows.
// It is honoured only when the environment allows it, so a stray flag on a
// desktop launcher can never hand the windows to a remote driver.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvel::app {

inline constexpr std::string_view kAutomationFlag = "--automation";
inline constexpr std::string_view kAllowAutomationEnv = "ORVEL_ALLOW_AUTOMATION";

// Whether the command line asks for automation; an error (with the message
// to print) when it does and `allow_env` is not exactly "1".
Result<bool> automation_requested(const std::vector<std::string>& args, const char* allow_env);

}  // namespace orvel::app
