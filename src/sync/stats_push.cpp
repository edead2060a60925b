/*
 * Turns local usage rows into one JSON upload of per-day totals, sent with a bearer token. A run
 * takes the config lock, copies the settings, checks consent and makes sure a device id is stored,
 * then releases the lock before touching the database or the network. Collection starts from the
 * day rows and fills durations and app counts into those same items, so the day query has to come
 * first. A failure in collecting or sending comes back as a value, which the outer function turns
 * into a usage event.
 */
#include "sync/stats_push.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "config/privacy.hpp"
#include "config/settings_helpers.hpp"
#include "log/log.hpp"
#include "sync/client.hpp"
#include "sync/track_event.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::sync {
namespace stats_push {
namespace {

constexpr std::string_view kStatsPushLog = "orvel_voice::sync::stats_push";
constexpr std::size_t kMaxApps = 12;

// Zero-padded YYYY-MM-DD lets SQL compare dates as text and still get calendar order. Today is one
// of the 30 days, hence 29 is subtracted: on 2024-03-30 the result is 2024-03-01.
std::string window_start() {
    using namespace std::chrono;
    const auto today = floor<days>(system_clock::now());
    const year_month_day first{today - days(29)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(first.year()),
                  static_cast<unsigned>(first.month()), static_cast<unsigned>(first.day()));
    return text;
}

// Estimates speaking time at 150 words a minute: 75 words give 75 / 150 * 60000 = 30000 ms.
std::int64_t estimate_ms(std::int64_t words) {
    if (words <= 0) return 0;
    const double ms = std::round(static_cast<double>(words) / 150.0 * 60000.0);
    // As a double the limit rounds up to 2^63, so >= also catches that value; casting it to a
    // signed 64-bit integer would be undefined.
    if (ms >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

}  // namespace

std::optional<std::string> stats_auth_bearer(const config::AppConfig& settings) {
    // Statistics go to the account service only once the user agreed to it.
    if (!config::outside_calls_allowed(settings)) return std::nullopt;
    if (!settings.privacy.telemetry_enabled || !settings.device_token) return std::nullopt;
    const auto token = text::trim(*settings.device_token);
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

std::optional<std::string> device_display_name() {
    const char* value = std::getenv("COMPUTERNAME");
    // Text that is not valid UTF-8 is treated like an unset variable, because dump() in
    // upload_body throws on it. A blank COMPUTERNAME still wins over HOSTNAME and yields no name.
    if (!value || !text::is_valid_utf8(value)) value = std::getenv("HOSTNAME");
    if (!value || !text::is_valid_utf8(value)) return std::nullopt;
    const auto name = text::trim(value);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// The rows of daily_stats decide which days are reported; history entries add detail to those days
// but cannot create one. An error in preparing or stepping a query discards what was gathered so
// far.
Result<std::vector<StatsItem>> collect_items(db::Connection& conn,
                                             const config::AppConfig& settings) {
    const std::string first = window_start();
    std::vector<StatsItem> items;
    auto days = conn.prepare(
        "SELECT date, transcriptions_count, words_count, latency_sum_ms, latency_count FROM "
        "daily_stats WHERE date >= ?1 ORDER BY date ASC");
    if (!days) return std::unexpected(days.error());
    days->bind(1, first);
    for (;;) {
        auto row = days->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        StatsItem item;
        item.date = days->text(0);
        item.sessions = days->int64(1);
        item.words = days->int64(2);
        const std::int64_t count = days->int64(4);
        // Integer division cuts the fraction: 1000 ms over 3 samples gives 333. With no samples
        // the average stays unset and is sent as null, which keeps it apart from a real 0.
        if (count >= 1) item.latency_avg_ms = days->int64(3) / count;
        items.push_back(std::move(item));
    }
    if (items.empty()) return items;
    // The returned pointer stays usable because items is not resized after this point.
    auto find = [&](const std::string& day) -> StatsItem* {
        for (auto& i : items)
            if (i.date == day) return &i;
        return nullptr;
    };

    auto durations = conn.prepare(
        "SELECT substr(created_at, 1, 10) AS day, SUM(COALESCE(duration_ms, 0)) FROM entries "
        "WHERE entry_type = 'history' AND substr(created_at, 1, 10) >= ?1 GROUP BY day");
    if (!durations) return std::unexpected(durations.error());
    durations->bind(1, first);
    for (;;) {
        auto row = durations->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (auto* item = find(durations->text(0))) item->duration_ms = durations->int64(1);
    }
    // Runs after the recorded durations are in, so the estimate applies just to days whose sum is
    // missing, zero or negative.
    for (auto& item : items)
        if (item.duration_ms <= 0) item.duration_ms = estimate_ms(item.words);

    // Blank and null app names share the '(unknown)' group. The descending count matters below,
    // where the first kMaxApps rows of a day are kept and the rest skipped.
    auto apps = conn.prepare(
        "SELECT substr(created_at, 1, 10) AS day, COALESCE(NULLIF(TRIM(target_app), ''), "
        "'(unknown)') AS app, COUNT(*) AS c FROM entries WHERE entry_type = 'history' AND "
        "substr(created_at, 1, 10) >= ?1 GROUP BY day, app ORDER BY day ASC, c DESC");
    if (!apps) return std::unexpected(apps.error());
    apps->bind(1, first);
    const auto& privacy = settings.privacy;
    const bool mask = privacy.sensitive_app_detection && !privacy.sensitive_app_patterns.empty();
    for (;;) {
        auto row = apps->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        StatsItem* item = find(apps->text(0));
        if (!item || item->top_apps.size() >= kMaxApps) continue;
        std::string name = apps->text(1);
        // Masking follows the grouping, so two matching apps with counts 5 and 3 stay two
        // "(private)" entries, each taking one of the day's places.
        if (mask &&
            config::foreground_matches_sensitive_patterns(privacy.sensitive_app_patterns, name, ""))
            name = "(private)";
        item->top_apps.push_back(TopApp{std::move(name), apps->int64(2)});
    }
    return items;
}

std::string upload_body(const std::string& device_id, const std::optional<std::string>& name,
                        const std::vector<StatsItem>& items) {
    // nlohmann's default object keeps its keys sorted: alphabetical order.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& i : items) {
        nlohmann::json apps = nlohmann::json::array();
        for (const auto& a : i.top_apps) apps.push_back({{"app", a.app}, {"count", a.count}});
        list.push_back({{"date", i.date},
                        {"duration_ms", i.duration_ms},
                        {"latency_avg_ms", i.latency_avg_ms ? nlohmann::json(*i.latency_avg_ms)
                                                            : nlohmann::json(nullptr)},
                        {"sessions", i.sessions},
                        {"top_apps", std::move(apps)},
                        {"words", i.words}});
    }
    nlohmann::json body = {{"device_fingerprint", device_id},
                           {"device_name", name ? nlohmann::json(*name) : nlohmann::json(nullptr)},
                           {"items", std::move(list)}};
    return body.dump();
}

// Arguments come by value because the coroutine must own what it still uses after a suspension.
// PushFailure shows how far it got: no status and 0 items when collecting failed, no status but
// the item count when the request failed, and both when the server's answer was not ok.
runtime::Task<std::expected<void, PushFailure>> push_stats(SyncHost host, net::HttpClient client,
                                                           std::string base, std::string credential,
                                                           std::string device_id,
                                                           config::AppConfig settings) {
    auto conn = host.database();
    std::string message;
    std::vector<StatsItem> items;
    if (!conn) {
        message = "cannot open db: " + conn.error().message();
    } else if (auto collected = collect_items(*conn, settings); !collected) {
        message = "collect failed: " + collected.error().message();
    } else {
        items = std::move(*collected);
    }
    if (!message.empty()) {
        log::warn(kStatsPushLog, "stats push: {}", message);
        co_return std::unexpected(PushFailure{message, std::nullopt, 0});
    }
    // Having no day rows counts as success, and no request is made.
    if (items.empty()) co_return std::expected<void, PushFailure>{};
    net::Request request = net::Request::post(client::api_base_url(base) + "/api/stats/push");
    request.add_header("Authorization", "Bearer " + credential);
    request.set_body(upload_body(device_id, device_display_name(), items), "application/json");
    auto reply = co_await net::send_async(client, std::move(request));
    if (!reply) {
        message = "request failed: " + reply.error().to_string();
        log::warn(kStatsPushLog, "stats push: {}", message);
        co_return std::unexpected(PushFailure{message, std::nullopt, items.size()});
    }
    if (!reply->ok()) {
        message = "server returned HTTP " + std::to_string(reply->status);
        log::warn(kStatsPushLog, "stats push: {}", message);
        co_return std::unexpected(PushFailure{message, reply->status, items.size()});
    }
    log::info(kStatsPushLog, "stats push: uploaded {} daily rows", items.size());
    co_return std::expected<void, PushFailure>{};
}

}  // namespace stats_push

runtime::Task<void> maybe_push_stats(SyncHost host) {
    auto client = http_client(std::chrono::seconds(60));
    // This failure ends the run without a "stats_push_failed" event, unlike a failed push.
    if (!client) {
        log::debug("orvel_voice::sync", "stats push client build failed: {}",
                   client.error().message());
        co_return;
    }
    auto pushing = maybe_push_stats_with_client(host, *client);
    co_await std::move(pushing);
}

runtime::Task<void> maybe_push_stats_with_client(SyncHost host, net::HttpClient client) {
    std::string credential, device_id, base;
    config::AppConfig settings;
    {
        // The guard lives until the end of this block, so reading the settings, minting the id and
        // saving it share one hold of the lock. manager points to the guarded object and must not
        // be used past the block.
        auto guard = co_await host.config->lock();
        config::ConfigManager* manager = &guard.get();
        settings = manager->snapshot();
        if (!settings.privacy.telemetry_enabled) co_return;
        auto bearer = stats_push::stats_auth_bearer(settings);
        if (!bearer) co_return;
        credential = *bearer;
        if (!settings.sync_device_id || text::is_blank(*settings.sync_device_id)) {
            settings.sync_device_id = new_uuid_v4();
            // The lambda gets its own copy of the settings, since the new id is still read from
            // settings after the save. Awaiting the save here keeps the guard alive while manager
            // is in use.
            auto work = [manager, record = settings]() mutable {
                return manager->save(std::move(record));
            };
            auto saved = co_await runtime::blocking(std::move(work));
            // Uploading under an id that was not stored would let the next run mint another and
            // send a different device_fingerprint.
            if (!saved) {
                log::warn("orvel_voice::sync", "stats push: cannot mint device id: {}",
                          saved.error().message());
                co_return;
            }
        }
        device_id = *settings.sync_device_id;
        // The bearer only goes to an https or loopback service.
        base = config::account_service_base(settings.recipe_library_url).value_or("");
    }
    auto pushing = stats_push::push_stats(host, client, base, credential, device_id, settings);
    auto pushed = co_await std::move(pushing);
    if (!pushed) {
        const auto& f = pushed.error();
        spawn_track_event(
            settings, "stats_push_failed",
            nlohmann::json{{"error", f.message},
                           {"http_status", f.http_status ? nlohmann::json(*f.http_status)
                                                         : nlohmann::json(nullptr)},
                           {"items", f.items}});
    }
}

}  // namespace orvel::sync
