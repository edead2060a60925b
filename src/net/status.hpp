#pragma once
// Standard HTTP reason phrases from our own table: HTTP/2 replies carry none,
// and what a server writes after the code is not to be trusted for display.
#include <string>
#include <string_view>

namespace orvel::net {

// "Not Found" for 404; empty for a code without a registered phrase.
std::string_view reason_phrase(int status);

// "404 Not Found"; just "599" when the code has no registered phrase.
std::string status_text(int status);

// 200..299.
constexpr bool is_success(int status) {
    return status >= 200 && status <= 299;
}

}  // namespace orvel::net
