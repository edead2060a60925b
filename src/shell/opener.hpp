#pragma once
// Hands a URL to the desktop ("xdg-open", as an argument vector, reaped by
// the main loop). Callers check the URL against the opener's allow-list.
#include <string_view>

#include "common/error.hpp"

namespace orvel::shell {

Result<void> launch_uri(std::string_view uri);

}  // namespace orvel::shell
