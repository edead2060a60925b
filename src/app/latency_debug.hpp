#pragma once
// The latency trace switch: ORVEL_LATENCY_DEBUG set to "1" or "true" (any
// case), else a regular file "latency-debug" in the data directory. Checked
// afresh on every call.
namespace orvel::app {

bool latency_debug_enabled();

}  // namespace orvel::app
