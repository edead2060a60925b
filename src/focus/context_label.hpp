#pragma once
// The short application label used as polishing context and in the overlay:
// "name — title", or one of them, or "Active app".
#include <optional>
#include <string>
#include <string_view>

namespace orvel::focus {

std::string format_context_app_label(std::optional<std::string_view> app_name,
                                     std::optional<std::string_view> window_title);

}  // namespace orvel::focus
