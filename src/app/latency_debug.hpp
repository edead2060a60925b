#pragma once
// The latency trace switch: ORVEL_LATENCY_DEBUG set to "1" or "true" (any
// case), else a regular file "latency-debug" in the data directory. Checked
// afresh on every call.
#include <string_view>

namespace orvel::app {

bool latency_debug_enabled();

// Appends "<microseconds since 1970>\t<marker>\n" to latency-trace.log in
// the data directory while the switch is on; failures are ignored.
void latency_trace_write(std::string_view marker);

}  // namespace orvel::app
