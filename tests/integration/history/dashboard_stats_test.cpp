// The overview page's charts on a fixed clock, over a real data.db: the
// windows of each range (a leap February, a range across a month end), the
// figures from history rows and daily_stats, and the 14-day activity map,
// which alone counts the user's local days (every other chart counts UTC days).
#include "history/dashboard_stats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "data_db_fixture.hpp"
#include "peers/db_env.hpp"
#include "peers/time_zone.hpp"

namespace orvel::history {
namespace {

using namespace std::chrono;
using stats_compute::date_text;
using test::exec_sql;

year_month_day ymd(int y, unsigned m, unsigned d) {
    return year{y} / month{m} / day{d};
}

UtcTime at(const std::string& rfc3339) {
    auto t = parse_rfc3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    return t.value_or(UtcTime{});
}

std::string window_text(const OverviewWindow& w) {
    return date_text(w.window_start) + ".." + date_text(w.window_end) + " / " +
           date_text(w.prev_window_start) + ".." + date_text(w.prev_window_end) + " x" +
           std::to_string(w.chart_bucket_days);
}

TEST(OverviewWindows, EachRangeOnItsDay) {
    struct Case {
        const char* range;
        year_month_day today;
        const char* expected;
    };
    const Case cases[] = {
        // 31 March of a leap year: the previous month's run stops at its end.
        {"month", ymd(2024, 3, 31), "2024-03-01..2024-03-31 / 2024-02-01..2024-02-29 x1"},
        {"month", ymd(2024, 3, 15), "2024-03-01..2024-03-15 / 2024-02-01..2024-02-15 x1"},
        {"month", ymd(2024, 1, 1), "2024-01-01..2024-01-01 / 2023-12-01..2023-12-01 x1"},
        {"prev_month", ymd(2024, 3, 31), "2024-02-01..2024-02-29 / 2024-01-01..2024-01-31 x1"},
        {"prev_month", ymd(2023, 3, 1), "2023-02-01..2023-02-28 / 2023-01-01..2023-01-31 x1"},
        {"prev_month", ymd(2024, 1, 20), "2023-12-01..2023-12-31 / 2023-11-01..2023-11-30 x1"},
        // A rolling week across the end of a leap February.
        {"7d", ymd(2024, 3, 2), "2024-02-25..2024-03-02 / 2024-02-18..2024-02-24 x1"},
        {"30d", ymd(2024, 3, 31), "2024-03-02..2024-03-31 / 2024-02-01..2024-03-01 x1"},
        {"90d", ymd(2024, 3, 31), "2024-01-02..2024-03-31 / 2023-10-04..2024-01-01 x7"},
    };
    for (const auto& c : cases) {
        const auto w = stats_compute::overview_window(parse_overview_range(c.range), c.today);
        EXPECT_EQ(window_text(w), c.expected) << c.range << " on " << date_text(c.today);
    }
}

TEST(OverviewWindows, UnknownRangeTextsMeanSevenDays) {
    for (const auto& text : {std::optional<std::string>{}, std::optional<std::string>("7d"),
                             std::optional<std::string>("weekly"), std::optional<std::string>("7D"),
                             std::optional<std::string>("")}) {
        EXPECT_EQ(to_string(parse_overview_range(text)), "7d") << text.value_or("<absent>");
    }
    EXPECT_EQ(to_string(parse_overview_range(std::string("prev_month"))), "prev_month");
}

TEST(OverviewWindows, DictatingTimeFromDurationsOrEstimatedFromWords) {
    const std::vector<WordsByDay> days = {
        {"2024-03-01", 300}, {"2024-03-02", 300}, {"2024-03-03", 0}, {"2024-03-04", 1}};
    // The first day has no durations (150 words a minute); the second has its
    // own; a day without words or durations adds nothing; 1 word is 400 ms.
    const std::map<std::string, std::int64_t> ms = {{"2024-03-02", 5000}, {"2024-03-03", 0}};
    EXPECT_EQ(stats_compute::sum_week_duration_ms(days, ms), 120000 + 5000 + 0 + 400);
    EXPECT_EQ(stats_compute::sum_week_duration_ms({}, ms), 0);
}

class Dashboard : public fixtures::DataDbTest {
protected:
    void history_row(const std::string& id, const std::string& created_at, const char* target_app,
                     std::optional<std::int64_t> duration_ms,
                     const std::string& content = "one two three") {
        auto st = db().prepare(
            "INSERT INTO entries (id, entry_type, created_at, updated_at, content, target_app, "
            "duration_ms) VALUES (?1, 'history', ?2, ?2, ?3, ?4, ?5)");
        ASSERT_TRUE(st);
        st->bind(1, id).bind(2, created_at).bind(3, content);
        if (target_app)
            st->bind(4, target_app);
        else
            st->bind(4, nullptr);
        st->bind(5, duration_ms);
        ASSERT_TRUE(st->run());
    }
    void day(const std::string& date, std::int64_t words, std::int64_t latency_sum,
             std::int64_t latency_count) {
        exec_sql(db(),
                 "INSERT INTO daily_stats (date, transcriptions_count, words_count, "
                 "latency_sum_ms, latency_count, latency_last_ms, updated_at) VALUES ('" +
                     date + "', 1, " + std::to_string(words) + ", " + std::to_string(latency_sum) +
                     ", " + std::to_string(latency_count) + ", 7, 'x')");
    }
};

TEST_F(Dashboard, NoHistoryStillGivesEveryDayOfTheWindowsAndTheMap) {
    auto stats = get_dashboard_stats_at(db(), OverviewRange::SevenDays, at("2024-03-02T10:00:00Z"));
    ASSERT_TRUE(stats) << stats.error().message();
    const auto j = to_json(*stats);
    EXPECT_EQ(j["range"], "7d");
    EXPECT_EQ(j["words_dictated_7d"].size(), 7u);
    EXPECT_EQ(j["words_dictated_prev_7d"].size(), 7u);
    EXPECT_TRUE(j["top_apps_7d"].empty());
    EXPECT_TRUE(j["dictation_flow_7d"].empty());
    EXPECT_TRUE(j["session_lengths_7d_ms"].empty());
    EXPECT_TRUE(j["avg_words_per_dictation_7d"].is_null());
    EXPECT_TRUE(j["avg_latency_7d_ms"].is_null());
    ASSERT_EQ(j["activity_heatmap_14d"].size(), 14u);
    EXPECT_EQ(j["activity_heatmap_14d"][0]["date"], "2024-02-18");
    EXPECT_EQ(j["activity_heatmap_14d"][13]["date"], "2024-03-02");
    for (const auto& d : j["activity_heatmap_14d"]) EXPECT_EQ(d["count"], 0);
    EXPECT_EQ(j["streak_days"], 0);
    EXPECT_EQ(j["total_words"], 0);
    // Keys in the order the page reads them.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "range", "window_start", "window_end", "prev_window_start", "prev_window_end",
                  "chart_bucket_days", "words_dictated_7d", "words_dictated_prev_7d", "top_apps_7d",
                  "total_time_dictating_7d_ms", "total_time_dictating_prev_7d_ms",
                  "dictation_flow_7d", "session_lengths_7d_ms", "avg_words_per_dictation_7d",
                  "avg_latency_7d_ms", "activity_heatmap_14d", "streak_days", "total_words"}));
}

TEST_F(Dashboard, AWeekAcrossTheEndOfFebruary) {
    // Window 2024-02-25..03-02, previous 02-18..02-24.
    history_row("a", "2024-02-26T09:00:00+00:00", "firefox", 4000, "alpha beta");
    history_row("b", "2024-02-29T12:00:00+00:00", " firefox ", 2000, "one two three four");
    history_row("c", "2024-03-01T23:30:00+00:00", nullptr, std::nullopt, "late night");
    history_row("d", "2024-03-02T08:00:00+00:00", "", 0, "x");
    history_row("e", "2024-03-02T08:30:00+00:00", "   ", 1000, "y z");
    history_row("f", "2024-03-02T09:00:00+00:00", "Firefox", 3000, "w");
    history_row("prev", "2024-02-20T10:00:00+00:00", "code", 9000, "before");
    history_row("old", "2024-02-10T10:00:00+00:00", "code", 9000, "long ago");
    day("2024-02-26", 2, 1000, 1);
    day("2024-02-29", 4, 3000, 2);
    day("2024-03-01", 300, 0, 0);  // latency not counted
    day("2024-03-02", 5, 500, 1);
    day("2024-02-20", 150, 100, 1);

    test::ScopedTimeZone utc("UTC0");
    auto stats = get_dashboard_stats_at(db(), OverviewRange::SevenDays, at("2024-03-02T10:00:00Z"));
    ASSERT_TRUE(stats) << stats.error().message();
    const auto& s = *stats;
    EXPECT_EQ(window_text(s.window), "2024-02-25..2024-03-02 / 2024-02-18..2024-02-24 x1");

    ASSERT_EQ(s.words_dictated_7d.size(), 7u);
    EXPECT_EQ(s.words_dictated_7d[0], (WordsByDay{"2024-02-25", 0}));
    EXPECT_EQ(s.words_dictated_7d[4], (WordsByDay{"2024-02-29", 4}));
    EXPECT_EQ(s.words_dictated_7d[5], (WordsByDay{"2024-03-01", 300}));
    EXPECT_EQ(s.words_dictated_prev_7d[2], (WordsByDay{"2024-02-20", 150}));

    // Recorded durations where a day has them; 300 words without any are two
    // minutes.
    EXPECT_EQ(s.total_time_dictating_7d_ms, 4000 + 2000 + 120000 + 4000);
    EXPECT_EQ(s.total_time_dictating_prev_7d_ms, 9000);

    // (1000 + 3000 + 500) latency ms over the 4 latencies of the window.
    ASSERT_TRUE(s.avg_latency_7d_ms);
    EXPECT_DOUBLE_EQ(*s.avg_latency_7d_ms, 4500.0 / 4.0);

    // Spaces only and empty and NULL are one "(unknown)"; case tells apps apart.
    ASSERT_EQ(s.top_apps_7d.size(), 3u);
    EXPECT_EQ(s.top_apps_7d[0], (AppCount{"(unknown)", 3}));
    EXPECT_EQ(s.top_apps_7d[1], (AppCount{"firefox", 2}));
    EXPECT_EQ(s.top_apps_7d[2], (AppCount{"Firefox", 1}));

    // Every entry of the window, oldest first, target as stored.
    ASSERT_EQ(s.dictation_flow_7d.size(), 6u);
    EXPECT_EQ(s.dictation_flow_7d[0].created_at, "2024-02-26T09:00:00+00:00");
    EXPECT_EQ(s.dictation_flow_7d[1].target_app, " firefox ");
    EXPECT_EQ(s.dictation_flow_7d[2].target_app, std::nullopt);
    EXPECT_EQ(s.dictation_flow_7d[4].target_app, "   ");

    // Only positive durations, shortest first; words of those rows only.
    EXPECT_EQ(s.session_lengths_7d_ms, (std::vector<std::int64_t>{1000, 2000, 3000, 4000}));
    ASSERT_TRUE(s.avg_words_per_dictation_7d);
    EXPECT_DOUBLE_EQ(*s.avg_words_per_dictation_7d, (2.0 + 4.0 + 2.0 + 1.0) / 4.0);

    // In UTC the local days are the UTC days: the 23:30 entry is on 1 March.
    ASSERT_EQ(s.activity_heatmap_14d.size(), 14u);
    EXPECT_EQ(s.activity_heatmap_14d.front().date, "2024-02-18");
    const auto count_on = [&](const std::string& d) {
        for (const auto& a : s.activity_heatmap_14d)
            if (a.date == d) return a.count;
        return std::int64_t{-1};
    };
    EXPECT_EQ(count_on("2024-02-20"), 1);
    EXPECT_EQ(count_on("2024-02-29"), 1);
    EXPECT_EQ(count_on("2024-03-01"), 1);
    EXPECT_EQ(count_on("2024-03-02"), 3);
    EXPECT_EQ(count_on("2024-02-25"), 0);

    EXPECT_EQ(s.streak_days, 3);  // 03-02, 03-01, 02-29
    EXPECT_EQ(s.total_words, 2 + 4 + 300 + 5 + 150);
}

// Only the activity map follows the local time zone: east of UTC an entry of
// 23:30 UTC lands on the next local day, west of UTC the map ends a day
// earlier; the windows, words and streak stay on UTC days in every zone.
TEST_F(Dashboard, TheActivityMapCountsLocalDays) {
    history_row("late", "2024-03-01T23:30:00+00:00", "code", 1000);
    history_row("edge", "2024-02-18T00:00:00+00:00", "code", 1000);
    history_row("before", "2024-02-17T23:59:59+00:00", "code", 1000);
    history_row("older", "2024-02-16T12:00:00+00:00", "code", 1000);
    day("2024-03-01", 10, 100, 1);
    day("2024-03-02", 4, 100, 1);
    const auto now = at("2024-03-02T00:10:00Z");
    struct Case {
        const char* tz;
        std::vector<ActivityDay> first_two;
        std::vector<ActivityDay> last_two;
    };
    const Case cases[] = {
        {"UTC0", {{"2024-02-18", 1}, {"2024-02-19", 0}}, {{"2024-03-01", 1}, {"2024-03-02", 0}}},
        // 02:10 on 2 March: "before" is 01:59:59 on 18 February, the map's first day.
        {"<+02>-2", {{"2024-02-18", 2}, {"2024-02-19", 0}}, {{"2024-03-01", 0}, {"2024-03-02", 1}}},
        // 16:10 on 1 March.
        {"<-08>8", {{"2024-02-17", 2}, {"2024-02-18", 0}}, {{"2024-02-29", 0}, {"2024-03-01", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        test::ScopedTimeZone zone(c.tz);
        auto stats = get_dashboard_stats_at(db(), OverviewRange::SevenDays, now);
        ASSERT_TRUE(stats) << stats.error().message();
        const auto& map = stats->activity_heatmap_14d;
        ASSERT_EQ(map.size(), 14u);
        EXPECT_EQ(std::vector<ActivityDay>(map.begin(), map.begin() + 2), c.first_two);
        EXPECT_EQ(std::vector<ActivityDay>(map.end() - 2, map.end()), c.last_two);
        EXPECT_EQ(window_text(stats->window), "2024-02-25..2024-03-02 / 2024-02-18..2024-02-24 x1");
        EXPECT_EQ(stats->words_dictated_7d.back(), (WordsByDay{"2024-03-02", 4}));
        EXPECT_EQ(stats->streak_days, 2);
    }
}

TEST_F(Dashboard, MonthRangeOnTheLastDayOfALeapMarch) {
    history_row("feb29", "2024-02-29T20:00:00+00:00", "code", 60000);
    history_row("mar31", "2024-03-31T20:00:00+00:00", "code", 30000);
    day("2024-02-29", 50, 100, 1);
    auto stats = get_dashboard_stats_at(db(), OverviewRange::Month, at("2024-03-31T21:00:00Z"));
    ASSERT_TRUE(stats) << stats.error().message();
    const auto j = to_json(*stats);
    EXPECT_EQ(j["range"], "month");
    EXPECT_EQ(j["window_start"], "2024-03-01");
    EXPECT_EQ(j["window_end"], "2024-03-31");
    EXPECT_EQ(j["prev_window_start"], "2024-02-01");
    EXPECT_EQ(j["prev_window_end"], "2024-02-29");
    EXPECT_EQ(j["words_dictated_7d"].size(), 31u);
    EXPECT_EQ(j["words_dictated_prev_7d"].size(), 29u);
    EXPECT_EQ(j["total_time_dictating_7d_ms"], 30000);
    EXPECT_EQ(j["total_time_dictating_prev_7d_ms"], 60000);
    EXPECT_EQ(j["dictation_flow_7d"].size(), 1u);
}

}  // namespace
}  // namespace orvel::history
