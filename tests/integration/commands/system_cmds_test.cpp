// The small platform answers that read the database and the running logger,
// through the dispatcher with a private data directory.
#include <cstdlib>

#include "commands_fixture.hpp"
#include "log/app_log.hpp"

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

}  // namespace
}  // namespace orvel::test
