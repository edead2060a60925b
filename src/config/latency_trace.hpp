#pragma once
// The latency trace: time-stamped markers of the hotkey-to-recording path in
// "latency-trace.log" of the data directory. The switch is ORVEL_LATENCY_DEBUG
// set to "1" or "true" (any case), else a regular file "latency-debug" in the
// data directory; both are checked afresh on every call.
#include <chrono>
#include <string>
#include <string_view>

namespace orvel::config {

bool latency_debug_enabled();

// Appends "<µs since the epoch>\t<marker>\n" with one write when the switch
// is on. Every failure is silent. The file is created 0600; tabs, line ends
// and other control characters of the marker are escaped so that one call
// always writes exactly one line.
void latency_trace_write(std::string_view marker);
// The same for a moment already past (a step that could only note its time,
// such as the first byte of a request sent inside the network library).
void latency_trace_write_at(std::chrono::system_clock::time_point when, std::string_view marker);

// The line for a marker at a wall-clock time (a time before 1970 gives 0).
std::string latency_trace_line(std::chrono::system_clock::time_point when, std::string_view marker);

}  // namespace orvel::config
