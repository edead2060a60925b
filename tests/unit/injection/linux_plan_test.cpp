#include "injection/linux_plan.hpp"

#include <gtest/gtest.h>

#include "peers/env_vars.hpp"
#include "peers/log_capture.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::injection {
namespace {

struct WaylandCase {
    std::optional<std::string> session_type;
    std::optional<std::string> wayland_display;
    bool expected;
};

TEST(SessionIsWayland, DecidesFromSessionTypeThenDisplay) {
    const WaylandCase cases[] = {
        {"x11", "wayland-0", false},  // an X11 session that inherited the variable
        {"X11", std::nullopt, false},
        {" Wayland ", std::nullopt, true},  // case and blanks do not matter
        {"WAYLAND", "wayland-0", true},
        {std::nullopt, "wayland-0", true},
        {"tty", "wayland-0", true},
        {std::nullopt, std::nullopt, false},
        {std::nullopt, "", false},
        {"tty", "   ", false},
        {"x11abc", "wayland-1", true},  // not the word x11: the display decides
        {"wayland0", std::nullopt, false},
        {"", "wayland-0", true},
        {"\xEF\xBD\x97"
         "ayland",
         std::nullopt, false},  // a non-ASCII look-alike is no match
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::session_is_wayland(c.session_type, c.wayland_display), c.expected)
            << c.session_type.value_or("<unset>") << " / " << c.wayland_display.value_or("<unset>");
    }
}

TEST(PlanLinuxInsert, FollowsTheDesktopTableOnWayland) {
    const std::pair<const char*, LinuxInsertPlan> table[] = {
        {"gnome", LinuxInsertPlan::WaylandLibei},
        {"kde", LinuxInsertPlan::WaylandLibei},
        {"cosmic", LinuxInsertPlan::WaylandVirtualKeyboard},
        {"xfce", LinuxInsertPlan::X11Xtest},
        {"mate", LinuxInsertPlan::X11Xtest},
        {"cinnamon", LinuxInsertPlan::X11Xtest},
        {"sway", LinuxInsertPlan::WaylandUnsupported},
        {"hyprland", LinuxInsertPlan::WaylandUnsupported},
        {"lxqt", LinuxInsertPlan::WaylandUnsupported},
        {"linux", LinuxInsertPlan::WaylandUnsupported},
        {"GNOME", LinuxInsertPlan::WaylandUnsupported},
    };
    for (const auto& [desktop, plan] : table) {
        EXPECT_EQ(plan_linux_insert(desktop, true), plan) << desktop;
        EXPECT_EQ(plan_linux_insert(desktop, false), LinuxInsertPlan::X11Xtest) << desktop;
    }
    EXPECT_EQ(to_string(LinuxInsertPlan::WaylandVirtualKeyboard), "WaylandVirtualKeyboard");
    EXPECT_EQ(static_cast<int>(LinuxInsertPlan::WaylandUnsupported), 3);
}

TEST(CurrentInsertPlan, FollowsTheSessionAsDetected) {
    test::EnvVars env;
    env.set("XDG_CURRENT_DESKTOP", "COSMIC");
    env.set("DESKTOP_SESSION", std::nullopt);
    env.set("XDG_SESSION_TYPE", "wayland");
    env.set("WAYLAND_DISPLAY", "wayland-1");
    EXPECT_EQ(plan_linux_insert(platform::detect_desktop_session()),
              LinuxInsertPlan::WaylandVirtualKeyboard);
    env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_EQ(plan_linux_insert(platform::detect_desktop_session()), LinuxInsertPlan::WaylandLibei);
    env.set("XDG_SESSION_TYPE", "x11");
    EXPECT_EQ(plan_linux_insert(platform::detect_desktop_session()), LinuxInsertPlan::X11Xtest);
    env.set("XDG_SESSION_TYPE", std::nullopt);
    env.set("XDG_CURRENT_DESKTOP", "sway");
    EXPECT_EQ(plan_linux_insert(platform::detect_desktop_session()),
              LinuxInsertPlan::WaylandUnsupported);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(plan_linux_insert(platform::detect_desktop_session()), LinuxInsertPlan::X11Xtest);
}

TEST(MakeTextInsertion, ChoosesFromTheSessionValueAndSaysSo) {
    test::LogCapture logs;
    platform::DesktopSession gnome;
    gnome.desktop = "gnome";
    gnome.wayland = true;
    EXPECT_EQ(make_text_insertion(gnome), LinuxInsertPlan::WaylandLibei);
    EXPECT_TRUE(logs.has(log::Level::Info, "Text insertion on gnome: WaylandLibei"));
    platform::DesktopSession cosmic = gnome;
    cosmic.desktop = "cosmic";
    EXPECT_EQ(make_text_insertion(cosmic), LinuxInsertPlan::WaylandVirtualKeyboard);
    cosmic.wayland = false;
    EXPECT_EQ(make_text_insertion(cosmic), LinuxInsertPlan::X11Xtest);
}

}  // namespace
}  // namespace orvel::injection
