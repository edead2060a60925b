#include "sync/track_event.hpp"

#include "config/settings_helpers.hpp"
#include "log/log.hpp"
#include "sync/client.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::sync {
namespace {

constexpr std::string_view kLog = "orvel_voice::sync";

bool pre_release_build() {
    const std::string_view version = ORVEL_VERSION_TEXT;
    const auto dash = version.find('-');
    return dash != std::string_view::npos && dash + 1 < version.size();
}

runtime::Task<void> post_event(std::string url, nlohmann::json body) {
    auto client = http_client(std::chrono::seconds(15));
    if (!client) co_return;
    net::Request request = net::Request::post(std::move(url));
    request.set_json(body);
    auto reply = co_await net::send_async(*client, std::move(request));
    if (!reply)
        log::debug(kLog, "usage event not sent: {}", reply.error().to_string());
    else if (!reply->ok())
        log::debug(kLog, "usage event refused: {}", reply->status_text());
}

}  // namespace

void spawn_track_event(const config::AppConfig& settings, std::string name,
                       nlohmann::json properties) {
    if (!pre_release_build() && !settings.privacy.telemetry_enabled) return;
    auto base = config::account_service_base(settings.recipe_library_url);
    if (!base) return;
    nlohmann::json body = {{"event", std::move(name)},
                           {"properties", std::move(properties)},
                           {"app_version", ORVEL_VERSION_TEXT}};
    if (settings.sync_device_id) body["device_fingerprint"] = *settings.sync_device_id;
    runtime::spawn(post_event(*base + "/api/analytics/ingest", std::move(body)), "usage-event");
}

}  // namespace orvel::sync
