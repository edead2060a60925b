#include "sync/stats_push.hpp"

#include "common/text.hpp"

namespace orvel::sync::stats_push {

std::optional<std::string> stats_auth_bearer(const config::AppConfig& settings) {
    if (!settings.privacy.telemetry_enabled || !settings.device_token) return std::nullopt;
    const auto token = text::trim(*settings.device_token);
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

}  // namespace orvel::sync::stats_push
