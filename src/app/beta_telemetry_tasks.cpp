#include "app/beta_telemetry_tasks.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app_state/app_state.hpp"
#include "config/device_id.hpp"
#include "config/settings_helpers.hpp"
#include "config/version.hpp"
#include "diagnostics/beta_telemetry.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "logger/app_log.hpp"
#include "net/http.hpp"
#include "sync/client.hpp"
#include "sync/track_event.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app::beta_telemetry {

namespace bt = orvel::beta_telemetry;

namespace {

constexpr std::string_view kLog = "orvel_voice::beta_telemetry";

void track(const config::AppConfig& settings, std::string name, nlohmann::json props) {
    sync::spawn_track_event(settings, std::move(name), std::move(props));
}

runtime::Task<void> alert_task(ipc::AppHandle* app) {
    while (true) {
        co_await runtime::sleep_for(std::chrono::seconds(5));
        flush_alerts_if_ready(*app);
    }
}

runtime::Task<void> bundle_task(ipc::AppHandle* app) {
    while (true) {
        upload_debug_bundle(*app);
        co_await runtime::sleep_for(std::chrono::seconds(1800));
    }
}

// Nothing is sent before the user agreed to the terms: until then the
// settings are looked at again every few seconds (only while the first-run
// setup is open), and the telemetry starts the moment they allow it.
runtime::Task<void> start_once_allowed(ipc::AppHandle* app) {
    while (true) {
        auto state = app->state();
        if (state) {
            config::AppConfig settings = co_await config::current_config(*state->config);
            if (config::outside_calls_allowed(settings)) {
                if (log::would_log(log::Level::Info))
                    log::info(kLog,
                              "Beta telemetry active (session={}, debug uploads every {} min)",
                              bt::session_id().substr(0, 8), 30);
                track(settings, "beta_session_started", nlohmann::json::object());
                break;
            }
        }
        co_await runtime::sleep_for(std::chrono::seconds(2));
    }
    runtime::spawn(alert_task(app), "beta alert uploads");
    runtime::spawn(bundle_task(app), "beta debug bundles");
}

}  // namespace

void start(ipc::AppHandle& app) {
    if (!config::is_prerelease_build()) return;
    // A private data directory (the test suites', a portable run) keeps the
    // process off the maker's service, as it does for the update schedule.
    if (std::getenv("ORVEL_CONFIG_DIR")) {
        log::info(kLog, "Beta telemetry off: a private data directory is in use");
        return;
    }
    runtime::spawn(start_once_allowed(&app), "beta telemetry start");
}

void flush_alerts_if_ready(ipc::AppHandle& app) {
    auto lines = bt::take_alerts_if_due(std::chrono::steady_clock::now());
    if (lines.empty()) return;
    std::string kind = bt::alert_kind(lines);
    spawn_upload(app, std::move(kind), std::move(lines));
}

void upload_debug_bundle(ipc::AppHandle& app) {
    const std::string snapshot = app_log::get_snapshot();
    if (snapshot.empty()) return;
    spawn_upload(app, "debug_bundle", bt::bundle_lines(snapshot));
}

void spawn_upload(ipc::AppHandle& app, std::string kind, std::vector<std::string> lines) {
    if (lines.empty() || !config::is_prerelease_build()) return;
    runtime::spawn(upload(app, std::move(kind), std::move(lines)), "beta log upload");
}

runtime::Task<void> upload(ipc::AppHandle& app, std::string kind, std::vector<std::string> lines) {
    auto state = app.state();
    if (!state) co_return;
    config::AppConfig settings = co_await config::current_config(*state->config);
    if (!config::outside_calls_allowed(settings)) co_return;
    const std::string fingerprint = config::ensure_device_fingerprint(settings);
    const std::string base = sync::client::api_base_url(settings.recipe_library_url);
    if (base.empty()) co_return;
    auto client = sync::http_client(std::chrono::seconds(20));
    if (!client) co_return;

    net::Request request = net::Request::post(base + "/api/beta/logs");
    request.set_ordered_json(bt::upload_body(fingerprint, kind, lines));
    // The credential goes only to an https (or loopback) account service.
    const bool secure = config::account_service_base(settings.recipe_library_url).has_value();
    if (secure && settings.device_token) {
        std::string token = *settings.device_token;
        const auto first = token.find_first_not_of(" \t\r\n");
        const auto last = token.find_last_not_of(" \t\r\n");
        token = first == std::string::npos ? "" : token.substr(first, last - first + 1);
        if (!token.empty()) request.add_header("authorization", "Bearer " + token);
    }
    auto sending = net::send_async(*client, std::move(request));
    auto reply = co_await std::move(sending);
    if (!reply) {
        if (log::would_log(log::Level::Debug))
            log::debug(kLog, "beta log upload \"{}\" error: {}", kind, reply.error().to_string());
        track(settings, "beta_log_upload_failed", {{"kind", kind}, {"error", "network"}});
        co_return;
    }
    if (!reply->ok()) {
        if (log::would_log(log::Level::Debug))
            log::debug(kLog, "beta log upload \"{}\" failed: HTTP {}", kind, reply->status_text());
        track(settings, "beta_log_upload_failed", {{"kind", kind}, {"status", reply->status}});
        co_return;
    }
    track(settings, "beta_log_uploaded", {{"kind", kind}});
}

}  // namespace orvel::app::beta_telemetry
