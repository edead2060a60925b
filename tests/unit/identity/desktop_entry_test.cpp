#include "identity/desktop_entry.hpp"

#include <gtest/gtest.h>

#include "peers/env_vars.hpp"

namespace orvel::identity::desktop_entry {
namespace {

TEST(ParseGroup, ReadsOnlyTheDesktopEntryGroup) {
    const std::string content =
        "# comment\n"
        "[Other]\nName=Wrong\n"
        "[desktop entry]\n"
        "Name=Calculator\n"
        "Name[de]=Rechner\n"
        "Name=Second\n"
        "  Exec = gnome-calculator %U  \n"
        "NoEqualsHere\n"
        "Icon=\n"
        "[Desktop Action new]\n"
        "Exec=never-read\n";
    const EntryGroup group = parse_desktop_entry_group(content);
    EXPECT_EQ(group.at("name"), "Calculator");
    EXPECT_EQ(group.at("exec"), "gnome-calculator %U");
    EXPECT_EQ(group.at("icon"), "");
    EXPECT_FALSE(group.contains("name[de]"));
    EXPECT_EQ(group.size(), 3u);
    EXPECT_TRUE(parse_desktop_entry_group("[Other]\nA=b\n").empty());
}

TEST(VisibleInMenus, AppliesTypeHiddenAndDesktopLists) {
    struct Case {
        const char* content;
        const char* desktops;
        bool visible;
    } cases[] = {
        {"[Desktop Entry]\nName=A\n", "", true},  // no Type: an application
        {"[Desktop Entry]\nType=Link\n", "", false},
        {"[Desktop Entry]\nType=application\n", "", true},
        {"[Desktop Entry]\nNoDisplay=TRUE\n", "", false},
        {"[Desktop Entry]\nHidden=true\n", "", false},
        {"[Desktop Entry]\nOnlyShowIn=GNOME;\n", "ubuntu:GNOME", true},
        {"[Desktop Entry]\nOnlyShowIn=GNOME;\n", "KDE", false},
        {"[Desktop Entry]\nOnlyShowIn=GNOME;\n", "", false},
        {"[Desktop Entry]\nNotShowIn=KDE\n", "KDE", false},
        {"[Desktop Entry]\nNotShowIn=KDE\n", "GNOME", true},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_entry_visible_in_menus(c.content, c.desktops), c.visible)
            << c.content << " @ " << c.desktops;
}

TEST(IdentityKeys, FollowWmClassExecAndStem) {
    struct Case {
        std::optional<std::string> wm_class;
        std::string exec;
        std::string stem;
        std::vector<std::string> keys;
    } cases[] = {
        {std::nullopt, "/usr/bin/firefox %u", "firefox", {"firefox"}},
        {std::nullopt,
         "flatpak run --branch=stable org.gnome.Calculator",
         "org.gnome.Calculator",
         {"org.gnome.calculator"}},
        {"Foo", "env", "foo-app", {"foo", "foo-app"}},
        {"  ", "\"/opt/Tool/tool\" --new-window", "tool", {"tool"}},
        // Environment assignments come before the program: it is the first word after them.
        {std::nullopt, "env GDK_BACKEND=x11 /usr/bin/gimp %U", "gimp", {"gimp"}},
        {std::nullopt, "LANG=C code --unity-launch %F", "code", {"code"}},
        {std::nullopt,
         "/usr/bin/libreoffice --writer %U",
         "libreoffice-writer",
         {"libreoffice", "libreoffice-writer"}},
        {std::nullopt, "snap run spotify", "", {}},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> wm;
        if (c.wm_class) wm = *c.wm_class;
        EXPECT_EQ(identity_keys_from_desktop(wm, c.exec, c.stem), c.keys) << c.exec;
    }
    EXPECT_EQ(exec_binary_stem("/usr/bin/firefox %u"), "firefox");
    EXPECT_EQ(exec_binary_stem("env"), std::nullopt);
    EXPECT_EQ(exec_binary_stem("env A=1"), std::nullopt);
    EXPECT_EQ(exec_binary_stem("gtk-launch org.x.App"), std::nullopt);
    EXPECT_EQ(exec_binary_stem("sh -c \"echo hi\""), "sh");
    EXPECT_EQ(exec_binary_stem(""), std::nullopt);
}

TEST(DesktopIdentity, NamesAndIconsTheEntry) {
    const auto app =
        desktop_identity("[Desktop Entry]\nName=Text Editor\nExec=gedit %U\nIcon=org.gnome.gedit\n",
                         "org.gnome.gedit");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->process_name, "gedit");
    EXPECT_EQ(app->identity_keys, (std::vector<std::string>{"gedit", "org.gnome.gedit"}));
    EXPECT_EQ(app->name, "Text Editor");
    EXPECT_EQ(app->icon, "org.gnome.gedit");

    const auto unnamed = desktop_identity("[Desktop Entry]\nName= \nExec=my_tool-x\nIcon=  \n", "");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name, "My Tool X");
    EXPECT_EQ(unnamed->icon, std::nullopt);

    EXPECT_FALSE(desktop_identity("[Desktop Entry]\nExec=env\n", ""));
    EXPECT_FALSE(desktop_identity("no group here", "stem"));
}

TEST(ApplicationsDirs, StartAtTheDataHomeAndListEachFolderOnce) {
    test::EnvVars env;
    env.set("HOME", "/home/u");
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_DATA_DIRS", "/usr/share:/opt/share::/usr/share/");
    const std::vector<std::filesystem::path> expected = {
        "/home/u/.local/share/applications",
        "/home/u/.local/share/flatpak/exports/share/applications",
        "/usr/share/applications",
        "/opt/share/applications",
        "/usr/local/share/applications",
        "/var/lib/flatpak/exports/share/applications",
        "/var/lib/snapd/desktop/applications",
    };
    EXPECT_EQ(linux_applications_dirs(), expected);

    env.set("XDG_DATA_HOME", "/data");
    env.set("XDG_DATA_DIRS", "");
    const auto dirs = linux_applications_dirs();
    ASSERT_GE(dirs.size(), 4u);
    EXPECT_EQ(dirs[0], "/data/applications");
    EXPECT_EQ(dirs[1], "/data/flatpak/exports/share/applications");
    EXPECT_EQ(dirs[2], "/home/u/.local/share/applications");
    EXPECT_EQ(dirs.size(),
              8u);  // 2 data home + 2 home + 4 fixed; the empty XDG_DATA_DIRS adds none

    env.set("HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_DATA_DIRS", std::nullopt);
    EXPECT_EQ(linux_applications_dirs().front(), "/usr/local/share/applications");
}

}  // namespace
}  // namespace orvel::identity::desktop_entry
