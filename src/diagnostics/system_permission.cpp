#include "diagnostics/system_permission.hpp"

#include <fmt/format.h>

namespace orvel::diagnostics {

Result<std::optional<std::string>> system_permission_uri(std::string_view platform,
                                                         std::string_view permission) {
    bool known = permission == "microphone" || permission == "input_monitoring" ||
                 permission == "accessibility" || permission == "notifications";
    if (!known) return fail(fmt::format("Unknown permission: {}", permission));
    (void)platform;  // only Linux is built; it has no settings page to open
    return std::optional<std::string>{};
}

}  // namespace orvel::diagnostics
