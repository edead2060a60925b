#pragma once
// The daily usage statistics of the last 30 UTC days, uploaded to the
// account service with the device token, and the summary read back.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "db/sqlite.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "sync/host.hpp"

namespace orvel::sync {

// Makes its own 60 s client; logs a client failure at debug level.
runtime::Task<void> maybe_push_stats(SyncHost host);
// With telemetry on and a device token: mints the device id when needed,
// uploads, and reports a failure as "stats_push_failed".
runtime::Task<void> maybe_push_stats_with_client(SyncHost host, net::HttpClient client);

namespace stats_push {

struct TopApp {
    std::string app;
    std::int64_t count = 0;
};

struct StatsItem {
    std::string date;
    std::int64_t words = 0;
    std::int64_t sessions = 0;
    std::int64_t duration_ms = 0;
    std::optional<std::int64_t> latency_avg_ms;
    std::vector<TopApp> top_apps;
};

struct PushFailure {
    std::string message;
    std::optional<int> http_status;
    std::size_t items = 0;
};

// The device credential, trimmed, when the user agreed to the terms,
// telemetry is on and one is stored; none otherwise (also for a blank
// credential).
std::optional<std::string> stats_auth_bearer(const config::AppConfig& settings);

// "COMPUTERNAME", else (only when unset) "HOSTNAME", trimmed; none when blank.
std::optional<std::string> device_display_name();

// Oldest day first.
Result<std::vector<StatsItem>> collect_items(db::Connection& conn,
                                             const config::AppConfig& settings);

// The upload body, keys of every object in alphabetical order.
std::string upload_body(const std::string& device_id, const std::optional<std::string>& name,
                        const std::vector<StatsItem>& items);

runtime::Task<std::expected<void, PushFailure>> push_stats(SyncHost host, net::HttpClient client,
                                                           std::string base, std::string credential,
                                                           std::string device_id,
                                                           config::AppConfig settings);

}  // namespace stats_push
}  // namespace orvel::sync
