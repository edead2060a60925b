#pragma once
// The identifier this installation reports to pre-release telemetry and sync.
#include <string>

namespace orvel::config {

struct AppConfig;

// Gives `sync_device_id` a new random lower-case v4 UUID when it is unset and
// returns the identifier, new or old. Cannot fail.
std::string ensure_device_fingerprint(AppConfig& config);

}  // namespace orvel::config
