// Cases that need other system folders (a private /usr/share in a mount
// namespace) or a user whose permission bits hold (uid 65534), each run in
// a forked child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "applet_world.hpp"
#include "applets/linux_applets.hpp"
#include "log/log.hpp"
#include "peers/isolated_env.hpp"
#include "peers/test_env.hpp"

namespace orvel::test::applets {
namespace {

namespace la = orvel::linux_applets;

// 0 deployed, 1 nothing to do, 2 error (logged under "test").
int deploy(const fs::path& payload, const fs::path& appimage, const char* version) {
    // The result has three outcomes, but a child process can hand back only a number: true becomes
    // 0, false 1 and an error 2.
    auto r = la::deploy_appimage_payloads(payload, appimage, version);
    if (!r) {
        // The error text goes through the log because that is how words get from the child to the
        // parent; tests search outcome.log for "deploy error: ".
        log::warn("test", "deploy error: {}", r.error().to_string());
        return 2;
    }
    return *r ? 0 : 1;
}

// Fixture for runs in a forked child. share_ is filled by the test and appears to the child as
// /usr/share, while payload, AppImage and data folder keep their real paths, so the parent can
// read the results afterwards.
class SystemFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so the paths left empty below are not used.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
        payload_ = make_payload(env_.make_dir("resources"));
        appimage_ = env_.make_dir("apps") / "Orvel.AppImage";
        write_file_mode(appimage_, "#!/bin/sh\n", 0755);
        data_ = env_.data_home();
        share_ = env_.make_dir("share");
    }
    // The first value is the folder to show as /usr/share, the second whether the child gives up
    // root.
    ChildSetup with_share() const { return ChildSetup{share_, false}; }

    IsolatedEnv env_{"orvel-applets"};
    fs::path payload_, appimage_, data_, share_;
};

TEST_F(SystemFiles, SystemCosmicEntryRemovesTheUserCopyAndSkipsTheProgram) {
    write_file_mode(share_ / "applications/com.orvel.Voice.Panel.desktop", "[Desktop Entry]\n");
    write_file_mode(data_ / "applications/com.orvel.Voice.Panel.desktop", "[Desktop Entry]\nold\n");
    // The child reports by exit code, since a failed EXPECT there would be recorded only in its
    // own copy of memory. 10 means the user's entry is still there, 11 that the program was
    // installed, 21 or 22 that the first deployment returned 1 or 2, and 12 that the second one
    // found work.
    auto outcome = run_in_child(with_share(), [&] {
        const int first = deploy(payload_, appimage_, "1.0.0");
        if (fs::exists(data_ / "applications/com.orvel.Voice.Panel.desktop")) return 10;
        if (fs::exists(data_ / "orvel/bin/orvel-panel-cosmic")) return 11;
        if (first != 0) return 20 + first;
        // Exactly one entry now: the next start has nothing to do.
        return deploy(payload_, appimage_, "1.0.0") == 1 ? 0 : 12;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.log;
    // The message names the path as the child sees it, under /usr/share, not the folder share_
    // that stands behind it.
    EXPECT_NE(
        outcome.log.find("INFO orvel_voice::linux_applets: linux_applets: removed user COSMIC "
                         "desktop; system applet already at "
                         "/usr/share/applications/com.orvel.Voice.Panel.desktop\n"),
        std::string::npos)
        << outcome.log;
    EXPECT_EQ(outcome.log.find("COSMIC sidecar"), std::string::npos) << outcome.log;
}

TEST_F(SystemFiles, RefreshRemovesOnlyWhatTheAppImageWroteWhereTheSystemHasItsOwn) {
    write_file_mode(share_ / "applications/com.orvel.Voice.Panel.desktop", "[Desktop Entry]\n");
    write_file_mode(share_ / "dbus-1/services/org.orvel.Voice1.service", "[D-BUS Service]\n");
    const fs::path user_entry = data_ / "applications/com.orvel.Voice.Panel.desktop";
    const fs::path user_service = data_ / "dbus-1/services/org.orvel.Voice1.service";
    // The desktop entry carries no sign of who wrote it and is still removed once the system has
    // one. The activation file goes only because of its first line, as the second half of this
    // test shows.
    write_file_mode(user_entry, "[Desktop Entry]\n");
    write_file_mode(user_service,
                    "# Written by Orvel (AppImage) on start; rewritten on upgrade.\n"
                    "[D-BUS Service]\nName=org.orvel.Voice1\nExec=/old/Orvel.AppImage\n");
    auto outcome = run_in_child(with_share(), [&] {
        la::sync_existing_user_applets(payload_, data_);
        // The sum tells which file stayed: 1 for the entry, 2 for the activation file, 3 for both.
        return (fs::exists(user_entry) ? 1 : 0) + (fs::exists(user_service) ? 2 : 0);
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.log;
    // Read through its real path, the system's file must still exist: the refresh deleted just the
    // user's.
    EXPECT_TRUE(fs::exists(share_ / "dbus-1/services/org.orvel.Voice1.service"));

    // One written by hand stays beside the system's.
    write_file_mode(user_service, "[D-BUS Service]\nName=org.orvel.Voice1\nExec=/opt/mine\n");
    // The setup is the same except that the activation file lacks the "Written by Orvel" line, and
    // that is enough to keep it.
    outcome = run_in_child(with_share(), [&] {
        la::sync_existing_user_applets(payload_, data_);
        return fs::exists(user_service) ? 0 : 1;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.log;
    // Comparing the whole text shows that the file was not rewritten either.
    EXPECT_EQ(read_file(user_service), "[D-BUS Service]\nName=org.orvel.Voice1\nExec=/opt/mine\n");
}

TEST_F(SystemFiles, OnlyTheSystemActivationFileIsLeftAlone) {
    write_file_mode(share_ / "dbus-1/services/org.orvel.Voice1.service", "[D-BUS Service]\n");
    auto outcome = run_in_child(with_share(), [&] {
        la::sync_existing_user_applets(payload_, data_);
        // With no activation file of the user's own, the refresh must not even create the folder
        // for one.
        return fs::exists(data_ / "dbus-1") ? 1 : 0;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.log;
    EXPECT_EQ(read_file(share_ / "dbus-1/services/org.orvel.Voice1.service"), "[D-BUS Service]\n");
}

TEST_F(SystemFiles, GnomeExtensionInstalledOnlySystemWideIsEnabled) {
    // The extension exists only in the system folder; the user's data folder has no copy, so
    // looking there alone would skip the enable step.
    write_file_mode(share_ / "gnome-shell/extensions" / kUuid / "metadata.json", "{}\n");
    const fs::path bin = env_.make_dir("bin");
    write_file_mode(bin / "gnome-extensions", "#!/bin/sh\nexit 0\n", 0755);
    // Set before the fork, so the child inherits it.
    env_.set("PATH", bin.string() + ":/usr/bin:/bin");
    auto outcome = run_in_child(with_share(), [] {
        la::enable_gnome_extension_once();
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.log;
    // The marker still goes into the user's data folder, wherever the extension itself was found.
    EXPECT_EQ(read_file(data_ / "orvel/gnome-extension-enabled"), "1\n") << outcome.log;
}

// As a user whose permission bits count: nothing is lost, the error is
// clear, and no marker claims a deployment that did not happen.
class Unwritable : public SystemFiles {
protected:
    // No folder is swapped in here, so the child sees the machine's own /usr/share. It has to give
    // up root because root may write regardless of permission bits.
    ChildSetup as_user() const { return ChildSetup{std::nullopt, true}; }
};

TEST_F(Unwritable, ReadOnlyDataFolderFailsCleanlyAndKeepsWhatWasThere) {
    const std::string old_service =
        "# Written by Orvel (AppImage) on start; rewritten on upgrade.\n"
        "[D-BUS Service]\nName=org.orvel.Voice1\nExec=/old/Orvel.AppImage\n";
    write_file_mode(data_ / "dbus-1/services/org.orvel.Voice1.service", old_service);
    // The marker holds a version and an AppImage path. Both differ from this start's, so the
    // deployment cannot stop early as already done.
    write_file_mode(data_ / "orvel/applets-deployed", "0.9.0\n/old/Orvel.AppImage\n");
    // The child's user must own the tree, so that the refusals come from the bits set below and
    // not from foreign ownership.
    give_to_nobody(env_.root());
    // 0555 still allows listing and entering, so the old files can be found, but nothing can be
    // created, renamed or removed in these three folders.
    for (const auto& dir : {data_, data_ / "dbus-1/services", data_ / "orvel"})
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);

    auto outcome = run_in_child(as_user(), [&] { return deploy(payload_, appimage_, "1.0.0"); });
    EXPECT_EQ(outcome.exit_code, 2) << outcome.log;
    // A folder that cannot be made for the program ends the deployment with an error, whereas the
    // failed gnome copy checked next is only logged and the work goes on.
    EXPECT_NE(
        outcome.log.find("deploy error: " + (data_ / "orvel/bin").string() + ": Permission denied"),
        std::string::npos)
        << outcome.log;
    EXPECT_NE(outcome.log.find("linux_applets: gnome copy to "), std::string::npos) << outcome.log;
    EXPECT_EQ(read_file(data_ / "dbus-1/services/org.orvel.Voice1.service"), old_service);
    // The old marker stays as it was, so the next start does not take 1.0.0 for deployed.
    EXPECT_EQ(read_file(data_ / "orvel/applets-deployed"), "0.9.0\n/old/Orvel.AppImage\n");
}

TEST_F(Unwritable, ReadOnlyServicesFolderKeepsTheOldActivationFileWhole) {
    const std::string old_service = "[D-BUS Service]\nName=org.orvel.Voice1\nExec=/old\n";
    write_file_mode(data_ / "dbus-1/services/org.orvel.Voice1.service", old_service);
    give_to_nobody(env_.root());
    // Only the folder's bits change, not the file's: no new file can be created beside the old one
    // or renamed over it. The other folders stay writable, so the steps before this one succeed.
    ASSERT_EQ(::chmod((data_ / "dbus-1/services").c_str(), 0555), 0);

    auto outcome = run_in_child(as_user(), [&] { return deploy(payload_, appimage_, "1.0.0"); });
    EXPECT_EQ(outcome.exit_code, 2) << outcome.log;
    EXPECT_NE(outcome.log.find("org.orvel.Voice1.service: Permission denied"), std::string::npos)
        << outcome.log;
    EXPECT_EQ(read_file(data_ / "dbus-1/services/org.orvel.Voice1.service"), old_service);
    // There was no marker before, and a deployment that stopped halfway must not leave one.
    EXPECT_FALSE(fs::exists(data_ / "orvel/applets-deployed"));
    // Everything before the activation file is in place.
    EXPECT_TRUE(fs::exists(data_ / "orvel/bin/orvel-panel-cosmic"));
}

TEST_F(Unwritable, UnreadablePayloadFiles) {
    // Mode 0 refuses even the owner. One unreadable file belongs to an applet tree and one to the
    // COSMIC entry, because the two failures are handled differently.
    ASSERT_EQ(::chmod((payload_ / "kde/com.orvel.voice.panel/metadata.json").c_str(), 0), 0);
    ASSERT_EQ(::chmod((payload_ / "cosmic/com.orvel.Voice.Panel.desktop").c_str(), 0), 0);
    give_to_nobody(env_.root());
    auto outcome = run_in_child(as_user(), [&] { return deploy(payload_, appimage_, "1.0.0"); });
    EXPECT_EQ(outcome.exit_code, 2) << outcome.log;
    // The kde failure is a log line naming both the target folder and the source file; it does not
    // end the deployment.
    EXPECT_NE(
        outcome.log.find("linux_applets: kde copy to " +
                         (data_ / "plasma/plasmoids/com.orvel.voice.panel").string() + " failed: " +
                         (payload_ / "kde/com.orvel.voice.panel/metadata.json").string() +
                         ": Permission denied"),
        std::string::npos)
        << outcome.log;
    // The unreadable COSMIC entry is what produces exit code 2, and the error names the source
    // file.
    EXPECT_NE(outcome.log.find("deploy error: " +
                               (payload_ / "cosmic/com.orvel.Voice.Panel.desktop").string()),
              std::string::npos)
        << outcome.log;
    EXPECT_FALSE(fs::exists(data_ / "orvel/applets-deployed"));
    EXPECT_FALSE(fs::exists(data_ / "applications/com.orvel.Voice.Panel.desktop"));
}

}  // namespace
}  // namespace orvel::test::applets
