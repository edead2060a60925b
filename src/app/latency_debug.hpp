#pragma once
// The latency trace lives beside the data directory it writes into, so that
// every area can mark its steps; the shell's callers use it under this name.
#include "config/latency_trace.hpp"

namespace orvel::app {

using config::latency_debug_enabled;
using config::latency_trace_line;
using config::latency_trace_write;
using config::latency_trace_write_at;

}  // namespace orvel::app
