#include <gtest/gtest.h>

#include "applets/linux_applets.hpp"

namespace orvel::linux_applets {
namespace {

TEST(SetDesktopKey, ReplacesEveryLineOfTheKeyOrAppendsOne) {
    struct Case {
        const char* content;
        const char* expected;
    };
    const Case cases[] = {
        {"[A]\nExec=old\nName=x\n", "[A]\nExec=/n\nName=x\n"},
        // Every group's line, CR LF made LF.
        {"[A]\r\nExec=a\r\n[B]\r\nExec=b\r\n", "[A]\nExec=/n\n[B]\nExec=/n\n"},
        // No line of the key: appended; a last line without LF counts.
        {"[A]\nName=x", "[A]\nName=x\nExec=/n\n"},
        {"", "Exec=/n\n"},
        // Only at column one and with "=" right after the key.
        {" Exec=a\nExecute=b\nExec =c\nTryExec=d\n",
         " Exec=a\nExecute=b\nExec =c\nTryExec=d\nExec=/n\n"},
        // A lone CR stays; empty lines stay; a final LF adds no line.
        {"a\rb\n\n\nExec=\n", "a\rb\n\n\nExec=/n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(set_desktop_key(c.content, "Exec", "/n"), c.expected);
    }
}

TEST(InstallTargets, FiveDesktopsInOrderWithTheirSourceTrees) {
    const auto targets = user_install_targets("/d");
    ASSERT_EQ(targets.size(), 5u);
    const std::pair<const char*, const char*> expected[] = {
        {"gnome", "/d/gnome-shell/extensions/orvel-voice@orvel.org"},
        {"cinnamon", "/d/cinnamon/applets/orvel-voice@orvel.org"},
        {"kde", "/d/plasma/plasmoids/com.orvel.voice.panel"},
        {"mate", "/d/mate-panel/applets"},
        {"xfce", "/d/xfce4/panel/plugins"},
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(targets[i].first, expected[i].first);
        EXPECT_EQ(targets[i].second, expected[i].second);
    }
    EXPECT_EQ(source_tree_for("kde", "/p/kde"), "/p/kde/com.orvel.voice.panel");
    EXPECT_EQ(source_tree_for("gnome", "/p/gnome"), "/p/gnome/orvel-voice@orvel.org");
    EXPECT_EQ(source_tree_for("cinnamon", "/p/c"), "/p/c/orvel-voice@orvel.org");
    EXPECT_EQ(source_tree_for("xfce", "/p/xfce"), "/p/xfce");
    EXPECT_EQ(source_tree_for("other", "/p/o"), "/p/o");
}

}  // namespace
}  // namespace orvel::linux_applets
