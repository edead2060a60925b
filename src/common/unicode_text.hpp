#pragma once
// Names the settings code uses for the Unicode text helpers of
// common/text.hpp: trimming of Unicode white space and locale-independent
// full lower-casing ("I" stays "i" in a Turkish session). One implementation
// serves both headers.
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace orvel::text {

// True for the code points of the Unicode White_Space property.
inline bool is_unicode_whitespace(char32_t cp) {
    return is_white_space(cp);
}

// Only A-Z become a-z.
inline std::string ascii_lower(std::string_view s) {
    return to_ascii_lower(s);
}

}  // namespace orvel::text
