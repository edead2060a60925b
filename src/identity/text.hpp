#pragma once
// Small text helpers shared by the identity and injection modules.
#include <string>
#include <string_view>
#include <vector>

namespace orvel::identity {

// Removes leading and trailing Unicode White_Space from UTF-8 text.
std::string_view trim_unicode(std::string_view text);
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
// Full Unicode lower case (invalid UTF-8 is lower-cased as ASCII).
std::string unicode_lower(std::string_view text);
// The text after the last '/', the whole text when it has none.
std::string_view final_path_component(std::string_view path);
// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_lenient(std::string_view bytes);
bool valid_utf8(std::string_view bytes);
// Splits at any of the separator characters, trims pieces, drops empty ones.
std::vector<std::string> split_trimmed(std::string_view text, std::string_view separators);

}  // namespace orvel::identity
