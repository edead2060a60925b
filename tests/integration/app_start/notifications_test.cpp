// Desktop notifications through a notification server on a private bus, and
// the start-up permission notice that uses them.
#include "app/notifications.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/program_state.hpp"
#include "app/startup_notice.hpp"
#include "config/config_manager.hpp"
#include "config/shared_config.hpp"
#include "ipc/call.hpp"
#include "peers/desktop_services.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_bus.hpp"
#include "runtime/runtime.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {
namespace {

// The shell as the notice sees it: a registered state, nothing else.
class StateOnlyHandle final : public ipc::AppHandle {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
    void exit(int) override {}
    std::string app_version() const override { return "1.0.0"; }
    std::shared_ptr<app_state::AppState> state() const override { return state_; }
    std::shared_ptr<app_state::AppState> state_;
};

class Notifications : public ::testing::Test {
protected:
    test::IsolatedEnv env{"orvel-notify"};
    test::SessionBus bus{env};
};

TEST_F(Notifications, ShownFromAPlainThreadAndFromATask) {
    test::NotificationServer server(bus.address());
    NotificationManager manager(nullptr);
    ASSERT_TRUE(manager.show(""));
    auto from_task = runtime::block_on([](NotificationManager* m) -> runtime::Task<Result<void>> {
        co_return m->show("from a task");
    }(&manager));
    ASSERT_TRUE(from_task) << from_task.error().message();
    auto shown = server.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].summary, "Orvel");
    EXPECT_EQ(shown[0].body, "");
    EXPECT_EQ(shown[1].summary, "Orvel");
    EXPECT_EQ(shown[1].body, "from a task");
}

TEST_F(Notifications, NoServiceIsAnError) {
    NotificationManager manager(nullptr);
    auto r = manager.show("nobody listens");
    EXPECT_FALSE(r);
}

TEST_F(Notifications, StartupNoticeForAMissingMicrophone) {
    test::NotificationServer server(bus.address());
    auto data = env.make_dir("data");
    env.set("ORVEL_CONFIG_DIR", data.string());
    {
        auto manager = config::ConfigManager::load();
        ASSERT_TRUE(manager);
        auto settings = manager->snapshot();
        settings.onboarding_complete = true;
        settings.dictation_enabled = true;
        ASSERT_TRUE(manager->save(std::move(settings)));
    }
    StateOnlyHandle handle;
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    parts.notifications = std::make_shared<NotificationManager>(&handle);
    auto state = app::make_app_state(&handle, std::move(parts));
    ASSERT_TRUE(state) << state.error().message();
    handle.state_ = *state;

    test::LogCapture capture;
    // No sound server runs here, and an empty ALSA configuration hides the
    // machine's own devices, so no input device exists.
    const auto alsa_conf = env.make_dir("alsa") / "asound.conf";
    std::ofstream(alsa_conf) << "# nothing\n";
    env.set("ALSA_CONFIG_PATH", alsa_conf.string());
    run_startup_permission_notice(handle);
    auto shown = server.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].body, "Orvel didn't find a microphone. Open Settings \u2192 Voice Input.");
    EXPECT_TRUE(capture.has(log::Level::Info, "startup permission notice: Orvel didn't find"));

    // With dictation off nothing is shown.
    auto off = runtime::block_on(config::update_config(
        *(*state)->config, [](config::AppConfig& c) { c.dictation_enabled = false; }));
    ASSERT_TRUE(off);
    run_startup_permission_notice(handle);
    EXPECT_EQ(server.shown().size(), 1u);
}

}  // namespace
}  // namespace orvel::app
