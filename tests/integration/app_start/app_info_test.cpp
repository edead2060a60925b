// Names and icons from desktop entries in the home folder's application
// folder (the test's own), with an icon theme of its own.
#include "app/app_info.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "peers/isolated_env.hpp"
#include "peers/test_env.hpp"

namespace orvel::app::app_info {
namespace {

namespace fs = std::filesystem;

class AppInfoTest : public ::testing::Test {
protected:
    test::IsolatedEnv env{"orvel-app-info"};
    fs::path apps = env.home() / ".local/share/applications";
    fs::path bin = env.make_dir("bin");

    void SetUp() override { fs::create_directories(apps); }

    fs::path executable(const std::string& name) {
        auto path = bin / name;
        test::write_file(path, "#!/bin/sh\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    void entry(const std::string& file, const std::string& text) {
        test::write_file(apps / file, text);
    }
};

TEST_F(AppInfoTest, ExecLineFindsTheEntryAndItsNames) {
    struct Case {
        const char* name;
        std::string exec_line;
        std::string extra;
        const char* expected;
    };
    const Case cases[] = {
        {"plain with options", "Exec=/usr/share/orvtst1/orvtst1 --unity-launch %F", "", "Tst One"},
        {"through env", "Exec=env FOO=1 orvtst2 %U", "", "Tst Two"},
        {"quoted path", "Exec=\"/opt/My Apps/orvtst3\" %f", "", "Tst Three"},
        {"full name wins", "Exec=orvtst4", "X-GNOME-FullName=Full Tst Four\n", "Full Tst Four"},
        {"empty full name falls back", "Exec=orvtst5", "X-GNOME-FullName=\n", "Tst Five"},
    };
    const char* names[] = {"orvtst1", "orvtst2", "orvtst3", "orvtst4", "orvtst5"};
    const char* titles[] = {"Tst One", "Tst Two", "Tst Three", "Tst Four", "Tst Five"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        entry(std::string(names[i]) + ".desktop",
              "[Desktop Entry]\nType=Application\nName=" + std::string(titles[i]) + "\n" +
                  cases[i].extra + cases[i].exec_line + "\n");
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto info = resolve(executable(names[i]).string());
        ASSERT_TRUE(info) << cases[i].name;
        EXPECT_EQ(info->process_name, names[i]);
        EXPECT_EQ(info->display_name, cases[i].expected) << cases[i].name;
    }
}

TEST_F(AppInfoTest, TryExecAloneDoesNotMatchAndContentDoes) {
    auto exe = executable("orvtst-try");
    entry("a-try.desktop", "[Desktop Entry]\nName=Wrong\nTryExec=orvtst-try\n");
    // Pass 2 finds the entry that names the full path anywhere in its text.
    entry("b-path.desktop",
          "[Desktop Entry]\nName=By Path\nComment=runs " + exe.string() + "\nExec=launcher\n");
    auto info = resolve(exe.string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->display_name, "By Path");
}

TEST_F(AppInfoTest, EmptyNameFallsBackToTheProcessName) {
    auto exe = executable("orvtst_empty-name");
    entry("e.desktop", "[Desktop Entry]\nName=\nExec=orvtst_empty-name\n");
    auto info = resolve(exe.string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->display_name, "Orvtst Empty Name");
}

TEST_F(AppInfoTest, IconsComeFromRegularFilesOrTheTheme) {
    auto icon = env.make_dir("icons") / "logo.svg";
    test::write_file(icon, "<svg>any format</svg>");
    auto with_file = executable("orvtst-icon");
    entry("i.desktop", "[Desktop Entry]\nName=I\nExec=orvtst-icon\nIcon=" + icon.string() + "\n");
    auto info = resolve(with_file.string());
    ASSERT_TRUE(info && info->icon_png);
    EXPECT_EQ(std::string(info->icon_png->begin(), info->icon_png->end()), "<svg>any format</svg>");

    // A named icon from the hicolor theme in the user's data folder.
    auto theme = env.data_home() / "icons/hicolor";
    fs::create_directories(theme / "48x48/apps");
    test::write_file(theme / "index.theme",
                     "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\n"
                     "Type=Fixed\n");
    test::write_file(theme / "48x48/apps/orvtst-themed.png", "PNGDATA");
    auto themed = executable("orvtst-themed");
    entry("t.desktop", "[Desktop Entry]\nName=T\nExec=orvtst-themed\nIcon=orvtst-themed\n");
    info = resolve(themed.string());
    ASSERT_TRUE(info && info->icon_png);
    EXPECT_EQ(std::string(info->icon_png->begin(), info->icon_png->end()), "PNGDATA");

    // Something other than a regular file is never read.
    auto fifo = env.root() / "icon.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto blocked = executable("orvtst-fifo");
    entry("f.desktop", "[Desktop Entry]\nName=F\nExec=orvtst-fifo\nIcon=" + fifo.string() + "\n");
    info = resolve(blocked.string());
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->icon_png);
    EXPECT_FALSE(read_icon_file(env.root()));
}

// A desktop entry is a few KiB: one of 1.5 GiB (sparse, as any program of
// the session may leave in this folder) was read whole; it is skipped unread,
// and the name comes from the program as for any program without an entry.
TEST_F(AppInfoTest, AHugeEntryIsSkippedUnread) {
    auto exe = executable("orvtst-huge");
    entry("a-huge.desktop", "[Desktop Entry]\nName=Huge\nExec=orvtst-huge\n");
    fs::resize_file(apps / "a-huge.desktop", 3u << 29);
    auto info = resolve(exe.string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->display_name, "Orvtst Huge");
}

TEST_F(AppInfoTest, OversizedIconIsNotRead) {
    auto big = env.root() / "big.png";
    test::write_file(big, std::string(kMaxIconBytes + 1, 'x'));
    EXPECT_FALSE(read_icon_file(big));
    auto small = env.root() / "small.png";
    test::write_file(small, "ok");
    EXPECT_TRUE(read_icon_file(small));
}

}  // namespace
}  // namespace orvel::app::app_info
