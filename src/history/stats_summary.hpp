#pragma once
// The account service's totals across the user's devices for the range the
// overview page shows: the request, the reply's strict reading, and the check
// that the service answered for exactly the window asked for.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "history/dashboard_stats.hpp"

namespace orvel::history {

struct StatsRollup {
    std::int64_t words = 0;
    std::int64_t duration_ms = 0;
    std::int64_t saved_ms = 0;
    bool operator==(const StatsRollup&) const = default;
};

struct StatsSummary {
    std::uint32_t window_days = 0;
    std::string since_date;
    std::string until_date;  // empty when the service left it out
    StatsRollup account;
    StatsRollup device;
    std::uint32_t device_count = 0;
    std::string server_time;
    bool operator==(const StatsSummary&) const = default;
};

// Keys not listed are ignored; a missing key, a fraction or an out-of-range
// number makes the whole reply unreadable.
Result<StatsSummary> parse_stats_summary(std::string_view body);
nlohmann::ordered_json to_json(const StatsSummary& summary);

// The window a range asks the service about, on the UTC calendar.
struct SummaryWindow {
    std::uint32_t days = 7;  // 1 to 90
    std::string since;       // "%Y-%m-%d"
    std::string until;
};
SummaryWindow summary_window(OverviewRange range, std::chrono::year_month_day today);

// Why the reply does not answer the window asked for (the warning's text
// after "get_stats_summary: "), or none when it does.
std::optional<std::string> summary_echo_problem(const StatsSummary& summary,
                                                const SummaryWindow& asked, std::string_view today);

}  // namespace orvel::history
