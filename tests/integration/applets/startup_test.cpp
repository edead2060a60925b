// The start-up entry: the work runs on its own named thread, the AppImage
// and the package roads, and the GNOME step after either.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "applet_world.hpp"
#include "applets/linux_applets.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/session_value.hpp"
#include "peers/test_env.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::test::applets {
namespace {

namespace la = orvel::linux_applets;
using namespace std::chrono_literals;

// Asks, sleeps 10 ms and asks again until the limit, then once more, so a condition that came true
// during the last sleep still counts. The limit costs time only when the condition stays false.
// The steady clock keeps changes of the system time out of it.
template <class F>
bool poll_until(F done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Linux lists each thread of the process under /proc/self/task, with its name and a newline in
// comm. The kernel keeps at most 15 characters of a name, and "orvel-linux-app" has exactly 15; a
// longer one would not match here. If the folder cannot be opened, the loop has no entries and the
// answer is false.
bool thread_named(const std::string& name) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec))
        if (read_file(task.path() / "comm") == name + "\n") return true;
    return false;
}

// Fixture for deploy_on_startup, which returns while its thread may still be working. The tests
// therefore wait for effects (files, log lines, the thread's name) instead of checking right after
// the call.
class DeployOnStartup : public ::testing::Test {
protected:
    void SetUp() override {
        resources_ = env_.make_dir("resources");
        make_payload(resources_);
        data_ = env_.data_home();
        bin_ = env_.make_dir("bin");
        env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
        // Takes out a value inherited from the surroundings, so a test is on the package road
        // unless it sets APPIMAGE itself.
        env_.unset("APPIMAGE");
    }
    // A stand-in "gnome-extensions" that waits for the test's go before it
    // succeeds, so the thread can be seen while it works.
    fs::path gated_tool() {
        // Two files form the handshake: the script creates "asked" when it starts, then loops
        // until "go" exists. This function only returns the path of "go"; the test has to create
        // that file, or the tool and the thread waiting for it do not finish.
        const fs::path go = env_.root() / "go";
        write_file_mode(bin_ / "gnome-extensions",
                        "#!/bin/sh\ntouch '" + (env_.root() / "asked").string() +
                            "'\nwhile [ ! -e '" + go.string() +
                            "' ]; do sleep 0.05; done\nexit 0\n",
                        0755);
        return go;
    }
    // The thread reads the environment the fixture puts back: let it end first.
    void TearDown() override {
        // TearDown runs before the members are destroyed, so env_ and the folders are still in
        // place while the thread finishes.
        EXPECT_TRUE(poll_until([] { return !thread_named("orvel-linux-app"); }));
    }
    // ASSERT_TRUE can only be used in a function returning void, so this helper gives nothing
    // back.
    void wait_for_log(log::Level level, const std::string& text) {
        ASSERT_TRUE(poll_until([&] { return log_.has(level, text); })) << log_.dump();
    }

    IsolatedEnv env_{"orvel-applets"};
    // The desktop decides whether the enable step follows: it runs for gnome_ and not for kde_.
    const platform::DesktopSession kde_ = session_value("kde", true);
    const platform::DesktopSession gnome_ = session_value("gnome", true);
    LogCapture log_;
    fs::path resources_, data_, bin_;
};

TEST_F(DeployOnStartup, PackageStartOnGnomeRefreshesThenEnablesOnItsOwnThread) {
    // Only metadata.json is seeded, so an extension.js found later can only come from the refresh.
    write_file_mode(data_ / "gnome-shell/extensions" / kUuid / "metadata.json", "old\n");
    const fs::path go = gated_tool();

    la::deploy_on_startup(resources_, "1.0.0", gnome_);
    // Once "asked" exists, the thread is inside the enable step and held there, which gives the
    // checks below a fixed moment to look at.
    ASSERT_TRUE(poll_until([&] { return fs::exists(env_.root() / "asked"); }));
    // The refresh ran before the GNOME step, on the deployment's thread.
    EXPECT_EQ(read_file(data_ / "gnome-shell/extensions" / kUuid / "extension.js"),
              "// gnome v2\n");
    EXPECT_TRUE(thread_named("orvel-linux-app"));
    // Opens the gate: the tool exits with 0, and the marker may be written.
    write_file(go, "");
    ASSERT_TRUE(poll_until([&] { return fs::exists(data_ / "orvel/gnome-extension-enabled"); }));
    // Without an AppImage nothing is installed fresh.
    EXPECT_FALSE(fs::exists(data_ / "dbus-1"));
    EXPECT_FALSE(fs::exists(data_ / "orvel/bin"));
}

TEST_F(DeployOnStartup, AppImageStartDeploysThenFindsNothingToDo) {
    const fs::path appimage = env_.make_dir("apps") / "Orvel.AppImage";
    write_file_mode(appimage, "#!/bin/sh\n", 0755);
    env_.set("APPIMAGE", appimage.string());
    la::deploy_on_startup(resources_, "1.0.0-beta.5", kde_);
    // Waiting here keeps the two starts from running at once; the second must find the finished
    // work of the first, with the same version and AppImage.
    wait_for_log(log::Level::Info, "linux_applets: deployed applets to " + data_.string());
    la::deploy_on_startup(resources_, "1.0.0-beta.5", kde_);
    wait_for_log(log::Level::Debug, "linux_applets: applets already deployed for 1.0.0-beta.5");
    // Not GNOME: the enable step never runs.
    EXPECT_FALSE(fs::exists(data_ / "orvel/gnome-extension-enabled"));
}

TEST_F(DeployOnStartup, FailedInstallationIsWarnedAndTheGnomeStepStillRuns) {
    const fs::path appimage = env_.make_dir("apps") / "Orvel.AppImage";
    write_file_mode(appimage, "#!/bin/sh\n", 0755);
    env_.set("APPIMAGE", appimage.string());
    // A folder where the activation file goes makes that step fail.
    fs::create_directories(data_ / "dbus-1/services/org.orvel.Voice1.service/x");
    write_file_mode(bin_ / "gnome-extensions", "#!/bin/sh\nexit 0\n", 0755);
    la::deploy_on_startup(resources_, "1.0.0", gnome_);
    wait_for_log(log::Level::Warn, "linux_applets: AppImage applet deploy failed: ");
    // The marker shows that the GNOME step ran after the failure. As that step comes last, the
    // missing deployment marker below is final and not just late.
    ASSERT_TRUE(poll_until([&] { return fs::exists(data_ / "orvel/gnome-extension-enabled"); }))
        << log_.dump();
    EXPECT_FALSE(fs::exists(data_ / "orvel/applets-deployed"));
}

// APPIMAGE that names no usable file: the package road (refresh) runs.
TEST_F(DeployOnStartup, UnusableAppImageValueTakesThePackageRoad) {
    const fs::path folder = env_.make_dir("apps");
    write_file_mode(folder / "Orvel.AppImage", "#!/bin/sh\n", 0755);
    // A relative path, a folder and a path with nothing there must each give no AppImage at all.
    for (const std::string& value : {std::string("apps/Orvel.AppImage"), folder.string(),
                                     (folder / "missing").string(), std::string("")}) {
        SCOPED_TRACE(value);
        env_.set("APPIMAGE", value);
        EXPECT_EQ(la::appimage_path(), std::nullopt);
    }
    // The loop left its last value behind, so the start below is given the relative path again.
    env_.set("APPIMAGE", "apps/Orvel.AppImage");
    const fs::path kde = data_ / "plasma/plasmoids/com.orvel.voice.panel";
    write_file_mode(kde / "metadata.json", "old\n");
    la::deploy_on_startup(resources_, "1.0.0", kde_);
    ASSERT_TRUE(poll_until([&] { return read_file(kde / "metadata.json") == "{\"kde\": 2}\n"; }));
    // The AppImage road would have created such folders; the refresh only updates the kde copy
    // that was there.
    EXPECT_FALSE(fs::exists(data_ / "orvel"));
    EXPECT_FALSE(fs::exists(data_ / "dbus-1"));
    EXPECT_FALSE(fs::exists(data_ / "mate-panel"));

    fs::create_symlink(folder / "Orvel.AppImage", folder / "link.AppImage");
    env_.set("APPIMAGE", (folder / "link.AppImage").string());
    // A link to a real file is accepted and returned as given, not resolved to its target.
    EXPECT_EQ(la::appimage_path(), folder / "link.AppImage");
}

TEST_F(DeployOnStartup, NoResourceFolderStartsNoThread) {
    // An error takes the place of the resource folder, and its text reappears in brackets in the
    // log line. The line is checked without waiting, so it must be written before the call
    // returns.
    la::deploy_on_startup(fail("the program's own path is unknown"), "1.0.0", kde_);
    EXPECT_EQ(log_.count(log::Level::Debug,
                         "linux_applets: no resource dir (the program's own path is unknown); "
                         "skipping applet deploy"),
              1u);
    EXPECT_FALSE(thread_named("orvel-linux-app"));
}

TEST(DataHome, FromTheEnvironment) {
    IsolatedEnv env("orvel-applets");
    // An optional without a value means the variable is unset, which is a different case from
    // being set to some text.
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        fs::path expected;
    };
    // An absolute XDG_DATA_HOME wins as it stands. Otherwise ".local/share" is added to HOME, so
    // "rel/data" with "/home/u" gives "/home/u/.local/share".
    const std::vector<Case> cases = {
        {"/srv/data", "/home/u", "/srv/data"},
        {"", "/home/u", "/home/u/.local/share"},
        {std::nullopt, "/home/u", "/home/u/.local/share"},
        // Relative values are no base folder (a bus would never look there).
        {"rel/data", "/home/u", "/home/u/.local/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)"));
        if (c.xdg)
            env.set("XDG_DATA_HOME", *c.xdg);
        else
            env.unset("XDG_DATA_HOME");
        // home is read without a check, so each case in the table has to give one.
        env.set("HOME", *c.home);
        EXPECT_EQ(la::data_home(), c.expected);
    }
    // Without HOME the account's home folder counts.
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    // The account's folder differs between machines, so only the shape is checked: an absolute
    // path ending in "share".
    const fs::path fallback = la::data_home();
    EXPECT_TRUE(fallback.is_absolute());
    EXPECT_EQ(fallback.filename(), "share");
}

}  // namespace
}  // namespace orvel::test::applets
