#pragma once
// The error and warning lines a pre-release build keeps for its telemetry:
// the logger queues them, the telemetry (diagnostics/beta_telemetry) takes
// them when an upload is due. A release build keeps none.
#include <cstddef>
#include <string>
#include <vector>

namespace orvel::app_log {

inline constexpr std::size_t kMaxAlertLines = 80;

// Takes one complete redacted log line (no newline); the oldest goes when
// kMaxAlertLines wait.
void queue_alert_line(std::string line);
// Every waiting line, oldest first; the queue is empty afterwards.
std::vector<std::string> take_alert_lines();

}  // namespace orvel::app_log
