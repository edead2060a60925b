/*
 * Checks how today's latency statistics, the configured limits and the length of the audio become
 * a transcription deadline in seconds. The table test rewrites daily_stats before each case, so a
 * case sees either one row for today or none. Two further tests cover a row with the wrong date
 * and a database that cannot be opened; they also read the debug log, which tells one fallback
 * from the other although both end in a default.
 */
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "history/daily_stats.hpp"
#include "peers/db_env.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "take/speech_gate.hpp"

namespace orvel::pipeline {
namespace {

using test::exec_sql;

config::STTConfig settings(config::STTMode mode, std::uint64_t min_cloud, std::uint64_t min_local,
                           std::uint64_t max, double multiplier, std::uint64_t buffer) {
    config::STTConfig s;
    s.mode = mode;
    // The order is positional: cloud minimum, local minimum, maximum, multiplier, buffer. Swapping
    // two of the integers would still compile and only shift the results.
    s.transcription_timeout = {min_cloud, min_local, max, multiplier, buffer};
    return s;
}

// Today's UTC row with `count` latencies averaging `avg_ms`.
void today_row(std::int64_t count, std::int64_t avg_ms) {
    auto conn = db::open_db();
    // ASSERT_TRUE returns from this helper only, so a caller goes on to its own checks after a
    // failure here. It also requires the helper to return void.
    ASSERT_TRUE(conn);
    // The table test calls this repeatedly on one database, so the row of the previous case has to
    // go first.
    exec_sql(*conn, "DELETE FROM daily_stats");
    // The table stores a sum and a count rather than an average: 5 samples averaging 3500 ms are
    // written as 17500 and 5.
    exec_sql(*conn,
             "INSERT INTO daily_stats (date, transcriptions_count, words_count, "
             "latency_sum_ms, latency_count, latency_last_ms, updated_at) VALUES ('" +
                 history::stats_compute::utc_date_offset(0) + "', " + std::to_string(count) +
                 ", 10, " + std::to_string(count * avg_ms) + ", " + std::to_string(count) +
                 ", 1, 'x')");
}

TEST(TimeoutTable, FromTodaysStatisticsInDataDb) {
    test::DataDirEnv env;
    using M = config::STTMode;
    struct Case {
        const char* what;
        std::int64_t samples_today;  // 0: no row
        std::int64_t avg_ms;
        config::STTConfig stt;
        std::optional<std::uint32_t> audio_ms;
        std::int64_t expected;
    };
    // With 5 samples of 3500 ms, multiplier 2.0 and buffer 5, the learned value is 3.5 × 2 + 5 =
    // 12 s. Limits apply afterwards: 0.1 + 1 s rises to the minimum 20, 90 + 1 s falls to the
    // maximum 60, and the maximum wins when the minimum of 90 exceeds it. The maximum also caps
    // the default. Both local rows with audio equal 25 s plus 4 s for each started second: 30
    // gives 145, 11 gives 69.
    const Case cases[] = {
        {"local, no stats, 30 s audio", 0, 0, settings(M::Local, 12, 30, 300, 2.0, 10), 30000, 145},
        {"cloud, no stats, 60 s audio", 0, 0, settings(M::Cloud, 12, 30, 300, 2.0, 10), 60000, 45},
        {"hybrid counts as cloud", 0, 0, settings(M::Hybrid, 12, 30, 300, 2.0, 10), 60000, 45},
        {"learned, 1 s audio", 5, 3500, settings(M::Cloud, 10, 30, 60, 2.0, 5), 1000, 12},
        {"learned, short audio", 5, 3500, settings(M::Cloud, 10, 30, 60, 2.0, 5), std::nullopt, 12},
        {"learned, 6 s audio", 5, 3500, settings(M::Cloud, 10, 30, 60, 2.0, 5), 6000, 15},
        {"learned, 10.2 s counts as 11 s", 3, 1000, settings(M::Local, 1, 1, 300, 1.0, 5), 10200,
         69},
        {"learned below the minimum", 4, 100, settings(M::Cloud, 20, 30, 60, 1.0, 1), std::nullopt,
         20},
        {"learned above the maximum", 4, 90000, settings(M::Cloud, 20, 30, 60, 1.0, 1),
         std::nullopt, 60},
        {"minimum above maximum", 4, 100, settings(M::Cloud, 90, 30, 60, 1.0, 1), std::nullopt, 60},
        {"two samples are not enough", 2, 3500, settings(M::Cloud, 10, 30, 60, 2.0, 5),
         std::nullopt, 45},
        {"maximum below the default", 0, 0, settings(M::Local, 12, 30, 30, 2.0, 10), 30000, 30},
    };
    for (const auto& c : cases) {
        if (c.samples_today > 0) {
            today_row(c.samples_today, c.avg_ms);
        } else {
            auto conn = db::open_db();
            ASSERT_TRUE(conn);
            exec_sql(*conn, "DELETE FROM daily_stats");
        }
        // Presence and length travel as two arguments, so missing audio is passed as false with a
        // length of 0 that carries no meaning.
        const auto t = calculate_transcription_timeout_with_stt(c.stt, c.audio_ms.has_value(),
                                                                c.audio_ms.value_or(0));
        EXPECT_EQ(t.count(), c.expected) << c.what;
    }
}

TEST(TimeoutTable, YesterdaysRowIsNotToday) {
    test::DataDirEnv env;
    auto conn = db::open_db();
    ASSERT_TRUE(conn);
    // Nine samples would be enough to learn from, and would give 1 × 1.0 + 1 = 2 s. The expected
    // 45 therefore shows that the date ruled the row out.
    exec_sql(*conn,
             "INSERT INTO daily_stats (date, transcriptions_count, words_count, "
             "latency_sum_ms, latency_count, latency_last_ms, updated_at) VALUES ('" +
                 history::stats_compute::utc_date_offset(1) + "', 9, 9, 9000, 9, 1, 'x')");
    test::LogCapture log;
    const auto t = calculate_transcription_timeout_with_stt(
        settings(config::STTMode::Cloud, 1, 1, 300, 1.0, 1), false, 0);
    EXPECT_EQ(t.count(), 45);
    EXPECT_TRUE(log.has(log::Level::Debug, "Timeout: no stats for today, using default 45s"))
        << log.dump();
}

TEST(TimeoutTable, NoDatabaseGivesTheDefault) {
    test::IsolatedEnv iso;
    // /dev/null is not a directory, so no folder can be made beneath it, whatever rights the test
    // runs with.
    iso.set("ORVEL_CONFIG_DIR", "/dev/null/not-a-folder");
    test::LogCapture log;
    const auto t = calculate_transcription_timeout_with_stt(
        settings(config::STTMode::Local, 1, 1, 300, 1.0, 1), false, 0);
    EXPECT_EQ(t.count(), 75);
    EXPECT_TRUE(log.has(log::Level::Debug, "Timeout: no DB, using default 75s")) << log.dump();
}

}  // namespace
}  // namespace orvel::pipeline
