// The AppImage installation into a throw-away data home, with stand-in
// applets staged as the build stages them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "applet_world.hpp"
#include "applets/linux_applets.hpp"
#include "peers/child_process.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"

namespace orvel::test::applets {
namespace {

namespace la = orvel::linux_applets;

class AppImageInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so such a machine reports
        // this reason instead of a string of odd mismatches.
        ASSERT_FALSE(fs::exists("/usr/share/applications/com.orvel.Voice.Panel.desktop"))
            << "a system-wide COSMIC entry changes what these tests expect";
        payload_ = make_payload(env_.make_dir("resources"));
        appimage_ = env_.make_dir("apps") / "Orvel-1.0.AppImage";
        write_file_mode(appimage_, "#!/bin/sh\n", 0755);
        data_ = env_.data_home();
    }

    // Declared first and so destroyed last, after the log capture and the paths that point into
    // it.
    IsolatedEnv env_{"orvel-applets"};
    LogCapture log_;
    fs::path payload_;
    fs::path appimage_;
    fs::path data_;
};

TEST_F(AppImageInstall, InstallsEveryAppletTheEntriesAndTheActivationFiles) {
    auto deployed = la::deploy_appimage_payloads(payload_, appimage_, "1.0.0");
    ASSERT_TRUE(deployed.has_value()) << deployed.error().to_string();
    // True means that something was deployed, false that there was nothing to do; failures come
    // back as an error.
    EXPECT_TRUE(*deployed);

    EXPECT_EQ(read_file(data_ / "gnome-shell/extensions" / kUuid / "extension.js"),
              "// gnome v2\n");
    EXPECT_TRUE(fs::is_regular_file(data_ / "gnome-shell/extensions" / kUuid / "metadata.json"));
    EXPECT_EQ(read_file(data_ / "cinnamon/applets" / kUuid / "applet.js"), "// cinnamon v2\n");
    EXPECT_EQ(read_file(data_ / "plasma/plasmoids/com.orvel.voice.panel/contents/ui/main.qml"),
              "Item {}\n");
    EXPECT_TRUE(fs::is_regular_file(
        data_ / "mate-panel/applets/org.mate.panel.OrvelApplet.mate-panel-applet"));

    // COSMIC: the program, 0755 whatever the payload's bits, and its entry.
    const fs::path program = data_ / "orvel/bin/orvel-panel-cosmic";
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho cosmic v2\n");
    EXPECT_EQ(mode_of(program), 0755u);
    // The payload's entry has CR LF ends and two Exec lines with options. Both lines are replaced
    // whole, in either group, so --from-build and --settings are gone, and the ends become plain
    // line feeds.
    EXPECT_EQ(read_file(data_ / "applications/com.orvel.Voice.Panel.desktop"),
              "[Desktop Entry]\nName=Orvel Dictation\nExec=" + program.string() +
                  "\nType=Application\nX-CosmicApplet=true\n\n[Desktop Action settings]\nExec=" +
                  program.string() + "\n");

    // Xfce: the library in DATA/orvel/lib, the panel entry pointing at that folder.
    EXPECT_EQ(read_file(data_ / "orvel/lib/liborvel-panel-xfce.so"), std::string("\x7f"
                                                                                 "ELF-xfce-v2",
                                                                                 11));
    // The build's module path gives way to the installed folder, and the last line, which has no
    // line feed in the payload, gains one.
    EXPECT_EQ(read_file(data_ / "xfce4/panel/plugins/orvel-panel-xfce.desktop"),
              "[Xfce Panel]\nType=X-XFCE-PanelPlugin\nEncoding=UTF-8\nName=Orvel Dictation\n"
              "X-XFCE-Module=orvel-panel-xfce\nX-XFCE-Module-Path=" +
                  (data_ / "orvel/lib").string() + "\nX-XFCE-Internal=false\n");
    // The library lands twice: here with the copied folder, and in orvel/lib, where the entry's
    // module path points.
    EXPECT_TRUE(fs::is_regular_file(data_ / "xfce4/panel/plugins/liborvel-panel-xfce.so"));

    EXPECT_EQ(read_file(data_ / "dbus-1/services/org.orvel.Voice1.service"),
              "# Written by Orvel (AppImage) on start; rewritten on upgrade.\n"
              "[D-BUS Service]\nName=org.orvel.Voice1\nExec=" +
                  appimage_.string() + "\n");
    const fs::path script = data_ / "mate-panel/applets/orvel-panel-mate.py";
    // The payload's script is 0644, but the service file below names it directly in Exec, so it
    // has to be executable.
    EXPECT_EQ(mode_of(script), 0755u);
    EXPECT_EQ(read_file(data_ / "dbus-1/services/org.mate.panel.applet.OrvelAppletFactory.service"),
              "[D-BUS Service]\nName=org.mate.panel.applet.OrvelAppletFactory\nExec=" +
                  script.string() + "\n");

    // The marker holds the version and the AppImage path, one per line. Later starts compare
    // against this text to decide whether to deploy again.
    EXPECT_EQ(read_file(data_ / "orvel/applets-deployed"), "1.0.0\n" + appimage_.string() + "\n");
    EXPECT_EQ(log_.count(log::Level::Warn, ""), 0u) << log_.dump();
    // No staging file is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(data_))
        EXPECT_EQ(entry.path().filename().string().find(".orvel-new"), std::string::npos)
            << entry.path();
}

TEST_F(AppImageInstall, SameVersionAndPathWithTheEntryInPlaceHasNothingToDo) {
    // value_or(false) lets one check cover both an error and an unexpected "nothing to do".
    ASSERT_TRUE(la::deploy_appimage_payloads(payload_, appimage_, "1.0.0").value_or(false));
    // Removing an installed file shows what the second call looks at: it neither notices the gap
    // nor fills it, since the version and path still match.
    fs::remove(data_ / "gnome-shell/extensions" / kUuid / "extension.js");
    auto again = la::deploy_appimage_payloads(payload_, appimage_, "1.0.0");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
    EXPECT_FALSE(fs::exists(data_ / "gnome-shell/extensions" / kUuid / "extension.js"));
}

// Any marker other than the expected text, whole and readable, deploys again.
TEST_F(AppImageInstall, ChangedCorruptOrStrangeMarkerDeploysAgain) {
    const fs::path marker = data_ / "orvel/applets-deployed";
    const fs::path moved = env_.make_dir("moved") / "Orvel-1.0.AppImage";
    write_file_mode(moved, "#!/bin/sh\n", 0755);
    struct Case {
        const char* what;
        std::function<void()> spoil;
        fs::path appimage;
    };
    // Each row spoils one thing. "0.9.0" differs in the version only; the moved AppImage leaves
    // the marker intact and changes the path asked for; "1.0.0\n" is a correct beginning without
    // its second line. The garbage row passes its length of 5, because the text starts with a zero
    // byte and would otherwise be taken as empty.
    const std::vector<Case> cases = {
        {"new version", [&] { write_file(marker, "0.9.0\n" + appimage_.string() + "\n"); },
         appimage_},
        {"moved AppImage", [] {}, moved},
        {"half marker", [&] { write_file(marker, "1.0.0\n"); }, appimage_},
        {"no final line feed", [&] { write_file(marker, "1.0.0\n" + appimage_.string()); },
         appimage_},
        {"garbage bytes", [&] { write_file(marker, std::string("\0\xff\xfe\n\n", 5)); }, appimage_},
        {"empty marker", [&] { write_file(marker, ""); }, appimage_},
        {"folder in its place",
         [&] {
             fs::remove(marker);
             // The inner folder makes the marker a folder that is not empty, which neither a plain
             // remove nor a rename over it can replace.
             fs::create_directories(marker / "x");
         },
         appimage_},
        {"pipe in its place",
         [&] {
             fs::remove_all(marker);
             // Inside a lambda this assertion returns from the lambda only; the loop goes on.
             ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
         },
         appimage_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)la::deploy_appimage_payloads(payload_, appimage_, "1.0.0");
        // The deployment just before restores a good marker for appimage_, whatever the last row
        // left. After the "moved AppImage" row, for example, the marker names the other path, so
        // that call writes it anew. Its result differs from row to row and is not checked.
        c.spoil();
        auto deployed = la::deploy_appimage_payloads(payload_, c.appimage, "1.0.0");
        if (fs::is_directory(marker) || fs::is_fifo(marker)) {
            // What stands there is no file the deployment replaces: it says so and goes on next
            // time.
            ASSERT_FALSE(deployed.has_value());
            EXPECT_NE(deployed.error().to_string().find("applets-deployed"), std::string::npos);
            // Cleared by hand, or the next row's first deployment would fail on the same obstacle.
            fs::remove_all(marker);
            continue;
        }
        ASSERT_TRUE(deployed.has_value()) << deployed.error().to_string();
        EXPECT_TRUE(*deployed);
        EXPECT_EQ(read_file(marker), "1.0.0\n" + c.appimage.string() + "\n");
        // The line feeds on both sides make this match the whole Exec line, not a longer path that
        // merely contains this one.
        EXPECT_NE(read_file(data_ / "dbus-1/services/org.orvel.Voice1.service")
                      .find("\nExec=" + c.appimage.string() + "\n"),
                  std::string::npos);
    }
}

// The first round writes the marker, yet the second, with the same version and path, deploys
// again: a matching marker is not enough while the COSMIC applet is not installed.
TEST_F(AppImageInstall, WithoutCosmicInThePayloadEveryStartDeploysAndWarns) {
    fs::remove_all(payload_ / "cosmic");
    for (int start = 0; start < 2; ++start) {
        // Without this the second round would count the first one's warning too and find 2.
        log_.clear();
        EXPECT_TRUE(la::deploy_appimage_payloads(payload_, appimage_, "1.0.0").value_or(false));
        EXPECT_EQ(
            log_.count(log::Level::Warn, "linux_applets: COSMIC sidecar missing from payload (" +
                                             (payload_ / "cosmic/orvel-panel-cosmic").string() +
                                             "); panel will not list Orvel Dictation"),
            1u)
            << log_.dump();
    }
    EXPECT_FALSE(fs::exists(data_ / "orvel/bin/orvel-panel-cosmic"));
    // The missing program is only a warning, so the deployment still completes and records itself.
    EXPECT_TRUE(fs::exists(data_ / "orvel/applets-deployed"));
}

TEST_F(AppImageInstall, EntriesWithoutTheKeyGetItAppended) {
    // This text ends without a line feed, so one has to be added before the new key; otherwise the
    // result would read "Name=OExec=...". The Xfce text below has CR LF ends, which become line
    // feeds.
    write_file(payload_ / "cosmic/com.orvel.Voice.Panel.desktop", "[Desktop Entry]\nName=O");
    write_file(payload_ / "xfce/orvel-panel-xfce.desktop", "[Xfce Panel]\r\nName=O\r\n");
    ASSERT_TRUE(la::deploy_appimage_payloads(payload_, appimage_, "1.0.0").value_or(false));
    EXPECT_EQ(read_file(data_ / "applications/com.orvel.Voice.Panel.desktop"),
              "[Desktop Entry]\nName=O\nExec=" + (data_ / "orvel/bin/orvel-panel-cosmic").string() +
                  "\n");
    EXPECT_EQ(read_file(data_ / "xfce4/panel/plugins/orvel-panel-xfce.desktop"),
              "[Xfce Panel]\nName=O\nX-XFCE-Module-Path=" + (data_ / "orvel/lib").string() + "\n");
}

TEST_F(AppImageInstall, XfceNeedsBothPayloadFiles) {
    fs::remove(payload_ / "xfce/orvel-panel-xfce.desktop");
    ASSERT_TRUE(la::deploy_appimage_payloads(payload_, appimage_, "1.0.0").value_or(false));
    // The library is there, but without its entry the step that fills orvel/lib does not run at
    // all, so not even the folder appears.
    EXPECT_FALSE(fs::exists(data_ / "orvel/lib"));
    EXPECT_FALSE(fs::exists(data_ / "xfce4/panel/plugins/orvel-panel-xfce.desktop"));
    // The folder copy itself still ran.
    EXPECT_TRUE(fs::exists(data_ / "xfce4/panel/plugins/liborvel-panel-xfce.so"));
    EXPECT_FALSE(log_.has(log::Level::Warn, "xfce")) << log_.dump();
}

TEST_F(AppImageInstall, MissingGnomeFolderIsSkippedSilently) {
    fs::remove_all(payload_ / "gnome");
    ASSERT_TRUE(la::deploy_appimage_payloads(payload_, appimage_, "1.0.0").value_or(false));
    EXPECT_FALSE(fs::exists(data_ / "gnome-shell"));
    EXPECT_TRUE(fs::exists(data_ / "cinnamon/applets" / kUuid / "applet.js"));
    // Looks through captured lines of every level, so even a debug line about the absent folder
    // would fail the test.
    for (const auto& line : log_.lines())
        EXPECT_EQ(line.message.find("gnome"), std::string::npos) << line.message;
}

// Differs from a missing gnome folder, which is passed over in silence: here the folder exists and
// only the extension inside it is gone. The target is created before the copy fails, so it stays
// behind empty.
TEST_F(AppImageInstall, GnomeFolderWithoutTheExtensionLeavesAnEmptyTargetAndAWarning) {
    fs::remove_all(payload_ / "gnome" / kUuid);
    ASSERT_TRUE(la::deploy_appimage_payloads(payload_, appimage_, "1.0.0").value_or(false));
    const fs::path target = data_ / "gnome-shell/extensions" / kUuid;
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(log_.count(log::Level::Warn,
                         "linux_applets: gnome copy to " + target.string() + " failed: "),
              1u)
        << log_.dump();
    // One tree that fails to copy does not stop the marker from being written.
    EXPECT_TRUE(fs::exists(data_ / "orvel/applets-deployed"));
}

// The copy is laid over the existing folder, which is not emptied first: files the payload does
// not have survive, and those it has are overwritten.
TEST_F(AppImageInstall, OlderFilesStayAndSameNamesAreReplaced) {
    const fs::path target = data_ / "plasma/plasmoids/com.orvel.voice.panel";
    write_file_mode(target / "old-only.qml", "kept\n");
    write_file_mode(target / "metadata.json", "{\"kde\": 1}\n");
    ASSERT_TRUE(la::deploy_appimage_payloads(payload_, appimage_, "1.0.0").value_or(false));
    EXPECT_EQ(read_file(target / "old-only.qml"), "kept\n");
    EXPECT_EQ(read_file(target / "metadata.json"), "{\"kde\": 2}\n");
}

// Unreadable payload entries (a dangling link, a pipe) fail only their own
// tree; a pipe never blocks the copy.
TEST_F(AppImageInstall, UnreadablePayloadEntryFailsOnlyItsTree) {
    fs::create_symlink(payload_ / "nowhere", payload_ / "kde/com.orvel.voice.panel/dangling.qml");
    // Opening a pipe for reading waits for a writer, and none ever comes here, so a copy that
    // simply opened each entry would hang.
    ASSERT_EQ(::mkfifo((payload_ / "cinnamon" / kUuid / "fifo").c_str(), 0600), 0);
    auto deployed = la::deploy_appimage_payloads(payload_, appimage_, "1.0.0");
    ASSERT_TRUE(deployed.has_value()) << deployed.error().to_string();
    EXPECT_TRUE(*deployed);
    // The warning names the entry that could not be read after the target folder, so the cause can
    // be found from the log alone.
    EXPECT_TRUE(
        log_.has(log::Level::Warn,
                 "linux_applets: kde copy to " +
                     (data_ / "plasma/plasmoids/com.orvel.voice.panel").string() +
                     " failed: " + (payload_ / "kde/com.orvel.voice.panel/dangling.qml").string()))
        << log_.dump();
    EXPECT_TRUE(log_.has(log::Level::Warn, "linux_applets: cinnamon copy to ")) << log_.dump();
    // The Xfce files and the marker show that the two broken trees did not hold up the rest.
    EXPECT_TRUE(fs::exists(data_ / "xfce4/panel/plugins/orvel-panel-xfce.desktop"));
    EXPECT_TRUE(fs::exists(data_ / "orvel/applets-deployed"));
}

// A running applet program is replaced by a new file, not written over: the
// kernel refuses writes into a running executable ("Text file busy").
TEST_F(AppImageInstall, ReplacesTheCosmicProgramWhileItRuns) {
    // A real binary is needed: when a script runs, the kernel executes its interpreter, and
    // writing to the script file would not be refused.
    fs::copy_file("/bin/sleep", payload_ / "cosmic/orvel-panel-cosmic",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(la::deploy_appimage_payloads(payload_, appimage_, "1.0.0").value_or(false));
    const fs::path program = data_ / "orvel/bin/orvel-panel-cosmic";
    auto running = ChildProcess::spawn({program.string(), "60"}, env_.logs_dir() / "sleep.log");
    ASSERT_TRUE(running.running());

    write_file_mode(payload_ / "cosmic/orvel-panel-cosmic", "#!/bin/sh\necho v3\n", 0755);
    // The higher version no longer matches the marker's 1.0.0, which is what makes this call
    // deploy again.
    auto upgraded = la::deploy_appimage_payloads(payload_, appimage_, "1.1.0");
    ASSERT_TRUE(upgraded.has_value()) << upgraded.error().to_string();
    EXPECT_TRUE(*upgraded);
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho v3\n");
    // The old file has lost its name but lives on until its process ends, so the running program
    // is not disturbed while the path already holds the new text.
    EXPECT_TRUE(running.running());
    running.stop();
}

TEST_F(AppImageInstall, PathsWithSpacesAndQuotesStayOneArgument) {
    const fs::path odd = env_.make_dir("it's a dir") / "Orvel Voice.AppImage";
    write_file_mode(odd, "#!/bin/sh\n", 0755);
    // The data home moves after SetUp, so data_ still names the old folder and the checks below
    // use the local path.
    env_.set("XDG_DATA_HOME", (env_.root() / "my data").string());
    const fs::path data = env_.root() / "my data";
    ASSERT_TRUE(la::deploy_appimage_payloads(payload_, odd, "1.0.0").value_or(false));
    // Two layers of quoting meet here. Shell quoting turns the apostrophe of "it's" into '\''
    // (close, escaped quote, reopen), and the service file's own escaping doubles the backslash,
    // giving 'it'\\''s a dir/...'. The bus undoes them in reverse order and gets one argument.
    EXPECT_EQ(read_file(data / "dbus-1/services/org.orvel.Voice1.service"),
              "# Written by Orvel (AppImage) on start; rewritten on upgrade.\n"
              "[D-BUS Service]\nName=org.orvel.Voice1\nExec='" +
                  (env_.root() / "it'\\\\''s a dir/Orvel Voice.AppImage").string() + "'\n");
    // Desktop entries quote with double quotes instead, needed here for the space in "my data".
    EXPECT_NE(read_file(data / "applications/com.orvel.Voice.Panel.desktop")
                  .find("\nExec=\"" + (data / "orvel/bin/orvel-panel-cosmic").string() + "\"\n"),
              std::string::npos);
}

// A build without applets is a normal case: the result is false rather than an error, with only a
// debug line.
TEST_F(AppImageInstall, NoPayloadIsNothingToDo) {
    auto deployed = la::deploy_appimage_payloads(env_.root() / "no-such", appimage_, "1.0.0");
    ASSERT_TRUE(deployed.has_value());
    EXPECT_FALSE(*deployed);
    EXPECT_TRUE(log_.has(log::Level::Debug, "linux_applets: payload dir " +
                                                (env_.root() / "no-such").string() +
                                                " missing; build without staged applets"));
    // No marker is left either, so nothing records this start as a finished deployment.
    EXPECT_FALSE(fs::exists(data_ / "orvel"));
}

}  // namespace
}  // namespace orvel::test::applets
