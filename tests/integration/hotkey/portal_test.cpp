// The portal road against the real xdg-desktop-portal frontend on a private
// bus, with a stand-in GlobalShortcuts back end behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hotkey/desktop_file.hpp"
#include "hotkey/gnome.hpp"
#include "hotkey/portal_memory.hpp"
#include "hotkey/portal_session.hpp"
#include "peers/fake_shortcut_services.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_bus.hpp"
#include "runtime/runtime.hpp"
#include "unit/hotkey/hotkey_state.hpp"

namespace orvel::hotkey::testing {
namespace {

using Names = std::vector<std::string>;

// The runtime is shared by all tests in the program, so it is shut down once, after the last of
// them, and not in a fixture.
class RuntimeShutdown : public ::testing::Environment {
public:
    void TearDown() override { runtime::shutdown(); }
};
// The variable exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const kRuntimeShutdown =
    ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

constexpr const char* kFrontend = "/usr/libexec/xdg-desktop-portal";

// Runs the portal task on the shared runtime while the test thread watches it through the status,
// the logs and the calls the back end recorded. A test starts the portal itself, so it can also
// leave it out or start it without a back end.
class Portal : public HotkeyState {
protected:
    void SetUp() override {
        HotkeyState::SetUp();
        // The status and the rebind flag outlive a test. A "bound" left by the previous one would
        // satisfy wait_status at once, and a leftover flag could ask for a rebind nobody wanted.
        set_portal_status("not_started", {});
        rebind_notify().take();
        // The frontend picks its back ends by the desktop name, so this keeps the choice
        // independent of the machine's real desktop.
        env.set("XDG_CURRENT_DESKTOP", "mock");
        env.set("PATH", "/usr/bin:/bin");
        env.unset("APPIMAGE");
    }
    void TearDown() override {
        // The task stops first, while the portal can still answer it; then the frontend, the back
        // end behind it and last the bus they all use.
        stop_task();
        frontend.stop();
        backend.reset();
        bus.reset();
        HotkeyState::TearDown();
    }

    // The frontend finds the stand-in back end through its .portal file.
    void start_portal() {
        const auto portals = env.make_dir("portals");
        test::FakeGlobalShortcutsBackend::write_portal_file(portals);
        // Set before the frontend is started, because a running process does not see later changes
        // to the environment.
        env.set("XDG_DESKTOP_PORTAL_DIR", portals.string());
        bus = std::make_unique<test::SessionBus>(env);
        backend = std::make_unique<test::FakeGlobalShortcutsBackend>(bus->address());
        test::SpawnOptions options;
        options.log = env.logs_dir() / "portal.log";
        frontend = test::PeerProcess({kFrontend, "--verbose"}, options);
        // Owning the name is the sign that the frontend takes calls; starting the task earlier
        // would race with its startup.
        ASSERT_TRUE(bus->wait_for_name("org.freedesktop.portal.Desktop", 20s))
            << test::log_tail(options.log);
    }

    void install(std::vector<std::pair<std::string, std::string>> entries) {
        std::vector<HotkeyRegistration> list;
        for (const auto& [id, text] : entries)
            list.push_back(registration(id, text, rec, id == "hold" || id == "toggle"));
        apply_registrations(std::move(list));
    }

    void start_task() {
        // A fresh flag for each start, so a task from an earlier start cannot mark this one as
        // finished.
        done = std::make_shared<std::atomic<bool>>(false);
        // The flag is a parameter and not a capture: parameters are copied into the coroutine's
        // frame, while captures live in the lambda object, which is gone once start_task returns
        // and the task is still running.
        auto task = [](std::shared_ptr<std::atomic<bool>> finished) -> runtime::Task<void> {
            auto shortcuts = run_global_shortcuts(platform::DesktopSession{});
            co_await std::move(shortcuts);
            finished->store(true);
        };
        runtime::spawn(task(done), "portal test");
    }
    // Does nothing without a started task, so a test may stop early and TearDown can call it
    // again. It returns after the task has ended or 30 seconds have passed, so a following start
    // does not normally overlap the old run.
    void stop_task() {
        if (!done) return;
        stop_global_shortcuts();
        EXPECT_TRUE(test::wait_until([&] { return done->load(); }, 30s));
        done.reset();
    }
    // Looks at the present status only, so it returns at once if the value is already there. Tests
    // that start the task a second time therefore set "not_started" first.
    bool wait_status(const std::string& status, std::chrono::milliseconds limit = 20s) {
        return test::wait_until([&] { return portal_status_snapshot().status == status; }, limit,
                                5ms);
    }
    // For runs that end by themselves. It leaves the flag in place, so stop_task still goes
    // through its usual steps afterwards.
    bool wait_finished(std::chrono::milliseconds limit = 20s) {
        return test::wait_until([&] { return done && done->load(); }, limit);
    }
    std::string frontend_log() { return test::log_tail(env.logs_dir() / "portal.log"); }

    // Declared first and so destroyed last: the frontend's log and the portal folder lie inside
    // it.
    test::IsolatedEnv env{"orvel-portal"};
    test::LogCapture logs;
    std::unique_ptr<test::SessionBus> bus;
    std::unique_ptr<test::FakeGlobalShortcutsBackend> backend;
    test::PeerProcess frontend;
    std::shared_ptr<std::atomic<bool>> done;
};

TEST_F(Portal, BindsDeliversEdgesAndRebindsThroughReconnecting) {
    start_portal();
    install({{"hold", "ctrl+alt+space"},
             {"toggle", "super+f13"},
             {"mode-cycle", "ctrl+shift"},  // modifiers alone: no trigger, stays with X11
             {"paste", "ctrl+alt+p"}});     // no description: never sent
    start_task();
    ASSERT_TRUE(wait_status("bound")) << frontend_log();

    // The frontend has no host registry: nothing to register, and on it goes.
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "Linux shortcut portal has no application registry; nothing to register"));
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux shortcut portal bound 2 shortcut(s)"));
    ASSERT_EQ(backend->binds().size(), 1u);
    const auto bind = backend->binds()[0];
    ASSERT_EQ(bind.shortcuts.size(), 2u);
    EXPECT_EQ(bind.shortcuts[0].id, "hold");
    EXPECT_EQ(bind.shortcuts[0].value("description"), "Hold to dictate");
    // The portal's trigger syntax: modifiers in capitals joined by plus signs, super written as
    // LOGO, the key name last. So ctrl+alt+space becomes CTRL+ALT+space.
    EXPECT_EQ(bind.shortcuts[0].value("preferred_trigger"), "CTRL+ALT+space");
    EXPECT_EQ(bind.shortcuts[1].id, "toggle");
    EXPECT_EQ(bind.shortcuts[1].value("preferred_trigger"), "LOGO+F13");
    const auto status = portal_status_snapshot();
    // The texts are the desktop's own descriptions from its answer, not the triggers that were
    // sent.
    EXPECT_EQ(status.bound,
              (BoundShortcuts{{"hold", "Press CTRL+ALT+space"}, {"toggle", "Press LOGO+F13"}}));
    EXPECT_EQ(portal_owned_ids_snapshot(), (std::set<std::string>{"hold", "toggle"}));

    const std::string first = bind.session;
    backend->emit(first, "hold", true);
    ASSERT_TRUE(rec->wait_for("hold:press")) << frontend_log();
    backend->emit(first, "hold", false);
    ASSERT_TRUE(rec->wait_for("hold:release"));

    // New hotkeys on a desktop other than GNOME: bind again.
    install({{"hold", "ctrl+alt+h"}, {"toggle", "super+f13"}});
    // Keeps each change of status once, so the short "reconnecting" between two "bound" values is
    // not lost. A full run gives bound, reconnecting, bound, and the entry before the last is the
    // one checked.
    std::vector<std::string> statuses;
    push_current_shortcuts(platform::DesktopSession{});
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto now = portal_status_snapshot().status;
            if (statuses.empty() || statuses.back() != now) statuses.push_back(now);
            // The status alone would pass at once, since the first binding is still in force when
            // polling begins; the second bind has to be there as well.
            return now == "bound" && backend->binds().size() == 2;
        },
        20s, 2ms));
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], "reconnecting");
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux shortcut portal ended; binding again"));
    const auto second = backend->binds()[1];
    EXPECT_NE(second.session, first);
    // The new bind carries the hotkeys installed after the first one, so the list is read afresh
    // for each cycle.
    EXPECT_EQ(second.shortcuts[0].value("preferred_trigger"), "CTRL+ALT+h");
    // The old session is closed, not left to linger.
    EXPECT_TRUE(test::wait_until(
        [&] {
            const auto closed = backend->closed_sessions();
            return std::find(closed.begin(), closed.end(), first) != closed.end();
        },
        5s));

    // Drops the hold edges from the first session so that the exact comparison at the end sees
    // only what follows.
    rec->clear();
    backend->emit(first, "toggle", true);  // the closed session: nothing
    backend->emit(second.session, "toggle", true);
    ASSERT_TRUE(rec->wait_for("toggle:press"));
    // Leaves time for a stray edge to arrive; without the pause the comparison could pass before a
    // wrong one was delivered.
    settle();
    EXPECT_EQ(rec->names(), (Names{"toggle:press"}));
}

// What the portal road keeps in the data folder.
PortalMemory kept(const test::IsolatedEnv& env) {
    return load_portal_memory(env.home() / ".orvel" / "portal-shortcuts.json");
}

// Plasma 5.27 keeps the shortcuts CreateSession carries under a component
// named after the session token; its bind only opens System Settings.
TEST_F(Portal, PlasmaKeepsTheShortcutsUnderOneTokenAndIsAskedOnce) {
    start_portal();
    backend->set_keeping(test::FakeGlobalShortcutsBackend::Keeping::PerToken);
    install({{"hold", "ctrl+alt+space"}, {"toggle", "super+f13"}});
    start_task();
    ASSERT_TRUE(wait_status("bound")) << frontend_log();
    ASSERT_EQ(backend->creates().size(), 1u);
    const auto first = backend->creates()[0];
    ASSERT_EQ(first.shortcuts.size(), 2u);
    EXPECT_EQ(first.shortcuts[0].id, "hold");
    EXPECT_EQ(first.shortcuts[0].value("description"), "Hold to dictate");
    EXPECT_EQ(first.shortcuts[0].value("preferred_trigger"), "CTRL+ALT+space");
    EXPECT_EQ(first.shortcuts[1].value("preferred_trigger"), "LOGO+F13");
    EXPECT_EQ(backend->binds().size(), 1u);  // the user is asked once
    EXPECT_EQ(kept(env).session_token, first.token);
    // The remembered list is what the next start is measured against: unchanged specs need no
    // bind, changed ones do, as the rest of the test shows.
    EXPECT_EQ(kept(env).bound, shortcut_specs());
    EXPECT_EQ(portal_owned_ids_snapshot(), (std::set<std::string>{"hold", "toggle"}));

    // The next start: the same token, the desktop still holds both, no bind.
    stop_task();
    // Clears the "bound" of the first run, which the wait below would otherwise take for the
    // second.
    set_portal_status("not_started", {});
    start_task();
    ASSERT_TRUE(wait_status("bound")) << frontend_log();
    ASSERT_EQ(backend->creates().size(), 2u);
    EXPECT_EQ(backend->creates()[1].token, first.token);
    // Still one: the second start took over what the desktop held without asking the user.
    EXPECT_EQ(backend->binds().size(), 1u);
    EXPECT_TRUE(
        logs.has(log::Level::Info, "Linux shortcut portal kept 2 shortcut(s) from the last start"));
    EXPECT_EQ(portal_owned_ids_snapshot(), (std::set<std::string>{"hold", "toggle"}));
    EXPECT_EQ(portal_status_snapshot().bound,
              (BoundShortcuts{{"hold", "Press CTRL+ALT+space"}, {"toggle", "Press LOGO+F13"}}));
    // The last session belongs to the second start; the first one ended with its task.
    const std::string session = backend->sessions().back();
    backend->emit(session, "hold", true);
    ASSERT_TRUE(rec->wait_for("hold:press")) << frontend_log();

    // Changed hotkeys are bound (and so shown to the user) once more.
    install({{"hold", "ctrl+alt+h"}, {"toggle", "super+f13"}});
    push_current_shortcuts(platform::DesktopSession{});
    // Waits for the bind before the status, because "bound" still stands from before the push.
    ASSERT_TRUE(test::wait_until([&] { return backend->binds().size() == 2; }, 20s));
    ASSERT_TRUE(wait_status("bound"));
    // Changed hotkeys alter the bound list but not the token, so the desktop keeps them under the
    // same component.
    EXPECT_EQ(backend->creates().back().token, first.token);
    EXPECT_EQ(kept(env).bound, shortcut_specs());
}

// A new token gets the shortcuts without keys while an older component holds
// them: only what the desktop gave a key to is the portal's; the key
// listener keeps the rest, until the desktop announces a key.
TEST_F(Portal, OnlyShortcutsTheDesktopGaveAKeyAreThePortals) {
    start_portal();
    backend->set_keeping(test::FakeGlobalShortcutsBackend::Keeping::PerToken);
    install({{"hold", "ctrl+alt+space"}});
    start_task();
    ASSERT_TRUE(wait_status("bound")) << frontend_log();
    stop_task();
    std::filesystem::remove(env.home() / ".orvel" / "portal-shortcuts.json");

    install({{"hold", "ctrl+alt+space"}, {"toggle", "super+f13"}});
    set_portal_status("not_started", {});
    start_task();
    ASSERT_TRUE(wait_status("bound")) << frontend_log();
    EXPECT_NE(backend->creates()[1].token, backend->creates()[0].token);
    // Hold was sent and accepted too, but without a key it would be dead if the key listener gave
    // it up.
    EXPECT_EQ(portal_owned_ids_snapshot(), (std::set<std::string>{"toggle"}));
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "Linux shortcut portal: the desktop gave no key to hold; the X11 key "
                         "listener keeps it"));
    {
        // The list is shared with other threads, so it is read under its mutex. The inner scope
        // releases the lock before the test waits for the task again.
        auto& list = hotkey_registrations();
        std::lock_guard lock(list.mutex);
        for (const auto& reg : list.entries)
            EXPECT_EQ(externally_owned(reg), reg.id == "toggle") << reg.id;
    }

    // The user gives it a key in System Settings.
    const std::string session = backend->sessions().back();
    // The signal carries the full list. Hold now has a text and joins the owned set; toggle is
    // repeated unchanged and stays in it.
    backend->emit_changed(session, {{"hold", "Press Ctrl+Alt+H"}, {"toggle", "Press LOGO+F13"}});
    ASSERT_TRUE(test::wait_until(
        [&] {
            return portal_owned_ids_snapshot() == std::set<std::string>{"hold", "toggle"};
        },
        20s));
    // The desktop's wording replaces the earlier one, even where it differs from the trigger the
    // program asked for, here Ctrl+Alt+H against ctrl+alt+space.
    EXPECT_EQ(portal_status_snapshot().bound,
              (BoundShortcuts{{"hold", "Press Ctrl+Alt+H"}, {"toggle", "Press LOGO+F13"}}));
}

// What a bind's answer means, whatever the code: a list in it is what the
// desktop bound (GNOME's back end answers success with an unset code, often
// 2); without one, 1 is the user's no and anything else a failure.
TEST_F(Portal, TheBindsAnswerDecidesWhatIsBound) {
    using Answer = test::FakeGlobalShortcutsBackend::Answer;
    // An empty answer and no answer are different cases: Answer{} is a list with nothing in it and
    // still counts as bound, nullopt means the reply had no list. The log line also labels the
    // case in a failure.
    struct Case {
        std::uint32_t code;
        std::optional<Answer> answer;
        std::string status;
        std::set<std::string> owned;
        std::string line;
    };
    // Code 2 appears twice to show that the list decides: with one the result is "bound", without
    // one "fallback_xrecord". In the third case hold is listed with an empty text, so only toggle
    // is owned.
    const std::vector<Case> cases = {
        {2,
         Answer{{"hold", "Press <Control><Alt>space"}, {"toggle", "Press <Super>F13"}},
         "bound",
         {"hold", "toggle"},
         "Linux shortcut portal answered the bind with response 2 and the bound shortcuts; "
         "taken as bound"},
        {0, Answer{}, "bound", {}, "the desktop gave no key to hold, toggle"},
        {0,
         Answer{{"toggle", "Press LOGO+F13"}, {"hold", ""}},
         "bound",
         {"toggle"},
         "the desktop gave no key to hold;"},
        {2,
         std::nullopt,
         "fallback_xrecord",
         {},
         "Linux shortcut portal bind failed: the request ended with response 2"},
        {1, std::nullopt, "cancelled_by_user", {}, "Linux shortcut portal stopped (Cancelled)"},
    };
    start_portal();
    install({{"hold", "ctrl+alt+space"}, {"toggle", "super+f13"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // All cases share one frontend and one log, so a line from the case before must not
        // satisfy this one.
        logs.clear();
        set_portal_status("not_started", {});
        // Each case starts as a first start, with no remembered token or list that could influence
        // the bind.
        std::filesystem::remove(env.home() / ".orvel" / "portal-shortcuts.json");
        backend->set_bind_answer(c.code, c.answer);
        start_task();
        // Waits for any settled status and not for the expected one, so a wrong outcome fails in
        // the comparison below with its actual value instead of as a timeout.
        ASSERT_TRUE(test::wait_until(
            [&] {
                const auto now = portal_status_snapshot().status;
                return now != "not_started" && now != "reconnecting";
            },
            20s))
            << frontend_log();
        EXPECT_EQ(portal_status_snapshot().status, c.status);
        EXPECT_EQ(portal_owned_ids_snapshot(), c.owned);
        EXPECT_TRUE(logs.has(log::Level::Info, c.line));
        stop_task();
    }
}

// The desktop's question waits for the user as long as they take; a change
// of hotkeys meanwhile binds again after the answer, and quitting withdraws
// the question.
TEST_F(Portal, TheUserAnswersTheBindInTheirOwnTime) {
    start_portal();
    // Set before the task starts, so that the very first bind is already left unanswered.
    backend->hold_binds();
    install({{"hold", "ctrl+alt+space"}});
    start_task();
    ASSERT_TRUE(test::wait_until([&] { return backend->binds().size() == 1; }, 20s))
        << frontend_log();
    install({{"hold", "ctrl+alt+h"}});
    push_current_shortcuts(platform::DesktopSession{});
    // The push neither cancels the open question nor opens a second one; the status stays as it
    // was until the answer comes.
    EXPECT_EQ(portal_status_snapshot().status, "not_started");
    backend->release_binds();
    // The answer to the first question completes a bind that is already out of date, and the noted
    // change then leads to the second, with the new key.
    ASSERT_TRUE(test::wait_until([&] { return backend->binds().size() == 2; }, 20s))
        << frontend_log();
    ASSERT_TRUE(wait_status("bound"));
    EXPECT_EQ(backend->binds()[1].shortcuts.at(0).value("preferred_trigger"), "CTRL+ALT+h");

    stop_task();
    backend->hold_binds();
    // Makes the next start ask again, so that there is an open question to withdraw.
    std::filesystem::remove(env.home() / ".orvel" / "portal-shortcuts.json");
    set_portal_status("not_started", {});
    start_task();
    ASSERT_TRUE(test::wait_until([&] { return backend->binds().size() == 3; }, 20s));
    // The bind is still held back, so the task can only end here if stopping does not wait for the
    // user's answer.
    stop_task();  // ends promptly, the question withdrawn
    // Exactly one: the two earlier requests were answered, and only the third was closed while
    // open.
    EXPECT_TRUE(test::wait_until([&] { return backend->closed_requests().size() == 1; }, 20s))
        << frontend_log();
    EXPECT_TRUE(portal_owned_ids_snapshot().empty());
}

// Another bus client sending a GlobalShortcuts signal is not the portal.
TEST_F(Portal, SignalsFromOtherPeersAreIgnored) {
    start_portal();
    install({{"hold", "ctrl+alt+space"}});
    start_task();
    ASSERT_TRUE(wait_status("bound")) << frontend_log();
    const std::string session = backend->binds().at(0).session;
    // A separate connection, so the bus gives it a unique name other than the frontend's.
    test::BusService spoofer(bus->address());
    spoofer.start();
    spoofer.post([session](sd_bus* b) {
        // Path, interface, session and shortcut id match a genuine signal; only the sender
        // differs. The arguments are read by the type string, so the timestamp must be exactly 64
        // bits wide, and the final 0 is the number of entries in the empty dictionary.
        sd_bus_emit_signal(b, "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.GlobalShortcuts", "Activated", "osta{sv}",
                           session.c_str(), "hold", std::uint64_t{1}, 0);
    });
    settle();
    settle();
    EXPECT_TRUE(rec->names().empty());
    // The same edge sent through the real portal does arrive, so the silence before it was not a
    // missing subscription.
    backend->emit(session, "hold", true);
    EXPECT_TRUE(rec->wait_for("hold:press"));
}

TEST_F(Portal, TheUserRefusingTheBindStopsTheRoad) {
    start_portal();
    backend->set_bind_response(1);
    install({{"hold", "ctrl+alt+space"}});
    start_task();
    // Waits for the task itself to end: after a refusal it does not try again, and nobody has to
    // stop it.
    ASSERT_TRUE(wait_finished()) << frontend_log();
    EXPECT_EQ(portal_status_snapshot().status, "cancelled_by_user");
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux shortcut portal stopped (Cancelled)"));
    // A refusal is the user's choice and must not be logged as a failed bind.
    EXPECT_FALSE(logs.has(log::Level::Info, "bind failed"));
    EXPECT_TRUE(portal_owned_ids_snapshot().empty());
    // The session it opened for the refused bind is closed.
    EXPECT_TRUE(test::wait_until([&] { return backend->closed_sessions().size() == 1; }, 5s));
}

TEST_F(Portal, NothingToBindFallsBackToTheKeyListener) {
    start_portal();
    // Neither entry can be sent: ctrl+meta has no key besides modifiers, and paste has no
    // description. The list for the portal is therefore empty.
    install({{"hold", "ctrl+meta"}, {"paste", "ctrl+alt+p"}});
    start_task();
    ASSERT_TRUE(wait_finished()) << frontend_log();
    EXPECT_EQ(portal_status_snapshot().status, "fallback_xrecord");
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux shortcut portal stopped (Absent)"));
    // The portal is running and would have recorded a bind, so the road ended before asking the
    // user anything.
    EXPECT_TRUE(backend->binds().empty());
}

// The frontend runs but no back end offers GlobalShortcuts.
TEST_F(Portal, APortalWithoutGlobalShortcutsFallsBackQuietly) {
    // Does without start_portal, which would bring up the back end this case must not have.
    bus = std::make_unique<test::SessionBus>(env);
    test::SpawnOptions options;
    options.log = env.logs_dir() / "portal.log";
    env.set("XDG_DESKTOP_PORTAL_DIR", env.make_dir("no-portals").string());
    frontend = test::PeerProcess({kFrontend}, options);
    ASSERT_TRUE(bus->wait_for_name("org.freedesktop.portal.Desktop", 20s)) << frontend_log();
    install({{"hold", "ctrl+alt+space"}});
    start_task();
    ASSERT_TRUE(wait_finished()) << frontend_log();
    EXPECT_EQ(portal_status_snapshot().status, "fallback_xrecord");
    EXPECT_TRUE(portal_status_snapshot().bound.empty());
    // A desktop without the interface is an ordinary case, so only the closing "Absent" line is
    // logged. A bus that cannot be reached does get the "unavailable" line, as the next test
    // shows.
    EXPECT_FALSE(logs.has(log::Level::Info, "Linux shortcut portal is unavailable"));
    EXPECT_FALSE(logs.has(log::Level::Info, "register failed"));
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux shortcut portal stopped (Absent)"));
}

TEST_F(Portal, NoSessionBusAtAllFallsBack) {
    // Names a socket that does not exist, so connecting fails at once. No bus, back end or
    // frontend is made, and TearDown has to cope with the empty members.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    install({{"hold", "ctrl+alt+space"}});
    start_task();
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(portal_status_snapshot().status, "fallback_xrecord");
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux shortcut portal is unavailable: "));
}

// Needs no bus or task: it checks the starting status and the plain functions for errors, names
// and ids.
TEST(PortalStatus, BeforeTheFirstCycleEnds) {
    set_portal_status("not_started", {});
    const auto status = portal_status_snapshot();
    EXPECT_EQ(status.status, "not_started");
    EXPECT_TRUE(status.bound.empty());
    EXPECT_EQ(portal_start_from_error({PortalError::Kind::Cancelled, "x", {}}),
              PortalStart::Cancelled);
    EXPECT_EQ(portal_start_from_error({PortalError::Kind::NotFound, "x", {}}), PortalStart::Absent);
    EXPECT_EQ(portal_start_name(PortalStart::Absent), "Absent");
    // An id needs at least two parts separated by dots; a part may not be empty or begin with a
    // digit. Underscores and hyphens are allowed.
    EXPECT_TRUE(valid_portal_app_id("com.orvel.voice"));
    EXPECT_TRUE(valid_portal_app_id("org.a_b.c-d"));
    EXPECT_FALSE(valid_portal_app_id("orvel-voice"));
    EXPECT_FALSE(valid_portal_app_id("com.1orvel.voice"));
    EXPECT_FALSE(valid_portal_app_id("com..voice"));
    // Well formed but 258 characters long, over the 255 that D-Bus allows for a name.
    EXPECT_FALSE(valid_portal_app_id(std::string(256, 'a') + ".b"));
}

}  // namespace
}  // namespace orvel::hotkey::testing
