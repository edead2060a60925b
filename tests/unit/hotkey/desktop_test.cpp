// Desktop session detection and the COSMIC keyboard setting fix.
#include "hotkey/desktop.hpp"

#include <gtest/gtest.h>

#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::hotkey {
namespace {

TEST(ParseXdgCurrentDesktop, Table) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"ubuntu:GNOME", "gnome"},
        {"pop:GNOME", "gnome"},
        {"GNOME-Classic:GNOME", "gnome"},
        {"gnome-flashback", "gnome"},
        {"KDE", "kde"},
        {"plasma", "kde"},
        {"plasmawayland", "kde"},
        {"X-Cinnamon", "cinnamon"},
        {"XFCE", "xfce"},
        {"xfce4", "xfce"},
        {"xfce4-session", "linux"},
        {"MATE", "mate"},
        {"LXQt", "lxqt"},
        {"Hyprland", "hyprland"},
        {"sway", "sway"},
        {"COSMIC", "cosmic"},
        {"GNOME:COSMIC", "cosmic"},
        {"sway:GNOME", "sway"},
        {"KDE:GNOME", "kde"},
        {"Unity", "linux"},
        {"GNOME ; Unity", "gnome"},
        {" :;, ", "linux"},
        {"", "linux"},
        {"\u00a0KDE\u00a0", "kde"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(platform::parse_xdg_current_desktop(text), expected);
    }
}

TEST(DetectDesktopEnvironment, CurrentDesktopIsFinalThenSession) {
    test::ScopedEnv env;
    env.set("XDG_CURRENT_DESKTOP", "Unity");
    env.set("DESKTOP_SESSION", "gnome");
    EXPECT_EQ(platform::detect_desktop_session().desktop, "linux");
    env.set("XDG_CURRENT_DESKTOP", "   ");
    env.set("DESKTOP_SESSION", "gnome-xorg");
    EXPECT_EQ(platform::detect_desktop_session().desktop, "gnome");
    env.unset("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(platform::detect_desktop_session().desktop, "gnome");
    env.set("XDG_CURRENT_DESKTOP", "\xff\xfe");  // not Unicode: counts as unset
    EXPECT_EQ(platform::detect_desktop_session().desktop, "gnome");
    env.unset("DESKTOP_SESSION");
    env.unset("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(platform::detect_desktop_session().desktop, "linux");
}

TEST(DetectDesktopSession, SessionTypeDecidesThenTheWaylandSocket) {
    test::ScopedEnv env;
    env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    env.set("XDG_SESSION_TYPE", "x11");
    env.set("WAYLAND_DISPLAY", "wayland-0");
    env.set("DISPLAY", ":3");
    auto s = platform::detect_desktop_session();
    EXPECT_EQ(s.desktop, "gnome");
    EXPECT_FALSE(s.wayland) << "the session type is final";
    EXPECT_TRUE(s.wayland_display);
    EXPECT_TRUE(s.x11_display);
    EXPECT_EQ(s.current_desktop, "ubuntu:GNOME");
    env.unset("XDG_SESSION_TYPE");
    env.set("DISPLAY", "  ");
    s = platform::detect_desktop_session();
    EXPECT_TRUE(s.wayland) << "no session type: the socket decides";
    EXPECT_FALSE(s.x11_display);
    EXPECT_EQ(s.session_type, std::nullopt);
    EXPECT_EQ(platform::describe(s), "desktop=gnome wayland=yes x11_display=no session_type=unset");
}

TEST(CosmicKeyboardField, ChangesOnlyTheKeyboardValue) {
    using Opt = std::optional<std::string>;
    const std::string def(kCosmicEavesdroppingDefault);
    EXPECT_EQ(def.size(), 52u);
    const std::vector<std::pair<std::string, Opt>> cases = {
        {"", def},
        {"  \n", def},
        {"\xff\xfe", def},
        {"garbage", def},
        {"(\n    keyboard: All,\n    pointer: true,\n)\n", std::nullopt},
        {"(keyboard: Combinations, pointer: false)", std::nullopt},
        {"(\n    keyboard: None,\n    pointer: true,\n)\n",
         "(\n    keyboard: Combinations,\n    pointer: true,\n)\n"},
        {"(keyboard:Modifiers,pointer:true) // All", "(keyboard:Combinations,pointer:true) // All"},
        {"(pointer: true)", "(keyboard: Combinations, pointer: true)"},
        {"(\n  mykeyboard: None,\n  keyboard : None\n)",
         "(\n  mykeyboard: None,\n  keyboard : Combinations\n)"},
    };
    for (const auto& [current, expected] : cases) {
        SCOPED_TRACE(current);
        EXPECT_EQ(cosmic_eavesdropping_with_keyboard(current), expected);
    }
}

class CosmicFix : public ::testing::Test {
protected:
    // Only this module's lines: delayed hotkey threads of other tests may log too.
    std::vector<test::CapturedLine> lines() const {
        std::vector<test::CapturedLine> out;
        for (auto& l : logs.lines())
            if (l.target == kPlatformHotkeyTarget) out.push_back(l);
        return out;
    }
    std::filesystem::path setting() const {
        return dir.path() / "cfg/cosmic/com.system76.CosmicComp/v1/xwayland_eavesdropping";
    }
    test::TempDir dir{"orvel-cosmic-fix"};
    test::ScopedEnv env;
    test::LogCapture logs;
};

TEST_F(CosmicFix, WritesTheDefaultWhenMissingAndLeavesAGoodFileAlone) {
    env.set("XDG_CURRENT_DESKTOP", "COSMIC");
    env.set("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
    EXPECT_TRUE(ensure_cosmic_xwayland_eavesdropping(platform::detect_desktop_session()));
    EXPECT_EQ(test::read_file(setting()), std::string(kCosmicEavesdroppingDefault));
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "COSMIC: set XWayland keyboard Combinations so hold-to-dictate works "
                         "while Wayland apps are focused"));
    EXPECT_TRUE(logs.has(log::Level::Info, "wrote keyboard Combinations, pointer false"));

    test::write_file(setting(), "(\n    keyboard: All,\n    pointer: true,\n)\n");
    logs.clear();
    EXPECT_FALSE(ensure_cosmic_xwayland_eavesdropping(platform::detect_desktop_session()));
    EXPECT_EQ(test::read_file(setting()), "(\n    keyboard: All,\n    pointer: true,\n)\n");
    EXPECT_TRUE(lines().empty());
}

TEST_F(CosmicFix, KeepsTheOtherSettingsAndSaysWhatChanged) {
    env.set("XDG_CURRENT_DESKTOP", "COSMIC");
    env.unset("XDG_CONFIG_HOME");
    env.set("HOME", dir.path().string());
    const auto file =
        dir.path() / ".config/cosmic/com.system76.CosmicComp/v1/xwayland_eavesdropping";
    std::filesystem::create_directories(file.parent_path());
    test::write_file(file, "(\n    keyboard: None,\n    pointer: true,\n)\n");
    EXPECT_TRUE(ensure_cosmic_xwayland_eavesdropping(platform::detect_desktop_session()));
    EXPECT_EQ(test::read_file(file), "(\n    keyboard: Combinations,\n    pointer: true,\n)\n");
    EXPECT_TRUE(logs.has(log::Level::Info, "keyboard None -> Combinations"));
    EXPECT_TRUE(logs.has(log::Level::Info, "other settings kept"));
}

TEST_F(CosmicFix, NothingOffCosmicAndOneWarningWithoutAConfigHome) {
    env.set("XDG_CURRENT_DESKTOP", "GNOME");
    env.set("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
    EXPECT_FALSE(ensure_cosmic_xwayland_eavesdropping(platform::detect_desktop_session()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "cfg"));
    EXPECT_TRUE(lines().empty());

    env.set("XDG_CURRENT_DESKTOP", "COSMIC");
    env.unset("XDG_CONFIG_HOME");
    env.set("HOME", "");
    EXPECT_FALSE(ensure_cosmic_xwayland_eavesdropping(platform::detect_desktop_session()));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].level, log::Level::Warn);
    EXPECT_EQ(lines()[0].message, "COSMIC XWayland eavesdropping: no config home, skip");
}

TEST_F(CosmicFix, AFolderThatCannotBeMadeIsOneWarning) {
    env.set("XDG_CURRENT_DESKTOP", "COSMIC");
    test::write_file(dir.path() / "file", "x");
    env.set("XDG_CONFIG_HOME", (dir.path() / "file").string());
    EXPECT_FALSE(ensure_cosmic_xwayland_eavesdropping(platform::detect_desktop_session()));
    EXPECT_TRUE(logs.has(log::Level::Warn, "COSMIC XWayland eavesdropping: create dir failed: "));
}

TEST(HotkeyRoads, RecordWhereAnXDisplayIsAndGnomeShortcutsOnGnome) {
    platform::DesktopSession s;
    s.x11_display = true;
    EXPECT_EQ(hotkey_roads_for(s), (HotkeyRoads{true, true, false}));
    s.desktop = "gnome";
    s.wayland = true;
    s.x11_display = false;
    EXPECT_EQ(hotkey_roads_for(s), (HotkeyRoads{false, true, true}));
    test::LogCapture logs;
    (void)make_hotkey_backend(s);
    EXPECT_TRUE(
        logs.has(log::Level::Info,
                 "Global hotkeys on gnome: X11 RECORD no, portal yes, GNOME shortcuts yes"));
}

}  // namespace
}  // namespace orvel::hotkey
