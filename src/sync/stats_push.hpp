#pragma once
// What the usage statistics sent to the account service are signed with.
#include <optional>
#include <string>

#include "config/app_config.hpp"

namespace orvel::sync::stats_push {

// The device credential, trimmed, when telemetry is on and one is stored;
// none otherwise (also for a blank credential).
std::optional<std::string> stats_auth_bearer(const config::AppConfig& settings);

}  // namespace orvel::sync::stats_push
