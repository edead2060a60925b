/*
 * Keeps one row per day of transcription counts, words and latencies, and computes totals, the
 * streak and per-day word lists from those rows. Recording adds to the day's row, and the readers
 * derive averages and gaps from it later. Dates travel as ten-character text that serves as key,
 * sort order and range bound at once, so the date helpers and the SQL depend on the same format.
 * Database errors are passed up, while a day without a row is an ordinary result.
 */
#include "history/daily_stats.hpp"

#include <fmt/format.h>

#include <ctime>
#include <map>

#include "common/rfc3339.hpp"

namespace orvel::history {
namespace {

using namespace std::chrono;

// Takes exactly YYYY-MM-DD: "2024-2-30" fails on its length, a letter fails the digit checks, and
// "2024-02-30" gets through those but is refused by ok().
std::optional<year_month_day> parse_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    for (std::size_t i : {0u, 1u, 2u, 3u}) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        y = y * 10 + (s[i] - '0');
    }
    for (std::size_t i : {5u, 6u}) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        m = m * 10 + unsigned(s[i] - '0');
    }
    for (std::size_t i : {8u, 9u}) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        d = d * 10 + unsigned(s[i] - '0');
    }
    year_month_day ymd{year{y}, month{m}, day{d}};
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// Keeps the low 32 bits instead of clamping: 4294967301 becomes 5 and -1 becomes 4294967295. A
// missing value stays missing.
std::optional<std::uint32_t> low_32_bits(const std::optional<std::int64_t>& v) {
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v));
}

}  // namespace

namespace stats_compute {

year_month_day utc_date_today() {
    return year_month_day{floor<days>(system_clock::now())};
}

year_month_day local_date_of(UtcTime instant) {
    const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(instant));
    std::tm local{};
    // An instant the C library cannot convert keeps its UTC date.
    if (!localtime_r(&t, &local)) return year_month_day{floor<days>(instant)};
    // The C library counts years from 1900 and months from 0, hence the two additions.
    return year_month_day{year{local.tm_year + 1900}, month{unsigned(local.tm_mon + 1)},
                          day{unsigned(local.tm_mday)}};
}

year_month_day local_date_today() {
    return local_date_of(now_utc());
}

// The zero padding makes text order equal date order for four-digit years; the ORDER BY and the
// range comparison in the queries need that.
std::string date_text(year_month_day d) {
    return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

std::optional<year_month_day> parse_date_text(std::string_view text) {
    return parse_date(text);
}

std::string utc_date_offset(std::uint32_t days_back) {
    // Counting in sys_days crosses month and year ends correctly: one day back from 2024-03-01 is
    // 2024-02-29.
    return date_text(year_month_day{sys_days{utc_date_today()} - days{days_back}});
}

std::string utc_week_start(std::uint32_t n) {
    // The span includes today, so 7 gives the date six days back. 0 is treated as 1, otherwise the
    // unsigned subtraction would wrap.
    const std::uint32_t span = n == 0 ? 1 : n;
    return utc_date_offset(span - 1);
}

}  // namespace stats_compute

// A missing latency is written as null, so the keys are the same for each row. latency_count is
// left out.
nlohmann::ordered_json to_json(const DailyStatsRow& row) {
    nlohmann::ordered_json j;
    j["date"] = row.date;
    j["transcriptions_count"] = row.transcriptions_count;
    j["words_count"] = row.words_count;
    j["latency_avg_ms"] =
        row.latency_avg_ms ? nlohmann::ordered_json(*row.latency_avg_ms) : nullptr;
    j["latency_last_ms"] =
        row.latency_last_ms ? nlohmann::ordered_json(*row.latency_last_ms) : nullptr;
    j["updated_at"] = row.updated_at;
    return j;
}

nlohmann::ordered_json to_json(const AggregateStats& s) {
    nlohmann::ordered_json j;
    j["streak_days"] = s.streak_days;
    j["total_words"] = s.total_words;
    j["time_saved_hours"] = s.time_saved_hours;
    j["last_latency_ms"] = s.last_latency_ms ? nlohmann::ordered_json(*s.last_latency_ms) : nullptr;
    j["today_avg_latency_ms"] =
        s.today_avg_latency_ms ? nlohmann::ordered_json(*s.today_avg_latency_ms) : nullptr;
    return j;
}

nlohmann::ordered_json to_json(const WordsByDay& d) {
    nlohmann::ordered_json j;
    j["date"] = d.date;
    j["words"] = d.words;
    return j;
}

// The first call for a date inserts the row, later ones add to it. Sum and count are stored
// instead of an average, so no rounding builds up: latencies 300 and 500 leave sum 800, count 2
// and last 500, read back as an average of 400.
Result<void> record_transcription_stats(db::Connection& conn, std::string_view date,
                                        std::uint32_t words, std::uint32_t latency_ms) {
    auto st = conn.prepare(
        "INSERT INTO daily_stats (date, transcriptions_count, words_count, latency_sum_ms, "
        "latency_count, latency_last_ms, updated_at)\n"
        "VALUES (?1, 1, ?2, ?3, 1, ?4, ?5)\n"
        "ON CONFLICT(date) DO UPDATE SET\n"
        "transcriptions_count = transcriptions_count + 1,\n"
        "words_count = words_count + ?2,\n"
        "latency_sum_ms = latency_sum_ms + ?3,\n"
        "latency_count = latency_count + 1,\n"
        "latency_last_ms = ?4,\n"
        "updated_at = ?5");
    if (!st) return fail(st.error());
    st->bind(1, date)
        .bind(2, words)
        .bind(3, latency_ms)
        .bind(4, latency_ms)
        .bind(5, format_rfc3339(now_utc()));
    return st->run();
}

// Without a date the local calendar day is used.
Result<std::optional<DailyStatsRow>> get_daily_stats(db::Connection& conn,
                                                     const std::optional<std::string>& date) {
    const std::string day =
        date ? *date : stats_compute::date_text(stats_compute::local_date_today());
    auto st = conn.prepare(
        "SELECT date, transcriptions_count, words_count, latency_sum_ms, latency_count, "
        "latency_last_ms, updated_at FROM daily_stats WHERE date = ?1");
    if (!st) return fail(st.error());
    st->bind(1, day);
    auto row = st->step();
    if (!row) return fail(row.error());
    // No row for the day is a success with an empty optional, not an error.
    if (!*row) return std::optional<DailyStatsRow>{};
    DailyStatsRow r;
    r.date = st->text(0);
    r.transcriptions_count = st->int64(1);
    r.words_count = st->int64(2);
    const std::int64_t sum = st->int64(3), count = st->int64(4);
    r.latency_count = count;
    // Integer division drops the fraction: 1000 over 3 gives 333. With a count of 0 the average
    // stays unset, which also avoids dividing by zero.
    if (count > 0) r.latency_avg_ms = sum / count;
    if (!st->is_null(5)) r.latency_last_ms = st->int64(5);
    r.updated_at = st->text(6);
    return std::optional<DailyStatsRow>(std::move(r));
}

Result<AggregateStats> get_aggregate_stats(db::Connection& conn) {
    // Fixes "today" as the UTC date; the _on variant takes the day as an argument.
    return get_aggregate_stats_on(conn, stats_compute::utc_date_today());
}

Result<AggregateStats> get_aggregate_stats_on(db::Connection& conn, year_month_day today) {
    const std::string today_text = stats_compute::date_text(today);
    AggregateStats s;
    auto total = db::query_int64(conn, "SELECT COALESCE(SUM(words_count), 0) FROM daily_stats");
    if (!total) return fail(total.error());
    s.total_words = *total;

    auto st = conn.prepare("SELECT date FROM daily_stats ORDER BY date DESC");
    if (!st) return fail(st.error());
    // Walks the dates from the newest down, moving the expected date back a day at each hit. With
    // today 2024-05-10 and rows for the 10th, 9th and 7th, the streak is 2, because the 8th was
    // expected. Without a row for today it is 0.
    std::string expected = today_text;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const std::string date = st->text(0);
        if (expected.empty() || date != expected) break;
        ++s.streak_days;
        auto parsed = parse_date(date);
        expected = parsed ? stats_compute::date_text(year_month_day{sys_days{*parsed} - days{1}})
                          : std::string();
    }
    // 2400 words give 1.0.
    s.time_saved_hours = static_cast<double>(s.total_words) / 40.0 / 60.0;

    auto row = get_daily_stats(conn, today_text);
    if (!row) return fail(row.error());
    if (*row) {
        s.last_latency_ms = low_32_bits((*row)->latency_last_ms);
        s.today_avg_latency_ms = low_32_bits((*row)->latency_avg_ms);
    }
    return s;
}

// Gives one entry per calendar day, both ends included, with 0 words for days without a row. The
// map serves lookups, and the loop below sets the order, so the query needs no ORDER BY.
Result<std::vector<WordsByDay>> words_between(db::Connection& conn, year_month_day start,
                                              year_month_day end) {
    auto st = conn.prepare(
        "SELECT date, COALESCE(words_count, 0) FROM daily_stats WHERE date >= ?1 AND date <= ?2");
    if (!st) return fail(st.error());
    st->bind(1, stats_compute::date_text(start)).bind(2, stats_compute::date_text(end));
    std::map<std::string, std::int64_t> words;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        words[st->text(0)] = st->int64(1);
    }
    std::vector<WordsByDay> out;
    const year_month_day last_representable{year::max() / December / 31};
    for (year_month_day d = start;;) {
        const std::string text = stats_compute::date_text(d);
        auto it = words.find(text);
        out.push_back({text, it == words.end() ? 0 : it->second});
        // Tested after the entry is added, so the start day is always in the result, even when end
        // lies before it. From 2024-02-28 to 2024-03-01 gives three entries.
        if (sys_days{d} >= sys_days{end}) break;
        // Stops before the step to the next day would leave the range a year can hold.
        if (d == last_representable) return fail("date overflow");
        d = year_month_day{sys_days{d} + days{1}};
    }
    return out;
}

}  // namespace orvel::history
