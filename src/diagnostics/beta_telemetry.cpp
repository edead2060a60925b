#include "diagnostics/beta_telemetry.hpp"

namespace orvel::beta_telemetry {

// Seam for the logger: keeps nothing until the pre-release upload queue is built.
void queue_alert_line(std::string) {}

}  // namespace orvel::beta_telemetry
