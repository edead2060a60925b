// The portal's application identity: the hidden desktop entry and finding
// the entry that starts this program.
#include "hotkey/desktop_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"

namespace orvel::hotkey {
namespace {

namespace fs = std::filesystem;
using Opt = std::optional<std::string>;

TEST(DottedLauncherExec, QuotesDoublesPercentAndRefusesControlCharacters) {
    EXPECT_EQ(dotted_launcher_exec(true, fs::path("/x/app.AppImage"), "/opt/a b"), "orvel-voice");
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, "/usr/bin/orvel-voice"),
              "/usr/bin/orvel-voice");
    EXPECT_EQ(dotted_launcher_exec(false, fs::path("/home/u/Orvel.AppImage"), "/tmp/.mount/x"),
              "/home/u/Orvel.AppImage");
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, "/opt/My Apps/orvel-voice"),
              "\"/opt/My Apps/orvel-voice\"");
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, "/opt/$HOME/orvel"),
              "\"/opt/\\$HOME/orvel\"");
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, "/opt/a\"b`c\\d"),
              "\"/opt/a\\\"b\\`c\\\\d\"");
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, "/opt/100%/orvel"), "/opt/100%%/orvel");
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, "/opt/50% off/orvel"),
              "\"/opt/50%% off/orvel\"");
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, "/opt/a\nExec=evil"), std::nullopt);
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, "/opt/a\tb"), std::nullopt);
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, "/opt/a\x7f"), std::nullopt);
    EXPECT_EQ(dotted_launcher_exec(false, std::nullopt, ""), "");
}

TEST(DesktopExecToken, Table) {
    const std::vector<std::pair<std::string, Opt>> cases = {
        {"Exec=/usr/bin/orvel-voice %U", "/usr/bin/orvel-voice"},
        {"[Desktop Entry]\r\nExec=\"/opt/My Apps/orvel\" --x\r\n", "/opt/My Apps/orvel"},
        {"Exec=\"/opt/a\\\"b\\\\c\"", "/opt/a\"b\\c"},
        {"Exec=\"/opt/unterminated", "/opt/unterminated"},
        {"Exec=\nExec=second", "second"},
        {"Exec = x\nexec=y\nTryExec=z", std::nullopt},
        {"  Exec=   spaced  arg", "spaced"},
        {"Exec=/opt/100%%/orvel %U", "/opt/100%/orvel"},
        {"[Desktop Action n]\nExec=action", "action"},
        {"", std::nullopt},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content);
        EXPECT_EQ(desktop_exec_token(content), expected);
    }
    // What the program writes, it reads back as the same program.
    for (const char* path : {"/opt/100%/orvel", "/opt/My Apps/orvel", "/opt/$x/a\"b"}) {
        const auto exec = dotted_launcher_exec(false, std::nullopt, path);
        ASSERT_TRUE(exec);
        EXPECT_EQ(desktop_exec_token(dotted_desktop_entry(*exec)), path);
    }
}

TEST(DesktopExecRuns, AbsoluteRelativeAndSearchPath) {
    test::TempDir dir("orvel-exec-runs");
    const auto bin = dir.path() / "bin";
    fs::create_directories(bin);
    test::write_file(bin / "orvel-voice", "#!/bin/sh\n");
    ::chmod((bin / "orvel-voice").c_str(), 0755);
    test::write_file(bin / "plain", "x");
    ::chmod((bin / "plain").c_str(), 0644);
    fs::create_symlink(bin / "orvel-voice", dir.path() / "link");

    EXPECT_TRUE(desktop_exec_runs((bin / "orvel-voice").string(), std::nullopt));
    EXPECT_TRUE(desktop_exec_runs((dir.path() / "link").string(), std::nullopt));
    EXPECT_FALSE(desktop_exec_runs((bin / "plain").string(), std::nullopt));
    EXPECT_FALSE(desktop_exec_runs(bin.string(), std::nullopt));
    EXPECT_FALSE(desktop_exec_runs("bin/orvel-voice", bin.string()));
    EXPECT_TRUE(desktop_exec_runs("orvel-voice", "/nowhere:" + bin.string()));
    EXPECT_FALSE(desktop_exec_runs("orvel-voice", std::nullopt));
    EXPECT_FALSE(desktop_exec_runs("plain", bin.string()));
}

TEST(PortalAppIdFromEntries, DottedIdWinsAndThePanelEntryIsIgnored) {
    const DesktopEntryPairs entries = {
        {"orvel-voice.desktop", "/usr/bin/orvel-voice"},
        {"com.orvel.Voice.Panel.desktop", "/usr/bin/orvel-voice"},
        {"com.orvel.voice.desktop", "orvel-voice"},
        {"other.app.desktop", "/usr/bin/other"},
    };
    EXPECT_EQ(portal_app_id_from_entries(entries, "orvel-voice"), "com.orvel.voice");
    EXPECT_EQ(
        portal_app_id_from_entries({{"orvel-voice.desktop", "/x/orvel-voice"}}, "orvel-voice"),
        "orvel-voice");
    EXPECT_EQ(portal_app_id_from_entries(entries, "orvel"), std::nullopt);
    EXPECT_EQ(portal_app_id_from_entries({{"com.orvel.Voice.Panel.desktop", "orvel-voice"}},
                                         "orvel-voice"),
              std::nullopt);
}

class HiddenEntry : public ::testing::Test {
protected:
    fs::path entry() const { return env.data_home() / "applications/com.orvel.voice.desktop"; }
    static std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }
    test::IsolatedEnv env{"orvel-hidden-entry"};
    test::LogCapture logs;
};

TEST_F(HiddenEntry, WritesTheRunningProgramAndFindsItsId) {
    env.set("PATH", "/usr/bin:/bin");
    env.unset("APPIMAGE");
    ensure_dotted_desktop_file();
    EXPECT_EQ(test::read_file(entry()), dotted_desktop_entry(self_path()));
    EXPECT_TRUE(
        logs.has(log::Level::Info, "Wrote com.orvel.voice.desktop with Exec=" + self_path()));
    EXPECT_EQ(portal_app_id(), "com.orvel.voice");

    // Current: left alone, even when it names another build that still runs.
    test::write_file(entry(), dotted_desktop_entry("/bin/sh"));
    ensure_dotted_desktop_file();
    EXPECT_EQ(test::read_file(entry()), dotted_desktop_entry("/bin/sh"));
    EXPECT_EQ(portal_app_id(), std::nullopt);

    // Stale: rewritten.
    test::write_file(entry(), dotted_desktop_entry("/removed/orvel-voice"));
    ensure_dotted_desktop_file();
    EXPECT_EQ(test::read_file(entry()), dotted_desktop_entry(self_path()));
}

TEST_F(HiddenEntry, PrefersTheNameOnThePathAndTheAppImage) {
    const auto bin = env.make_dir("bin");
    test::write_file(bin / "orvel-voice", "#!/bin/sh\n");
    ::chmod((bin / "orvel-voice").c_str(), 0755);
    env.set("PATH", bin.string());
    ensure_dotted_desktop_file();
    EXPECT_EQ(test::read_file(entry()), dotted_desktop_entry("orvel-voice"));

    fs::remove(entry());
    env.set("PATH", "/usr/bin");
    const auto image = env.make_dir("apps") / "Orvel Voice.AppImage";
    test::write_file(image, "x");
    env.set("APPIMAGE", image.string());
    ensure_dotted_desktop_file();
    EXPECT_EQ(test::read_file(entry()), dotted_desktop_entry("\"" + image.string() + "\""));
    // The AppImage's own file name finds the entry too.
    EXPECT_EQ(portal_app_id(), "com.orvel.voice");
}

TEST_F(HiddenEntry, NoHomeNoEntry) {
    env.unset("HOME");
    ensure_dotted_desktop_file();
    EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace orvel::hotkey
