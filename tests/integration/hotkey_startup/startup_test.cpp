// The platform roads start once per process, and only when there is
// something to listen for: a program that starts with no hotkeys gets its
// key listener (and portal attempt) as soon as a non-empty list is applied.
// Its own executable, since the roads start once per process.
#include <gtest/gtest.h>

#include "hotkey/portal_session.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/xvfb_display.hpp"
#include "runtime/runtime.hpp"
#include "unit/hotkey/hotkey_state.hpp"

namespace orvel::hotkey::testing {
namespace {

class RuntimeShutdown : public ::testing::Environment {
public:
    void TearDown() override { runtime::shutdown(); }
};
[[maybe_unused]] auto* const kRuntimeShutdown =
    ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

class Startup : public HotkeyState {};

TEST_F(Startup, AnEmptyFirstListDoesNotSpendTheOneStart) {
    test::IsolatedEnv env("orvel-hotkey-startup");
    test::XvfbDisplay display(env);
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());

    // Set-up installs what the settings hold (nothing) and asks for the roads.
    apply_registrations({});
    spawn_platform_key_listener_once(platform::DesktopSession{});
    settle();
    EXPECT_EQ(portal_status_snapshot().status, "not_started");

    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+alt+space", rec, true));
    apply_registrations(std::move(list));

    // The portal gave up (no bus) and left everything to the key listener...
    ASSERT_TRUE(test::wait_until(
        [] { return portal_status_snapshot().status == "fallback_xrecord"; }, 20s));
    // ...which is running: a pressed chord arrives.
    ASSERT_TRUE(test::wait_until(
        [&] {
            test::run_command({"xdotool", "keydown", "ctrl", "alt", "space"}, 10s);
            test::run_command({"xdotool", "keyup", "space", "alt", "ctrl"}, 10s);
            return rec->count("hold:press") > 0;
        },
        20s, 200ms));
    EXPECT_TRUE(rec->wait_for("hold:release"));

    // A second request starts nothing more.
    spawn_platform_key_listener_once(platform::DesktopSession{});
    apply_registrations({});
}

}  // namespace
}  // namespace orvel::hotkey::testing
