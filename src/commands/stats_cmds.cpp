#include "commands/stats_cmds.hpp"

#include "app_state/app_state.hpp"
#include "common/text.hpp"
#include "config/settings_helpers.hpp"
#include "db/database.hpp"
#include "history/daily_stats.hpp"
#include "history/dashboard_stats.hpp"
#include "history/stats_summary.hpp"
#include "log/log.hpp"
#include "net/body_text.hpp"
#include "net/http.hpp"
#include "sync/stats_push.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;

namespace {

// The summary's warnings go where the settings commands log.
constexpr std::string_view kSummaryLog = "orvel_voice::commands::settings_cmds";

struct SummaryTarget {
    std::string base;
    std::string credential;
    std::string fingerprint;
};

}  // namespace

Answer get_daily_stats(Invocation& call) {
    ORVEL_ARG(date, call.args().optional<std::string>("date"));
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error().message());
    auto row = history::get_daily_stats(*conn, date);
    if (!row) return std::unexpected(row.error().message());
    if (!*row) return Reply::null();
    return Reply::value(history::to_json(**row));
}

Answer get_aggregate_stats(Invocation&) {
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error().message());
    auto stats = history::get_aggregate_stats(*conn);
    if (!stats) return std::unexpected(stats.error().message());
    return Reply::value(history::to_json(*stats));
}

Answer get_dashboard_stats(Invocation& call) {
    ORVEL_ARG(range, call.args().optional<std::string>("range"));
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error().message());
    auto stats = history::get_dashboard_stats(*conn, history::parse_overview_range(range));
    if (!stats) return std::unexpected(stats.error().message());
    return Reply::value(history::to_json(*stats));
}

runtime::Task<Answer> get_stats_summary(Invocation call) {
    ORVEL_CO_ARG(range_text, call.args().optional<std::string>("range"));
    auto state = call.state();
    if (!state) co_return Reply::null();

    std::optional<SummaryTarget> target;
    {
        auto guard = co_await state->config->lock();
        const config::AppConfig& c = guard->config();
        auto credential = sync::stats_push::stats_auth_bearer(c);
        const bool sharing = c.privacy.telemetry_enabled || c.sync_enabled;
        const bool has_device = c.sync_device_id && !text::is_blank(*c.sync_device_id);
        if (sharing && credential && has_device) {
            std::string base = c.recipe_library_url;
            while (base.ends_with('/')) base.pop_back();
            target = SummaryTarget{std::move(base), std::move(*credential), *c.sync_device_id};
        }
    }
    if (!target) co_return Reply::null();

    net::ClientOptions options;
    options.timeout = std::chrono::seconds(30);
    auto client = net::HttpClient::create(options);
    if (!client) co_return std::unexpected(client.error().message());

    // The credential crosses the network only encrypted, or stays on this host.
    if (!config::account_service_base(target->base)) {
        log::warn(kSummaryLog,
                  "get_stats_summary: the account service address is neither https nor loopback");
        co_return Reply::null();
    }

    const auto today = history::stats_compute::utc_date_today();
    const auto asked = history::summary_window(history::parse_overview_range(range_text), today);
    net::Request request = net::Request::get(target->base + "/api/stats/summary");
    request.add_query("days", std::to_string(asked.days))
        .add_query("since", asked.since)
        .add_query("until", asked.until)
        .add_query("device_fingerprint", target->fingerprint);
    request.add_header("Authorization", "Bearer " + target->credential);

    auto reply = co_await net::send_async(*client, std::move(request));
    if (!reply) {
        log::warn(kSummaryLog, "get_stats_summary: {}", reply.error().to_string());
        co_return Reply::null();
    }
    if (!reply->ok()) {
        log::warn(kSummaryLog, "get_stats_summary: stats_summary_{}: {}", reply->status_text(),
                  net::error_body_excerpt(reply->body));
        co_return Reply::null();
    }
    auto summary = history::parse_stats_summary(reply->body);
    if (!summary) {
        log::warn(kSummaryLog, "get_stats_summary: {}", summary.error().message());
        co_return Reply::null();
    }
    const std::string today_text = history::stats_compute::date_text(today);
    if (auto problem = history::summary_echo_problem(*summary, asked, today_text)) {
        log::warn(kSummaryLog, "get_stats_summary: {}", *problem);
        co_return Reply::null();
    }
    co_return Reply::value(history::to_json(*summary));
}

}  // namespace orvel::commands
