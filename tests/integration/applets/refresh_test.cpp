// The refresh of per-user copies when the program runs from a package, and
// the GNOME extension's enable-once step with a stand-in "gnome-extensions"
// first on PATH (GNOME Shell itself cannot run here).
#include <gtest/gtest.h>

#include <string>

#include "applet_world.hpp"
#include "applets/linux_applets.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"

namespace orvel::test::applets {
namespace {

namespace la = orvel::linux_applets;

// Fixture for the package road: each test seeds the user's data folder with older copies, calls
// sync_existing_user_applets with the carried payload, then reads the files and the captured log.
// Both folders lie under the isolated environment and are set in SetUp, since they come from env_.
// env_ is declared first, so it is built before the log capture and torn down after it.
class RefreshUserCopies : public ::testing::Test {
protected:
    void SetUp() override {
        payload_ = make_payload(env_.make_dir("resources"));
        data_ = env_.data_home();
    }
    fs::path gnome() const { return data_ / "gnome-shell/extensions" / kUuid; }
    fs::path cinnamon() const { return data_ / "cinnamon/applets" / kUuid; }
    fs::path kde() const { return data_ / "plasma/plasmoids/com.orvel.voice.panel"; }

    IsolatedEnv env_{"orvel-applets"};
    LogCapture log_;
    fs::path payload_;
    fs::path data_;
};

TEST_F(RefreshUserCopies, WithoutUserCopiesNothingHappens) {
    // With the data folder gone altogether, a refresh that made even an empty parent folder would
    // fail the check below.
    fs::remove_all(data_);
    la::sync_existing_user_applets(payload_, data_);
    EXPECT_FALSE(fs::exists(data_));
    EXPECT_TRUE(log_.lines().empty()) << log_.dump();
}

TEST_F(RefreshUserCopies, ExistingCopiesAreOverwrittenAndNothingElseIsTouched) {
    // Each tree gets one file with old text and one that must survive, so overwriting and deleting
    // show up separately.
    for (const auto& dir : {gnome(), cinnamon(), kde()}) {
        write_file_mode(dir / "metadata.json", "old\n");
        write_file_mode(dir / "left-over.js", "kept\n");
    }
    // These copies belong to applets the refresh does not handle; their old text must still be
    // there afterwards.
    write_file_mode(data_ / "mate-panel/applets/orvel-panel-mate.py", "old mate\n");
    write_file_mode(data_ / "xfce4/panel/plugins/orvel-panel-xfce.desktop", "old xfce\n");
    write_file_mode(data_ / "orvel/bin/orvel-panel-cosmic", "old cosmic\n", 0755);
    write_file_mode(data_ / "dbus-1/services/org.orvel.Voice1.service",
                    "# Written by Orvel (AppImage) on start; rewritten on upgrade.\n");

    la::sync_existing_user_applets(payload_, data_);

    EXPECT_EQ(read_file(gnome() / "extension.js"), "// gnome v2\n");
    EXPECT_NE(read_file(gnome() / "metadata.json"), "old\n");
    EXPECT_EQ(read_file(cinnamon() / "applet.js"), "// cinnamon v2\n");
    EXPECT_EQ(read_file(kde() / "metadata.json"), "{\"kde\": 2}\n");
    // The refresh writes over the tree and does not mirror it: a file in the user's folder that it
    // has no new text for stays.
    for (const auto& dir : {gnome(), cinnamon(), kde()})
        EXPECT_EQ(read_file(dir / "left-over.js"), "kept\n") << dir;
    EXPECT_EQ(read_file(data_ / "mate-panel/applets/orvel-panel-mate.py"), "old mate\n");
    EXPECT_EQ(read_file(data_ / "xfce4/panel/plugins/orvel-panel-xfce.desktop"), "old xfce\n");
    EXPECT_EQ(read_file(data_ / "orvel/bin/orvel-panel-cosmic"), "old cosmic\n");
    // Without a system-wide activation file the user's one is all there is.
    EXPECT_TRUE(fs::exists(data_ / "dbus-1/services/org.orvel.Voice1.service"));
    // The MATE program is present without its applet file, and the refresh must not complete the
    // set: it updates copies, it does not install.
    EXPECT_FALSE(
        fs::exists(data_ / "mate-panel/applets/org.mate.panel.OrvelApplet.mate-panel-applet"));
    // A refresh that succeeds says nothing in the log.
    EXPECT_TRUE(log_.lines().empty()) << log_.dump();
}

TEST_F(RefreshUserCopies, DevelopmentCopyStaysAndIsNamedAtEveryStart) {
    // This file alone sets the folder apart from the kde copy that is overwritten in the test
    // above.
    write_file_mode(kde() / ".orvel-dev", "");
    write_file_mode(kde() / "metadata.json", "working copy\n");
    // The log is not cleared between rounds, so the count has to be 1 after the first start and 2
    // after the second; a message given only once would fail in round two.
    for (int start = 1; start <= 2; ++start) {
        la::sync_existing_user_applets(payload_, data_);
        EXPECT_EQ(
            log_.count(log::Level::Info, "linux_applets: leaving the development kde applet at " +
                                             kde().string() + " in place"),
            static_cast<std::size_t>(start));
    }
    EXPECT_EQ(read_file(kde() / "metadata.json"), "working copy\n");
    // Besides keeping the old text, the refresh must not add new files next to it.
    EXPECT_FALSE(fs::exists(kde() / "contents"));
}

TEST_F(RefreshUserCopies, MissingCarriedTreeLeavesTheCopyAlone) {
    write_file_mode(gnome() / "extension.js", "mine\n");
    // With no source left for this applet, the user's copy must be neither emptied nor deleted,
    // and that is not worth a warning.
    fs::remove_all(payload_ / "gnome");
    la::sync_existing_user_applets(payload_, data_);
    EXPECT_EQ(read_file(gnome() / "extension.js"), "mine\n");
    EXPECT_TRUE(log_.lines().empty()) << log_.dump();

    // The same holds when the whole payload folder does not exist.
    la::sync_existing_user_applets(env_.root() / "no-payload", data_);
    EXPECT_EQ(read_file(gnome() / "extension.js"), "mine\n");
}

TEST_F(RefreshUserCopies, CopyErrorIsLoggedAndTheOthersGoOn) {
    write_file_mode(kde() / "metadata.json", "old\n");
    write_file_mode(gnome() / "extension.js", "old\n");
    // A link to nothing makes the kde copy fail on its source. This works for root too, whom
    // permission bits would not stop.
    fs::create_symlink(payload_ / "nowhere", payload_ / "kde/com.orvel.voice.panel/broken");
    la::sync_existing_user_applets(payload_, data_);
    // The expected text ends at the colon, so the wording of the error itself is left open.
    EXPECT_EQ(log_.count(log::Level::Warn, "linux_applets: could not refresh user kde applet at " +
                                               kde().string() + ": "),
              1u)
        << log_.dump();
    // One failed applet must not keep the gnome copy from being refreshed.
    EXPECT_EQ(read_file(gnome() / "extension.js"), "// gnome v2\n");
}

class GnomeEnableOnce : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = env_.data_home();
        bin_ = env_.make_dir("bin");
        calls_ = env_.root() / "calls.txt";
        env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    }
    void install_extension() {
        write_file_mode(data_ / "gnome-shell/extensions" / kUuid / "metadata.json", "{}\n");
    }
    // The stand-in tool: records its arguments, then ends as given.
    void tool(const std::string& tail) {
        // The script appends, so the file holds one line for each run, such as "enable" and the
        // extension's id. The tail sets the error output and exit status, and the file must be
        // executable to be found on PATH.
        write_file_mode(bin_ / "gnome-extensions",
                        "#!/bin/sh\necho \"$@\" >> '" + calls_.string() + "'\n" + tail, 0755);
    }
    fs::path marker() const { return data_ / "orvel/gnome-extension-enabled"; }

    IsolatedEnv env_{"orvel-applets"};
    LogCapture log_;
    fs::path data_;
    fs::path bin_;
    fs::path calls_;
};

TEST_F(GnomeEnableOnce, EnablesOnceAndRemembers) {
    install_extension();
    tool("exit 0\n");
    la::enable_gnome_extension_once();
    EXPECT_EQ(read_file(calls_), "enable " + kUuid + "\n");
    EXPECT_EQ(read_file(marker()), "1\n");
    EXPECT_TRUE(log_.has(log::Level::Info, "linux_applets: enabled GNOME extension " + kUuid));

    // Clearing drops the first run's message, so the empty log below speaks for the second call
    // alone. A second run of the tool would have added another line to the calls file.
    log_.clear();
    la::enable_gnome_extension_once();
    EXPECT_EQ(read_file(calls_), "enable " + kUuid + "\n");
    EXPECT_TRUE(log_.lines().empty()) << log_.dump();
}

TEST_F(GnomeEnableOnce, FailureLogsTheToolsTrimmedErrorAndTriesAgainNextTime) {
    install_extension();
    // The shell's printf turns \377 into the byte 0xFF, which is not valid UTF-8. The log must
    // show U+FFFD (EF BF BD) in its place, with the blanks and newlines on both ends cut off.
    tool("printf '  \\n Extension \\377 does not exist \\n\\n' >&2\nexit 2\n");
    for (int start = 1; start <= 2; ++start) {
        la::enable_gnome_extension_once();
        EXPECT_EQ(
            log_.count(log::Level::Warn,
                       "linux_applets: gnome-extensions enable failed: Extension \xEF\xBF\xBD "
                       "does not exist"),
            static_cast<std::size_t>(start))
            << log_.dump();
        // No marker after a failure: this is what lets the next start try again.
        EXPECT_FALSE(fs::exists(marker()));
    }
    // Two starts give two runs, so a failure is not retried within the same start.
    EXPECT_EQ(occurrences(read_file(calls_), "enable"), 2u);
}

TEST_F(GnomeEnableOnce, ToolMissingFromPathWarnsAtEveryStart) {
    install_extension();
    // Now PATH holds only the empty bin_, so a real tool in /usr/bin cannot be found either.
    env_.set("PATH", bin_.string());
    for (int start = 1; start <= 2; ++start) {
        la::enable_gnome_extension_once();
        EXPECT_EQ(log_.count(log::Level::Warn, "linux_applets: gnome-extensions not runnable: "),
                  static_cast<std::size_t>(start))
            << log_.dump();
    }
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(GnomeEnableOnce, NotInstalledSkipsWithoutRunningTheTool) {
    // The tool is there and would succeed, so only the missing extension can be what stops the
    // step.
    tool("exit 0\n");
    la::enable_gnome_extension_once();
    EXPECT_TRUE(log_.has(log::Level::Debug,
                         "linux_applets: GNOME extension not installed; skipping enable"));
    EXPECT_FALSE(fs::exists(calls_));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(GnomeEnableOnce, AnyMarkerStopsItSilently) {
    install_extension();
    tool("exit 0\n");
    // The first marker is a folder, where the step itself writes a file. It is empty, so
    // fs::remove can take it away again.
    fs::create_directories(marker());
    la::enable_gnome_extension_once();
    fs::remove(marker());
    fs::create_directories(marker().parent_path());
    // The second marker is a link to nothing. fs::exists follows links and would call it absent,
    // so the step has to look at the entry itself.
    fs::create_symlink(env_.root() / "nowhere", marker());
    la::enable_gnome_extension_once();
    // Both calls are judged together here: neither ran the tool or logged a line.
    EXPECT_FALSE(fs::exists(calls_));
    EXPECT_TRUE(log_.lines().empty()) << log_.dump();
}

}  // namespace
}  // namespace orvel::test::applets
