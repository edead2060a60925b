#pragma once
// Accent colours of dictation modes arrive as CSS texts (mostly OKLCH); panel
// applets draw with plain sRGB, so every colour is published as "#rrggbb".
#include <string>
#include <string_view>

namespace orvel::panel_bus {

// The colour published when a text cannot be read as a colour.
inline constexpr std::string_view kFallbackAccent = "#5a9ec4";

// "#rrggbb" (lower case) for a hex, OKLCH or rgb() colour; the empty text for
// an empty or blank one; kFallbackAccent for anything else. Never fails.
std::string css_accent_to_srgb_hex(std::string_view css);

}  // namespace orvel::panel_bus
