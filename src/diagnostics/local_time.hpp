#pragma once
// Local wall-clock texts for the diagnostics (event times, report names).
#include <chrono>
#include <string>

namespace orvel::diagnostics {

// RFC 3339 in local time with its numeric offset ("2025-03-01T15:05:09.123+01:00"),
// the fraction in the fewest of 0, 3, 6 or 9 digits that hold it.
std::string local_rfc3339(std::chrono::system_clock::time_point when);

// strftime of the local time.
std::string local_strftime(std::chrono::system_clock::time_point when, const char* format);

}  // namespace orvel::diagnostics
