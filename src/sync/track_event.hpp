#pragma once
// Usage events sent to the account service, never awaited, never retried.
#include <nlohmann/json.hpp>
#include <string>

#include "config/app_config.hpp"
#include "sync/host.hpp"

namespace orvel::sync {

// Whether this build's version has a '-' that is not its last character.
bool pre_release_build();

// The request body: app_version, event_data, event_name, os (alphabetical).
std::string track_event_body(const std::string& name, const nlohmann::json& properties);

// When this is a pre-release build or telemetry is on, and the account
// service address is not empty, posts the event to
// <base>/api/analytics/ingest from a background task; otherwise nothing. An
// event carries no credential, device id or device name.
void spawn_track_event(const config::AppConfig& settings, std::string name,
                       nlohmann::json properties);

// The same for callers without a copy of the settings.
void spawn_track_event_for_host(SyncHost host, std::string name, nlohmann::json properties);

}  // namespace orvel::sync
