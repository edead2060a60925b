#pragma once
// Usage per calendar day in `daily_stats`: one row per UTC date, added to by
// every stored dictation; the row of one day, the all-time totals with the
// day streak, and words per day over a span. Rows, the streak and the totals'
// "today" are UTC days; only a row asked for without a date is the user's
// local today.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/rfc3339.hpp"
#include "db/sqlite.hpp"

namespace orvel::history {

struct DailyStatsRow {
    std::string date;
    std::int64_t transcriptions_count = 0;
    std::int64_t words_count = 0;
    std::optional<std::int64_t> latency_avg_ms;  // sum / count, truncated
    std::optional<std::int64_t> latency_last_ms;
    std::string updated_at;
    // Not part of the JSON form: how many latencies the average is over.
    std::int64_t latency_count = 0;

    bool operator==(const DailyStatsRow&) const = default;
};

struct AggregateStats {
    std::int64_t streak_days = 0;
    std::int64_t total_words = 0;
    double time_saved_hours = 0.0;  // words at 40 per minute
    std::optional<std::uint32_t> last_latency_ms;
    std::optional<std::uint32_t> today_avg_latency_ms;
};

struct WordsByDay {
    std::string date;
    std::int64_t words = 0;

    bool operator==(const WordsByDay&) const = default;
};

nlohmann::ordered_json to_json(const DailyStatsRow& row);
nlohmann::ordered_json to_json(const AggregateStats& stats);
nlohmann::ordered_json to_json(const WordsByDay& day);

// Adds one dictation to the row of `date` ("%Y-%m-%d") in one upsert, so
// concurrent writers of the same day cannot lose an update.
Result<void> record_transcription_stats(db::Connection& conn, std::string_view date,
                                        std::uint32_t words, std::uint32_t latency_ms);

// The row of `date`, or of today's local date when none is given; nothing
// when the day has no row.
Result<std::optional<DailyStatsRow>> get_daily_stats(
    db::Connection& conn, const std::optional<std::string>& date = std::nullopt);

Result<AggregateStats> get_aggregate_stats(db::Connection& conn);
// The same with "today" given (a fixed clock in tests, one reading of the
// clock for the dashboard).
Result<AggregateStats> get_aggregate_stats_on(db::Connection& conn,
                                              std::chrono::year_month_day today);

// Every date from start to end (both included; the start alone when it lies
// after the end) with its words, 0 for days without a row.
Result<std::vector<WordsByDay>> words_between(db::Connection& conn,
                                              std::chrono::year_month_day start,
                                              std::chrono::year_month_day end);

// Day names ("%Y-%m-%d") on the UTC clock, and the local dates the user reads.
namespace stats_compute {
std::chrono::year_month_day utc_date_today();
// The calendar date of an instant in the local time zone (`TZ`).
std::chrono::year_month_day local_date_of(UtcTime instant);
std::chrono::year_month_day local_date_today();
std::string date_text(std::chrono::year_month_day day);
// "%Y-%m-%d" read back; none for any other text or an impossible date.
std::optional<std::chrono::year_month_day> parse_date_text(std::string_view text);
// The UTC date n days before today.
std::string utc_date_offset(std::uint32_t days_back);
// The first day of the last n days (n = 0 counts as 1, giving today).
std::string utc_week_start(std::uint32_t days);
}  // namespace stats_compute

}  // namespace orvel::history
