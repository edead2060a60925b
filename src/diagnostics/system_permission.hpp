#pragma once
// Where a platform's settings page for a system permission lives.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::diagnostics {

// Linux has no page for "microphone", "input_monitoring", "accessibility" or
// "notifications" (none); any other name fails with "Unknown permission: <name>".
Result<std::optional<std::string>> system_permission_uri(std::string_view platform,
                                                         std::string_view permission);

}  // namespace orvel::diagnostics
