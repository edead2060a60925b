#pragma once
// Usage events sent to the account service, never awaited.
#include <nlohmann/json.hpp>
#include <string>

#include "config/app_config.hpp"

namespace orvel::sync {

// When this is a pre-release build or telemetry is on, and the account
// service address is usable (https or loopback), posts the event to
// <base>/api/analytics/ingest from a background task; otherwise nothing. A
// failed send is logged at debug level only.
void spawn_track_event(const config::AppConfig& settings, std::string name,
                       nlohmann::json properties);

}  // namespace orvel::sync
