// The real program's windows under WebKitWebDriver: the automation flag's
// permission, the main window opened with the embedded interface, and the
// test settings that keep the program off every outside service.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include "peers/account_service.hpp"
#include "peers/http_server.hpp"
#include "peers/isolated_env.hpp"
#include "peers/outside_services.hpp"
#include "peers/peer_process.hpp"
#include "peers/private_network.hpp"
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

// Started as every page test starts it, the program looks up no name and
// opens no connection beyond the loopback: in a network of its own where
// every address is local, a catcher sees any such try, and a stand-in on the
// refused address the peers give sees what the program sends its services
// instead. Each road is taken once: the page's usage event at load, then the
// requests the windows can ask for.
TEST(ProgramAutomation, ReachesNoOutsideServiceWithTheTestSettings) {
    enter_private_network();
    make_every_address_local();
    OutsideCatcher outside;
    // The catcher sees a lookup by name, as any service's first step is, even
    // one for a single family that asks only when the machine has an address.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo("catcher-check.example", "443", &hints, &found) == 0) ::freeaddrinfo(found);
    ASSERT_FALSE(outside.caught().empty());
    ASSERT_EQ(outside.caught().front(), "lookup catcher-check.example");
    const std::size_t checked = outside.caught().size();
    auto left = [&] {
        const auto all = outside.caught();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(checked),
                                        all.end());
    };
    HttpServer services(kRefusedServicePort);
    // The page's own posts ask first, across origins.
    answer_cross_origin(services, "/api/analytics/ingest");
    services.on("POST", "/api/analytics/ingest", [](const ReceivedRequest& r) {
        return allow_origin(Reply::json(200, {{"ok", true}}), r);
    });
    auto reached = [&](const std::string& prefix) {
        for (const auto& r : services.requests())
            if (r.path.starts_with(prefix)) return true;
        return false;
    };
    auto outside_text = [&] { return fmt::format("{}", fmt::join(left(), "\n")); };

    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    auto ui = ProgramUi::start(options);
    ASSERT_TRUE(ui) << ui.error().to_string();
    // A pre-release build posts "app_loaded" once the page has its settings.
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& r : services.requests())
                if (r.method == "POST" && r.path == "/api/analytics/ingest" &&
                    r.json().is_object() && r.json().value("event_name", "") == "app_loaded")
                    return true;
            return false;
        },
        60s, 100ms))
        << outside_text() << "\n"
        << read_file((*ui)->program_log());

    struct Road {
        const char* service;
        const char* command;
        nlohmann::json args;
        const char* path;
    };
    const Road roads[] = {
        {"release manifests", "check_for_updates", nlohmann::json::object(), "/app-releases/"},
        {"cloud speech",
         "test_provider_key",
         {{"provider", "openai"}, {"apiKey", "sk-test"}},
         "/openai/"},
        {"language models",
         "fetch_llm_models",
         {{"provider", "anthropic"}, {"apiKey", "sk-ant-test"}},
         "/anthropic/"},
        {"engine downloads", "install_runtime", {{"sidecarId", "sherpa-onnx"}}, "/releases/"},
    };
    for (const auto& road : roads) {
        auto answered = (*ui)->invoke(road.command, road.args);
        ASSERT_TRUE(answered) << road.service << ": " << answered.error().to_string();
        EXPECT_TRUE(wait_until([&] { return reached(road.path); }, 30s, 100ms))
            << road.service << " (" << road.command << "): " << answered->dump() << "\n"
            << outside_text();
    }
    EXPECT_TRUE(left().empty()) << outside_text();
}

}  // namespace
}  // namespace orvel::test
