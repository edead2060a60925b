#include "diagnostics/beta_telemetry.hpp"

#include "common/uuid.hpp"
#include "log/app_log.hpp"

namespace orvel::beta_telemetry {

// Seam for the logger: keeps nothing until the pre-release upload queue is built.
void queue_alert_line(std::string) {}

const std::string& session_id() {
    static const std::string id = new_uuid_v4();
    return id;
}

BetaTelemetryState current_state() {
    const bool beta = app_log::is_prerelease_build();
    return {beta, beta, session_id()};
}

}  // namespace orvel::beta_telemetry
