#pragma once
// Turning reply bytes into text that is safe to show or log.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvel::net {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (one per
// maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// The first `max_chars` Unicode scalar values of the bytes read as lossy
// UTF-8; for error bodies before they are logged or shown.
std::string truncate_chars(std::string_view bytes, std::size_t max_chars);

// The bounded form used for error reply bodies everywhere: 200 characters.
inline constexpr std::size_t kErrorBodyChars = 200;
inline std::string error_body_excerpt(std::string_view body) {
    return truncate_chars(body, kErrorBodyChars);
}

}  // namespace orvel::net
