#include "history/daily_stats.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/stats_cmds.hpp"
#include "data_db_fixture.hpp"
#include "db/database.hpp"
#include "peers/db_env.hpp"
#include "peers/time_zone.hpp"

namespace orvel::history {
namespace {

using namespace std::chrono;
using stats_compute::utc_date_offset;
using test::exec_sql;

class DailyStats : public fixtures::DataDbTest {
protected:
    void row(const std::string& date, std::int64_t words, std::int64_t latency_count = 1) {
        exec_sql(db(),
                 "INSERT INTO daily_stats (date, transcriptions_count, words_count, "
                 "latency_sum_ms, latency_count, latency_last_ms, updated_at) VALUES ('" +
                     date + "', 1, " + std::to_string(words) + ", 900, " +
                     std::to_string(latency_count) + ", NULL, 'x')");
    }
};

TEST_F(DailyStats, EmptyTable) {
    auto agg = get_aggregate_stats(db());
    ASSERT_TRUE(agg);
    EXPECT_EQ(
        to_json(*agg).dump(),
        R"({"streak_days":0,"total_words":0,"time_saved_hours":0.0,"last_latency_ms":null,"today_avg_latency_ms":null})");
    auto day = get_daily_stats(db());
    ASSERT_TRUE(day);
    EXPECT_FALSE(*day);
}

TEST_F(DailyStats, FirstAndSecondDictationOfTheUtcDay) {
    const std::string today = utc_date_offset(0);
    ASSERT_TRUE(record_transcription_stats(db(), today, 12, 800));
    auto first = get_daily_stats(db(), today);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->transcriptions_count, 1);
    EXPECT_EQ((*first)->words_count, 12);
    EXPECT_EQ((*first)->latency_avg_ms, 800);
    EXPECT_EQ((*first)->latency_last_ms, 800);
    EXPECT_EQ((*first)->latency_count, 1);

    ASSERT_TRUE(record_transcription_stats(db(), today, 3, 401));
    auto second = get_daily_stats(db(), today);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->date, today);
    EXPECT_EQ((*second)->transcriptions_count, 2);
    EXPECT_EQ((*second)->words_count, 15);
    EXPECT_EQ((*second)->latency_avg_ms, 600);
    EXPECT_EQ((*second)->latency_last_ms, 401);
    const auto json = to_json(**second);
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "transcriptions_count", "words_count",
                                              "latency_avg_ms", "latency_last_ms", "updated_at"}));

    auto agg = get_aggregate_stats(db());
    ASSERT_TRUE(agg);
    EXPECT_EQ(agg->streak_days, 1);
    EXPECT_EQ(agg->last_latency_ms, 401u);
    EXPECT_EQ(agg->today_avg_latency_ms, 600u);
}

TEST_F(DailyStats, ConcurrentWritersOfOneDayLoseNothing) {
    const std::string today = utc_date_offset(0);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            auto c = db::open_db();
            ASSERT_TRUE(c);
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(record_transcription_stats(*c, today, 1, 10));
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ((*get_daily_stats(db(), today))->transcriptions_count, 40);
}

// Rows are UTC days, but a row asked for without a date is the user's local
// today: in a zone whose date is not the UTC date, that row and not the UTC
// one.
TEST_F(DailyStats, WithoutADateTheLocalTodayIsRead) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto now = system_clock::now();
        const auto zone = test::zone_off_the_utc_date(now);
        test::ScopedTimeZone tz(zone.tz);
        exec_sql(db(), "DELETE FROM daily_stats");
        const std::string utc = stats_compute::date_text(year_month_day{floor<days>(now)});
        const std::string local = stats_compute::date_text(zone.local_date);
        row(utc, 11);
        row(local, 7);
        const std::string named = stats_compute::date_text(stats_compute::local_date_today());
        auto read = get_daily_stats(db());
        // The zone was chosen for this half of the UTC day: when the clock
        // crossed into the next half meanwhile, read again.
        using HalfDays = duration<long, std::ratio<43200>>;
        if (floor<HalfDays>(system_clock::now()) != floor<HalfDays>(now)) continue;
        ASSERT_NE(local, utc) << zone.tz;
        EXPECT_EQ(named, local);
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->date, local);
        EXPECT_EQ((*read)->words_count, 7);
        return;
    }
    FAIL() << "the clock kept crossing a half day";
}

TEST_F(DailyStats, StreakCountsBackFromTodayOnly) {
    row(utc_date_offset(1), 10);
    row(utc_date_offset(2), 10);
    EXPECT_EQ(get_aggregate_stats(db())->streak_days, 0);
    row(utc_date_offset(0), 10);
    row(utc_date_offset(4), 10);
    EXPECT_EQ(get_aggregate_stats(db())->streak_days, 3);
}

TEST_F(DailyStats, AveragesTotalsAndSpans) {
    row(utc_date_offset(0), 2000, 0);
    row("2024-02-29", 400);
    auto today = get_daily_stats(db(), utc_date_offset(0));
    ASSERT_TRUE(today && *today);
    EXPECT_FALSE((*today)->latency_avg_ms);
    auto agg = get_aggregate_stats(db());
    EXPECT_DOUBLE_EQ(agg->time_saved_hours, 1.0);
    EXPECT_FALSE(agg->today_avg_latency_ms);

    auto span = words_between(db(), year{2024} / February / 28, year{2024} / March / 1);
    ASSERT_TRUE(span);
    EXPECT_EQ(*span,
              (std::vector<WordsByDay>{{"2024-02-28", 0}, {"2024-02-29", 400}, {"2024-03-01", 0}}));
    auto backwards = words_between(db(), year{2024} / March / 1, year{2024} / February / 28);
    EXPECT_EQ(*backwards, (std::vector<WordsByDay>{{"2024-03-01", 0}}));
    auto overflow = words_between(db(), year::max() / December / 31, year::max() / December / 31);
    EXPECT_TRUE(overflow);
}

TEST_F(DailyStats, DateHelpers) {
    const auto today = year_month_day{floor<days>(system_clock::now())};
    EXPECT_EQ(stats_compute::date_text(stats_compute::utc_date_today()),
              stats_compute::date_text(today));
    EXPECT_EQ(stats_compute::utc_week_start(0), utc_date_offset(0));
    EXPECT_EQ(stats_compute::utc_week_start(1), utc_date_offset(0));
    EXPECT_EQ(stats_compute::utc_week_start(30), utc_date_offset(29));
}

TEST_F(DailyStats, Commands) {
    ASSERT_TRUE(record_transcription_stats(db(), "2024-01-02", 5, 100));
    ipc::Payload with_date = ipc::Payload::from_json({{"date", "2024-01-02"}});
    ipc::Invocation call{"get_daily_stats", with_date, "main", nullptr};
    auto reply = commands::get_daily_stats(call);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(nlohmann::json::parse(reply->json_text())["words_count"], 5);

    ipc::Payload none = ipc::Payload::from_json(nlohmann::json::object());
    ipc::Invocation today{"get_daily_stats", none, "main", nullptr};
    auto empty = commands::get_daily_stats(today);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->json_text(), "null");

    ipc::Invocation agg{"get_aggregate_stats", none, "main", nullptr};
    auto totals = commands::get_aggregate_stats(agg);
    ASSERT_TRUE(totals);
    EXPECT_EQ(nlohmann::json::parse(totals->json_text())["total_words"], 5);
}

}  // namespace
}  // namespace orvel::history
