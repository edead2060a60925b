// The small platform answers that read the database and the running logger,
// through the dispatcher with a private data directory.
#include <cstdlib>

#include "commands_fixture.hpp"
#include "db/database.hpp"
#include "history/daily_stats.hpp"
#include "logger/app_log.hpp"

namespace orvel::test {
namespace {

class SystemCmdsTest : public CommandsTest {};

TEST_F(SystemCmdsTest, DbStatusSaysWhetherTheDatabaseOpens) {
    auto ok = call("get_db_status");
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(ok.value(), json({{"ok", true}}));
    EXPECT_TRUE(std::filesystem::exists(data.data_db()));

    // A data directory that cannot exist: the answer is still a success.
    write_file(data.dir() / "not-a-dir", "x");
    ::setenv("ORVEL_CONFIG_DIR", (data.dir() / "not-a-dir" / "sub").c_str(), 1);
    auto broken = call("get_db_status");
    ::setenv("ORVEL_CONFIG_DIR", data.dir().c_str(), 1);
    ASSERT_TRUE(broken.ok) << broken.text;
    EXPECT_EQ(broken.value(), json({{"ok", false}}));
}

TEST_F(SystemCmdsTest, LoggingStateIsTheRunningLoggersSettings) {
    auto r = call("get_logging_state");
    ASSERT_TRUE(r.ok) << r.text;
    const auto live = app_log::current_config();
    EXPECT_EQ(r.value(), json({{"enabled", live.enabled},
                               {"level", app_log::log_level_text(live.level)},
                               {"max_records", live.max_records},
                               // The recording application reports a release version.
                               {"forced", false}}));
    EXPECT_TRUE(r.value()["level"].is_string());
}

// A pre-release is a version with something after its '-': a bare trailing
// '-' is not one, for the beta question and the logging state alike.
TEST_F(SystemCmdsTest, ThePreReleaseAnswersFollowTheProgramsOneRule) {
    struct Case {
        const char* version;
        bool pre_release;
    };
    for (const auto& c : {Case{"1.4.0", false}, Case{"1.4.0-beta.2", true}, Case{"1.4.0-", false},
                          Case{"2-x", true}}) {
        SCOPED_TRACE(c.version);
        app.version = c.version;
        auto beta = call("is_beta_build");
        ASSERT_TRUE(beta.ok) << beta.text;
        EXPECT_EQ(beta.value(), json(c.pre_release));
        auto logging = call("get_logging_state");
        ASSERT_TRUE(logging.ok) << logging.text;
        EXPECT_EQ(logging.value()["forced"], json(c.pre_release));
    }
}

// The statistics commands run as tasks now; their arguments and answers are
// those of the window's calls.
TEST_F(SystemCmdsTest, StatisticsAnswerThroughTheDispatcher) {
    {
        auto conn = db::open_db();
        ASSERT_TRUE(conn) << conn.error().message();
        ASSERT_TRUE(history::record_transcription_stats(*conn, "2024-05-01", 12, 300));
    }
    // No date and a null date both mean today, which has no row.
    EXPECT_EQ(call("get_daily_stats").text, "null");
    EXPECT_EQ(call("get_daily_stats", {{"date", nullptr}}).text, "null");
    auto day = call("get_daily_stats", {{"date", "2024-05-01"}});
    ASSERT_TRUE(day.ok) << day.text;
    EXPECT_EQ(day.value()["words_count"], 12);
    EXPECT_EQ(day.value()["latency_last_ms"], 300);
    auto bad = call("get_daily_stats", {{"date", 5}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.text,
              "invalid args `date` for command `get_daily_stats`: invalid type: integer `5`, "
              "expected a string");
    auto total = call("get_aggregate_stats");
    ASSERT_TRUE(total.ok) << total.text;
    EXPECT_EQ(total.value()["total_words"], 12);
}

}  // namespace
}  // namespace orvel::test
