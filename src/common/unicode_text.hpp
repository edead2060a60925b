#pragma once
// Text helpers that follow Unicode rather than ASCII where user-visible
// names are compared: trimming of Unicode white space and locale-independent
// full lower-casing.
#include <string>
#include <string_view>

namespace orvel::text {

// True for the code points of the Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

// True when `s` is empty after trimming.
bool is_blank(std::string_view s);

// Full Unicode lower-casing, the same in every locale ("I" stays "i" in a
// Turkish session). Text that is not valid UTF-8 has only its ASCII letters
// lowered.
std::string to_lower(std::string_view s);

// Only A-Z become a-z.
std::string ascii_lower(std::string_view s);

}  // namespace orvel::text
