// The real program's windows under WebKitWebDriver: the automation flag's
// permission, and the main window opened with the embedded interface.
#include <gtest/gtest.h>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/program_ui.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

TEST(ProgramAutomation, FlagWithoutPermissionIsRefused) {
    IsolatedEnv env("orvel-automation");
    env.set("ORVEL_CONFIG_DIR", env.make_dir("data").string());
    env.unset("ORVEL_ALLOW_AUTOMATION");
    const auto log = env.logs_dir() / "orvel-voice.log";
    SpawnOptions options;
    options.log = log;
    PeerProcess program({ORVEL_VOICE_BIN, "--automation"}, options);
    auto status = program.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << read_file(log);
    EXPECT_EQ(status->code, 2);
    EXPECT_NE(read_file(log).find("--automation refused: remote control of the windows is only "
                                  "allowed when the environment variable "
                                  "ORVEL_ALLOW_AUTOMATION=1 is set"),
              std::string::npos)
        << read_file(log);
}

TEST(ProgramAutomation, DriverOpensTheMainWindow) {
    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    auto ui = ProgramUi::start(options);
    ASSERT_TRUE(ui) << ui.error().to_string();
    auto& driver = (*ui)->driver();
    EXPECT_EQ(driver.current_url().value_or(""), "orvel-app://localhost/index.html");
    EXPECT_EQ(driver.title().value_or(""), "Orvel");
    // The real command table answers through the page's bridge.
    EXPECT_EQ((*ui)->invoke("get_platform").value_or(nullptr), nlohmann::json({{"ok", "linux"}}));
    auto shot = (*ui)->screenshot("ui-main-window.png");
    ASSERT_TRUE(shot) << shot.error().to_string();
}

}  // namespace
}  // namespace orvel::test
