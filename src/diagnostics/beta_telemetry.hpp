#pragma once
// Pre-release telemetry: the queue of error and warning lines for upload.
#include <string>

namespace orvel::beta_telemetry {

// Takes one complete redacted log line (no newline) of level error or warn.
void queue_alert_line(std::string line);

}  // namespace orvel::beta_telemetry
