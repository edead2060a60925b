// The hotkey commands through the program's command table.
#include <gtest/gtest.h>

#include <condition_variable>

#include "commands/command_rows.hpp"
#include "hotkey_state.hpp"
#include "ipc/dispatcher.hpp"
#include "peers/isolated_env.hpp"

namespace orvel::hotkey::testing {
namespace {

class RuntimeShutdown : public ::testing::Environment {
public:
    void TearDown() override { runtime::shutdown(); }
};
[[maybe_unused]] auto* const kRuntimeShutdown =
    ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

std::string call(const std::string& name, std::string_view payload) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<ipc::Answer> answer;
    auto parsed = ipc::Payload::parse(payload);
    EXPECT_TRUE(parsed);
    ipc::IpcCall c{name, parsed ? std::move(*parsed) : ipc::Payload{}, "main", nullptr,
                   ipc::Responder(name, [&](ipc::Answer a) {
                       std::lock_guard lock(m);
                       answer = std::move(a);
                       cv.notify_all();
                   })};
    EXPECT_TRUE(ipc::dispatch_with(commands::program_commands(), c));
    std::unique_lock lock(m);
    cv.wait_for(lock, 10s, [&] { return answer.has_value(); });
    if (!answer) return "no answer";
    return *answer ? (*answer)->json_text() : "ERR:" + answer->error();
}

class HotkeyCommands : public HotkeyState {};

TEST_F(HotkeyCommands, UiHoldEdgeDrivesTheHoldRegistration) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+alt+space", rec, true));
    apply_registrations(std::move(list));
    EXPECT_EQ(call("ui_hold_edge", R"({"down":true})"), "null");
    EXPECT_TRUE(rec->wait_for("hold:press"));
    EXPECT_EQ(call("ui_hold_edge", R"({"down":false})"), "null");
    EXPECT_TRUE(rec->wait_for("hold:release"));
    EXPECT_EQ(call("ui_hold_edge", "{}").rfind("ERR:invalid args `down`", 0), 0u);
}

// The desktop is the one the program detected at start-up: without the
// application state there is none to tell, and the environment is not read.
TEST_F(HotkeyCommands, DesktopEnvironmentNeedsTheProgramsSession) {
    test::ScopedEnv env;
    env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_EQ(call("get_desktop_environment", "{}"), "ERR:the application state is not ready");
    EXPECT_EQ(call("check_hotkey_conflict", R"({"hotkey":"ctrl+alt+space"})"),
              "ERR:the application state is not ready");
}

}  // namespace
}  // namespace orvel::hotkey::testing
