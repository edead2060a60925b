// Capturing and restoring a COSMIC target against the stand-in compositor,
// which activates a window when asked, like COSMIC does.
#include <gtest/gtest.h>

#include "app_state/app_state.hpp"
#include "focus/focus_linux.hpp"
#include "focus/linux_origin.hpp"
#include "peers/env_vars.hpp"
#include "peers/fake_cosmic_compositor.hpp"
#include "peers/log_capture.hpp"
#include "peers/session_value.hpp"
#include "peers/test_env.hpp"

namespace orvel::focus {
namespace {

class CosmicOrigin : public ::testing::Test {
protected:
    void start(test::FakeCompositorOptions options = {.activate_on_request = true}) {
        compositor = std::make_unique<test::FakeCosmicCompositor>(dir.path(), options);
        env.set("XDG_RUNTIME_DIR", dir.path().string());
        env.set("WAYLAND_DISPLAY", compositor->socket_name());
        env.set("WAYLAND_SOCKET", std::nullopt);
        env.set("DISPLAY", std::nullopt);
    }
    void SetUp() override { identity::store_identity({}); }
    void TearDown() override {
        if (compositor) compositor->stop();
    }
    test::TempDir dir{"orvel-cosmic-origin"};
    test::EnvVars env;
    const platform::DesktopSession cosmic = test::session_value("cosmic", true);
    test::LogCapture logs;
    std::unique_ptr<test::FakeCosmicCompositor> compositor;
    std::shared_ptr<FocusAnswer> answer = make_cosmic_focus_answer();
};

TEST_F(CosmicOrigin, RestoreAfterTheUserMovedGivesInputMethod) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int a = compositor->add_window("org.app.Editor", "draft", true);
    const int b = compositor->add_window("org.app.Browser", "news");
    const auto cookie = try_capture_cosmic_activated();
    ASSERT_EQ(cookie, (identity::WaylandCookie{"org.app.Editor", "draft"}));
    app_state::Guarded<std::optional<ExternalForegroundCache>> slot;
    const auto target = capture_linux_focus_now(slot, cosmic, answer.get());
    ASSERT_TRUE(target);
    EXPECT_EQ(std::get<WaylandTarget>(*target).cookie, cookie);

    // Unchanged focus: the compositor road without a restore.
    auto route = prepare_linux_origin(target, true, cosmic, answer.get());
    ASSERT_TRUE(route) << route.error();
    EXPECT_EQ(*route, OriginRoute::Compositor);
    EXPECT_TRUE(compositor->activate_requests().empty());

    compositor->set_states(a, {});
    compositor->set_states(b, {2});
    route = prepare_linux_origin(target, true, cosmic, answer.get());
    ASSERT_TRUE(route) << route.error() << "\n" << logs.dump();
    EXPECT_EQ(*route, OriginRoute::InputMethod);
    EXPECT_EQ(compositor->activate_requests(), std::vector<int>{a});

    // Without the restore permission the gate refuses.
    compositor->set_states(a, {});
    compositor->set_states(b, {2});
    EXPECT_EQ(prepare_linux_origin(target, false, cosmic, answer.get()).error(),
              kOriginRestoreError);
}

TEST_F(CosmicOrigin, TwinWindowsAreNeverGuessed) {
    ASSERT_NO_FATAL_FAILURE(start());
    compositor->add_window("org.app.Term", "shell", true);
    compositor->add_window("org.app.Term", "shell", true);
    EXPECT_FALSE(try_capture_cosmic_activated());
    EXPECT_FALSE(restore_cosmic_activated("org.app.Term", "shell"));
    EXPECT_TRUE(
        logs.has(log::Level::Warn, "restore_foreground: COSMIC origin match count=2 (need 1)"));
    EXPECT_TRUE(compositor->activate_requests().empty());
}

TEST_F(CosmicOrigin, CompositorThatIgnoresActivateMakesTheRestoreFail) {
    ASSERT_NO_FATAL_FAILURE(start({.activate_on_request = false}));
    compositor->add_window("org.app.Editor", "draft");
    EXPECT_FALSE(restore_cosmic_activated("org.app.Editor", "draft"));
    EXPECT_EQ(compositor->activate_requests().size(), 1u);
    compositor->add_window("", "", true);
    EXPECT_FALSE(try_capture_cosmic_activated());
}

}  // namespace
}  // namespace orvel::focus

namespace orvel::focus {
namespace {

// GNOME and KDE windows of native Wayland clients are invisible to the X11
// query and cannot be brought back: the gate cannot tell whether the window
// in front is the one the dictation began in, so it refuses, whichever
// native window the user moved to, and the text is kept instead. Only the
// program's own window in front counts as the target's place.
TEST(NativeWaylandOrigin, GnomeAndKdeRefuseWhatTheyCannotConfirm) {
    test::EnvVars env;
    env.set("WAYLAND_DISPLAY", "wayland-absent");
    env.set("DISPLAY", std::nullopt);
    for (const std::string desktop : {"gnome", "kde"}) {
        const platform::DesktopSession session = test::session_value(desktop, true);
        for (const std::string app : {"", "org.gnome.TextEditor"}) {
            const LinuxFocusTarget target = WaylandTarget{"gnome", app, "", std::nullopt, 0};
            for (const bool restore : {true, false}) {
                const auto route = prepare_linux_origin(target, restore, session);
                ASSERT_FALSE(route) << desktop << " " << app << " route " << to_string(*route);
                EXPECT_EQ(route.error(), kOriginRestoreError);
            }
        }
    }
    const platform::DesktopSession gnome = test::session_value("gnome", true);
    EXPECT_EQ(prepare_linux_origin(std::nullopt, true, gnome).error(), kOriginRestoreError);
}

}  // namespace
}  // namespace orvel::focus
