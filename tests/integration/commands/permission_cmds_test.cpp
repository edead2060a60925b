// The permission report and the one request through the dispatcher, in X11,
// GNOME Wayland, sway and COSMIC sessions made of environment variables, with
// and without a stand-in remote-desktop portal on a private bus. The request
// waits for the portal off every thread the windows need.
#include "commands/permission_cmds.hpp"

#include <thread>

#include "app/tray.hpp"
#include "audio/device.hpp"
#include "commands/settings_services.hpp"
#include "commands_fixture.hpp"
#include "diagnostics/permission_status.hpp"
#include "peers/fake_remote_desktop.hpp"
#include "peers/session_bus.hpp"
#include "peers/session_value.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;

// Gives each test a desktop session made of plain values and, on request, a private bus with a
// fake portal. SetUp starts the app and then swaps the tray refresh for a recorder, so
// tray_count() tells how often the commands asked for one. A test first calls session(), then
// start_portal() if the command should find a portal.
class PermissionCmdsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        start();
        settings_services->apply_tray_menu_state = [this](ipc::AppHandle*, bool on) {
            std::lock_guard lock(tray_mutex);
            tray_refreshes.push_back(on);
        };
    }
    void TearDown() override {
        // The fake portal is a client of the private bus, so it goes before the bus it is
        // connected to, and both go before the base fixture is taken down.
        portal.reset();
        bus.reset();
        CommandsTest::TearDown();
    }

    // Replaces the detected desktop with the given one and sets or unsets DISPLAY to match, so
    // code that reads the state and code that reads the environment see the same session.
    void session(const char* type, const char* desktop, bool display) {
        const bool wayland = std::string(type) == "wayland";
        state->desktop = test::session_value(
            std::string(platform::parse_xdg_current_desktop(desktop)), wayland, display);
        state->desktop.session_type = type;
        state->desktop.current_desktop = desktop;
        if (display)
            env.set("DISPLAY", ":99");
        else
            env.unset("DISPLAY");
    }
    void start_portal(FakeRemoteDesktopOptions options = {}) {
        bus = std::make_unique<SessionBus>(env);
        portal = std::make_unique<FakeRemoteDesktop>(bus->address(), std::move(options));
        // Waits until the portal owns its name; without this a request sent right away could find
        // the bus but no portal. A failed ASSERT leaves only this helper, not the test that called
        // it.
        ASSERT_TRUE(bus->wait_for_name(FakeRemoteDesktop::kBusName));
    }
    // Where the portal's restore token is kept, inside the test's own data directory. A test reads
    // it to see that consent was stored.
    std::filesystem::path token_file() const {
        return env.data_home() / "orvel" / "linux-remote-desktop.restore-token";
    }
    std::size_t tray_count() {
        // Refreshes are recorded from the thread that runs the command, so the count is read under
        // the same lock.
        std::lock_guard lock(tray_mutex);
        return tray_refreshes.size();
    }

    std::mutex tray_mutex;
    std::vector<bool> tray_refreshes;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<FakeRemoteDesktop> portal;
};

// The same five sessions are asked through two commands that must agree. Text insertion and
// shortcuts are judged separately: COSMIC without XWayland needs action only for shortcuts, while
// sway without it needs action for both. Only "needs_action" for accessibility makes
// can_text_inject false.
TEST_F(PermissionCmdsTest, TheReportFollowsTheSession) {
    // The microphone row depends on the machine that runs the test, so the expected state is
    // worked out here instead of being fixed.
    const bool microphone = audio::has_any_input_device();
    struct Case {
        const char* name;
        const char* type;
        const char* desktop;
        bool display;
        const char* a11y;
        const char* input;
    };
    const Case cases[] = {
        {"X11", "x11", "XFCE", true, "not_applicable", "not_applicable"},
        {"GNOME Wayland, no consent yet", "wayland", "GNOME", true, "needs_action",
         "not_applicable"},
        {"sway", "wayland", "sway", true, "not_applicable", "not_applicable"},
        {"sway without XWayland", "wayland", "sway", false, "needs_action", "needs_action"},
        {"COSMIC without XWayland", "wayland", "COSMIC", false, "not_applicable", "needs_action"},
    };
    for (const auto& c : cases) {
        session(c.type, c.desktop, c.display);
        auto r = call("get_permission_status");
        ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
        const auto j = r.value();
        EXPECT_EQ(j["platform"], "linux");
        EXPECT_EQ(j["accessibility"]["state"], c.a11y) << c.name;
        EXPECT_EQ(j["input_monitoring"]["state"], c.input) << c.name;
        EXPECT_EQ(j["microphone"]["state"], microphone ? "granted" : "needs_action");
        auto caps = call("get_runtime_capabilities");
        ASSERT_TRUE(caps.ok) << caps.text;
        EXPECT_EQ(caps.value()["permission_status"], j) << c.name;
        EXPECT_EQ(caps.value()["can_text_inject"], std::string(c.a11y) != "needs_action");
    }
    // An X11 session without a display (DISPLAY blank when it was detected).
    session("x11", "XFCE", false);
    auto blank = call("get_permission_status").value();
    EXPECT_EQ(blank["input_monitoring"]["message"],
              "No X11 display. Global shortcuts need X11 (the app default).");
}

// Goes from missing consent to granted consent. Before the request the last next step is the
// accessibility message for GNOME; the request then stores the token the portal issued and
// refreshes the tray once.
TEST_F(PermissionCmdsTest, ConsentThroughThePortalIsRememberedAndReported) {
    session("wayland", "GNOME", true);
    start_portal({.issue_token = "rd-token"});
    auto before = call("get_runtime_capabilities").value();
    EXPECT_EQ(before["can_text_inject"], false);
    EXPECT_EQ(before["next_steps"].back(), diagnostics::linux_accessibility_insert_message(
                                               injection::LinuxInsertPlan::WaylandLibei, "gnome"));

    auto r = call("request_system_permission", {{"permission", "accessibility"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    EXPECT_EQ(read_file(token_file()), "rd-token");
    EXPECT_EQ(tray_count(), 1u);

    // The session the request opened is kept for the dictations that follow,
    // and the row says so.
    auto after = call("get_permission_status").value();
    EXPECT_EQ(after["accessibility"]["state"], "granted");
    EXPECT_TRUE(after["accessibility"]["message"].get<std::string>().starts_with(
        "Remote interaction allowed for this run: "))
        << after["accessibility"]["message"];
    EXPECT_EQ(after["accessibility"]["actionable"], false);
    // One session was opened and none closed: closing it after the request would make the
    // following dictation open another.
    EXPECT_EQ(portal->sessions().size(), 1u);
    EXPECT_TRUE(portal->closed_sessions().empty());
}

// "Repair" of the text-insertion step asks the portal again; it answers
// success only once the consent is stored, and refuses the steps that have
// nothing to repair.
TEST_F(PermissionCmdsTest, RepairOfTextInsertionAsksThePortalAgain) {
    session("wayland", "GNOME", true);
    start_portal({.issue_token = "rd-repaired"});
    auto r = call("repair_system_permission", {{"permission", "accessibility"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    // Exactly one Start call proves that the repair really went to the portal instead of answering
    // from what was already known.
    EXPECT_EQ(portal->calls("Start").size(), 1u);
    EXPECT_EQ(read_file(token_file()), "rd-repaired");
    EXPECT_EQ(call("get_permission_status").value()["accessibility"]["state"], "granted");
    EXPECT_EQ(tray_count(), 1u);

    // These are valid permission names, so they get an explanation of their own; "camera" is not a
    // known name and gets a different error.
    for (const char* name : {"microphone", "input_monitoring", "notifications"}) {
        auto refused = call("repair_system_permission", {{"permission", name}});
        EXPECT_FALSE(refused.ok) << name;
        EXPECT_EQ(refused.text, std::string("There is no system permission to repair for ") + name +
                                    " on Linux.");
    }
    EXPECT_EQ(call("repair_system_permission", {{"permission", "camera"}}).text,
              "Unknown permission: camera");

    // Without the portal the repair fails with its error; it never answers success.
    portal.reset();
    bus.reset();
    std::filesystem::remove(token_file());
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    auto failed = call("repair_system_permission", {{"permission", "accessibility"}});
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.text.starts_with("RemoteDesktop portal unavailable: ")) << failed.text;
}

TEST_F(PermissionCmdsTest, AnOpenConsentDialogHoldsNoThreadOfTheWindows) {
    session("wayland", "GNOME", true);
    // With hold_start the fake leaves Start unanswered, like a consent dialog nobody has clicked
    // yet.
    start_portal({.hold_start = true});
    auto pending = send("request_system_permission", {{"permission", "accessibility"}});
    // The dispatcher returned at once; the windows' own calls still answer.
    ASSERT_TRUE(wait_until([&] { return !portal->calls("Start").empty(); }, 20s));
    EXPECT_EQ(call("get_platform").text, "\"linux\"");
    EXPECT_TRUE(call("get_permission_status").ok);
    {
        // The answer is filled in by another thread, so it is read under the lock of the pending
        // call. It must still be empty here.
        std::lock_guard lock(pending->m);
        EXPECT_FALSE(pending->answer.has_value());
    }
    // The portal goes away with its dialog: the request ends with its error.
    portal.reset();
    bus.reset();
    auto ended = wait(pending);
    EXPECT_FALSE(ended.ok);
    EXPECT_TRUE(ended.text.starts_with("RemoteDesktop")) << ended.text;
    // A request that ends in an error refreshes the tray just as a successful one does.
    EXPECT_EQ(tray_count(), 1u);
}

// On Linux the three other permissions have nothing to ask for, so the request succeeds without a
// bus. Each request refreshes the tray, also the refused and the failing one: three names and
// "camera" make four, and the attempt without a portal makes five.
TEST_F(PermissionCmdsTest, OtherNamesNeedNoRequestOrAreUnknown) {
    session("x11", "XFCE", true);
    // No session bus at all: only "accessibility" would have needed one.
    for (const char* name : {"microphone", "input_monitoring", "notifications"}) {
        auto r = call("request_system_permission", {{"permission", name}});
        EXPECT_TRUE(r.ok) << name << ": " << r.text;
    }
    auto unknown = call("request_system_permission", {{"permission", "camera"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "Unknown permission: camera");
    EXPECT_EQ(tray_count(), 4u);

    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    auto no_portal = call("request_system_permission", {{"permission", "accessibility"}});
    EXPECT_FALSE(no_portal.ok);
    EXPECT_TRUE(no_portal.text.starts_with("RemoteDesktop portal unavailable: ")) << no_portal.text;
    EXPECT_EQ(tray_count(), 5u);
}

// The tray's permissions item follows the microphone fact the watcher keeps:
// a take's state change or a settings save starts no sound-server program,
// however long such a program would take.
TEST_F(PermissionCmdsTest, TheTrayReadsTheKeptMicrophoneFactAndAsksNoSoundServer) {
    // A second start, after the one in SetUp, gives a config with onboarding done and dictation
    // on.
    start([](config::AppConfig& c) {
        c.onboarding_complete = true;
        c.dictation_enabled = true;
    });
    const auto bin = env.make_dir("tools");
    const auto runs = env.root() / "sound-tool-runs.txt";
    for (const char* tool : {"pactl", "pw-dump"}) {
        write_file(bin / tool,
                   "#!/bin/sh\necho \"$0\" >> '" + runs.string() + "'\nsleep 5\nexit 1\n");
        std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    // The directory goes in front of the existing PATH, so these scripts win over tools of the
    // same name installed on the machine.
    env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));

    EXPECT_FALSE(app::tray_permissions_needed(app)) << "nothing is known before the first look";
    // Sets the kept fact directly, in the place of the watcher. From here the tray must report a
    // missing microphone through every state change in the loop, and stop reporting it once the
    // fact is set to true.
    app_state::record_input_devices(*state, false);
    for (std::uint8_t code : {0, 1, 2, 3, 0})
        ASSERT_TRUE(app::apply_tray_menu_state(app, true, code));
    EXPECT_TRUE(app::tray_permissions_needed(app));
    EXPECT_EQ(app::permissions_needed_health_code(app), "permissions_voice");
    app_state::record_input_devices(*state, true);
    EXPECT_FALSE(app::tray_permissions_needed(app));
    EXPECT_EQ(app::permissions_needed_health_code(app), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(runs)) << read_file(runs);
}

// The first part only checks that the running system gives a name and a version string, as the
// values differ between machines. The parsing rules are then checked on fixed texts.
TEST_F(PermissionCmdsTest, OsReleaseNamesTheSystem) {
    auto r = call("get_os_release_info");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_FALSE(r.value()["name"].get<std::string>().empty());
    EXPECT_TRUE(r.value()["version"].is_string());

    // PRETTY_NAME is preferred for the version, so the result is the long text and not "12".
    // Quotes around values are removed.
    auto debian = commands::os_release_from(
        "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
        "(bookworm)\"\n");
    EXPECT_EQ(debian.name, "Debian GNU/Linux");
    EXPECT_EQ(debian.version, "Debian GNU/Linux 12 (bookworm)");
    // Without PRETTY_NAME the version falls back to VERSION_ID, and values without quotes are
    // accepted.
    auto short_only = commands::os_release_from("NAME=Arch\nVERSION_ID=rolling\n");
    EXPECT_EQ(short_only.version, "rolling");
    // No file content at all still gives a usable name, with an empty version.
    auto nothing = commands::os_release_from(std::nullopt);
    EXPECT_EQ(nothing.name, "linux");
    EXPECT_EQ(nothing.version, "");
}

}  // namespace
}  // namespace orvel::test
