/*
 * Posts small usage events as JSON from background tasks, so callers go on without waiting and
 * learn nothing about the outcome. Both spawning functions end in spawn_track_event, which decides
 * from the settings whether and where to send; the variant taking a host first reads the current
 * settings in a task of its own.
 */
#include "sync/track_event.hpp"

#include "config/settings_helpers.hpp"
#include "log/log.hpp"
#include "sync/client.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::sync {
namespace {

constexpr std::string_view kTrackEventLog = "orvel_voice::sync";

// Owns its strings, since it can outlive the call that spawned it. The reply's status is not
// looked at; a transport failure is logged.
runtime::Task<void> post_event(std::string url, std::string name, std::string body) {
    auto client = http_client(std::chrono::seconds(10));
    if (!client) co_return;
    net::Request request = net::Request::post(std::move(url));
    request.set_body(std::move(body), "application/json");
    auto reply = co_await net::send_async(*client, std::move(request));
    if (!reply)
        log::debug(kTrackEventLog, "first-party telemetry {} send failed: {}", name,
                   reply.error().to_string());
}

runtime::Task<void> track_with_live_settings(SyncHost host, std::string name,
                                             nlohmann::json properties) {
    if (!host.config) co_return;
    config::AppConfig copy = co_await config::current_config(*host.config);
    spawn_track_event(copy, std::move(name), std::move(properties));
}

}  // namespace

bool pre_release_build() {
    const std::string_view version = ORVEL_VERSION_TEXT;
    const auto dash = version.find('-');
    // The npos test must come first, because npos + 1 wraps to 0 and could pass the length test.
    // "1.2.0-beta" gives true; "1.2.0-" has its dash at 5, and 6 < 6 is false.
    return dash != std::string_view::npos && dash + 1 < version.size();
}

std::string track_event_body(const std::string& name, const nlohmann::json& properties) {
    nlohmann::json body = {{"app_version", ORVEL_VERSION_TEXT},
                           {"event_data", properties},
                           {"event_name", name},
                           {"os", "linux"}};
    return body.dump();
}

void spawn_track_event(const config::AppConfig& settings, std::string name,
                       nlohmann::json properties) {
    if (!pre_release_build() && !settings.privacy.telemetry_enabled) return;
    // Only over https or to this machine, as every other request to the service.
    const auto checked = config::account_service_base(settings.recipe_library_url);
    if (!checked) return;
    const std::string base = client::api_base_url(*checked);
    if (base.empty()) return;
    // The body has to be built before name is moved into the task.
    std::string body = track_event_body(name, properties);
    runtime::spawn(post_event(base + "/api/analytics/ingest", std::move(name), std::move(body)),
                   "usage-event");
}

// Consent is checked against the settings read when the task runs, not at the moment of the call.
void spawn_track_event_for_host(SyncHost host, std::string name, nlohmann::json properties) {
    runtime::spawn(
        track_with_live_settings(std::move(host), std::move(name), std::move(properties)),
        "usage-event");
}

}  // namespace orvel::sync
