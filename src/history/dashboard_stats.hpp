#pragma once
// The overview page's charts for a range of days and the range before it, in
// one call: words and dictating time per day, top applications, the flow of
// dictations, recording lengths, average latency and a 14-day activity map.
// Every day here is a UTC day, like the rows of `daily_stats` the charts sit
// beside, so all figures of one reply agree on where a day begins.
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/rfc3339.hpp"
#include "db/sqlite.hpp"
#include "history/daily_stats.hpp"

namespace orvel::history {

enum class OverviewRange { SevenDays, ThirtyDays, NinetyDays, Month, PrevMonth };

// "7d", "30d", "90d", "month", "prev_month" compared exactly; anything else,
// and nothing, is "7d".
OverviewRange parse_overview_range(const std::optional<std::string>& text);
std::string_view to_string(OverviewRange range);

struct OverviewWindow {
    std::chrono::year_month_day window_start;
    std::chrono::year_month_day window_end;  // included
    std::chrono::year_month_day prev_window_start;
    std::chrono::year_month_day prev_window_end;  // included
    std::uint32_t chart_bucket_days = 1;          // 7 for windows of 32 days or more

    bool operator==(const OverviewWindow&) const = default;
};

namespace stats_compute {
// The last n days ending today, and the n days before them.
OverviewWindow rolling_window(std::chrono::year_month_day today, std::uint32_t n);
OverviewWindow overview_window(OverviewRange range, std::chrono::year_month_day today);
// Days from the window's first to its last, both counted.
std::int64_t window_days(const OverviewWindow& window);
// Milliseconds dictated over the days: the recorded durations of a day when
// it has any, else its words at 150 a minute.
std::int64_t sum_week_duration_ms(const std::vector<WordsByDay>& days,
                                  const std::map<std::string, std::int64_t>& ms_by_day);
}  // namespace stats_compute

struct AppCount {
    std::string app;  // trimmed of spaces; "(unknown)" when empty
    std::int64_t count = 0;
    bool operator==(const AppCount&) const = default;
};

struct FlowPoint {
    std::string created_at;  // as stored
    std::optional<std::string> target_app;
    bool operator==(const FlowPoint&) const = default;
};

struct ActivityDay {
    std::string date;
    std::int64_t count = 0;
    bool operator==(const ActivityDay&) const = default;
};

inline constexpr std::size_t kHeatmapDays = 14;

// The reply; the "7d" in the key names stays whatever the range.
struct DashboardStats {
    OverviewRange range = OverviewRange::SevenDays;
    OverviewWindow window;
    std::vector<WordsByDay> words_dictated_7d;
    std::vector<WordsByDay> words_dictated_prev_7d;
    std::vector<AppCount> top_apps_7d;
    std::int64_t total_time_dictating_7d_ms = 0;
    std::int64_t total_time_dictating_prev_7d_ms = 0;
    std::vector<FlowPoint> dictation_flow_7d;
    std::vector<std::int64_t> session_lengths_7d_ms;
    std::optional<double> avg_words_per_dictation_7d;
    std::optional<double> avg_latency_7d_ms;
    std::vector<ActivityDay> activity_heatmap_14d;
    std::int64_t streak_days = 0;
    std::int64_t total_words = 0;
};

nlohmann::ordered_json to_json(const DashboardStats& stats);

// Read-only; every figure comes from the database and one reading of the
// clock.
Result<DashboardStats> get_dashboard_stats(db::Connection& conn, OverviewRange range);
Result<DashboardStats> get_dashboard_stats_at(db::Connection& conn, OverviewRange range,
                                              UtcTime now);

}  // namespace orvel::history
