#pragma once
// RFC 3339 instants: the one text form of time in data.db and JSON records.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime now_utc();

enum class UtcSuffix {
    Offset,  // "+00:00": the stored form in data.db
    Z,       // "Z": the JSON form
};

// "2024-05-01T08:00:00+00:00", with a fraction only when non-zero, using the
// fewest of 3, 6 or 9 digits that hold it exactly.
std::string format_rfc3339(UtcTime t, UtcSuffix suffix = UtcSuffix::Offset);

// Parses an RFC 3339 date-time with any offset (or Z) and converts to UTC.
// Accepts "T", "t" or a space between date and time and 1 to 9 fraction
// digits; anything else gives nullopt.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace orvel
