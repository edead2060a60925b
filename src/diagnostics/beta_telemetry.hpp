#pragma once
// Pre-release telemetry: the queue of error and warning lines for upload and
// the per-run session identifier.
#include <string>

namespace orvel::beta_telemetry {

// Takes one complete redacted log line (no newline) of level error or warn.
void queue_alert_line(std::string line);

// A random v4 UUID made on first use, the same for the whole process.
const std::string& session_id();

struct BetaTelemetryState {
    bool beta_build = false;
    bool telemetry_forced = false;
    std::string session_id;
};
BetaTelemetryState current_state();

}  // namespace orvel::beta_telemetry
