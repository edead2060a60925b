// The RemoteDesktop session and the emulated-input operations against a
// stand-in portal on a private session bus, with EIS on socket pairs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "injection/libei.hpp"
#include "injection/linux_compositor.hpp"
#include "injection/remote_desktop.hpp"
#include "peers/fake_remote_desktop.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_bus.hpp"
#include "peers/session_value.hpp"
#include "runtime/race.hpp"

namespace orvel::injection::libei {
namespace {

using namespace std::chrono_literals;

class Portal : public ::testing::Test {
protected:
    // May be called again in one test to get a portal with other options; the old portal goes
    // before the bus it is on. Waiting for the bus name keeps the first call from finding no
    // service. A failed ASSERT leaves only this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void start(test::FakeRemoteDesktopOptions options = {}) {
        portal.reset();
        bus.reset();
        bus = std::make_unique<test::SessionBus>(env);
        portal = std::make_unique<test::FakeRemoteDesktop>(bus->address(), std::move(options));
        ASSERT_TRUE(bus->wait_for_name(test::FakeRemoteDesktop::kBusName));
    }
    // Runs before the fixture's members are destroyed, so a link the test did not reset outlives
    // the portal and the bus.
    void TearDown() override {
        portal.reset();
        bus.reset();
    }
    // Lies under the data directory of the isolated environment, so a token of the user running
    // the tests is not touched.
    std::filesystem::path token_file() const {
        return env.data_home() / "orvel" / "linux-remote-desktop.restore-token";
    }
    void write_token(const std::string& content) {
        // No token may have been stored yet, in which case the directory is missing too.
        std::filesystem::create_directories(token_file().parent_path());
        test::write_file(token_file(), content);
    }
    // Every session that was opened has been closed again.
    void expect_all_closed() {
        // Sessions are closed asynchronously, so wait for the counts to match first. The
        // comparison after it also checks that they were closed in the order they were opened.
        EXPECT_TRUE(test::wait_until(
            [&] { return portal->closed_sessions().size() == portal->sessions().size(); }, 5s));
        EXPECT_EQ(portal->closed_sessions(), portal->sessions());
    }
    // A program's run: one link, its layout answering as told.
    std::shared_ptr<PortalLink> new_run(bool layout_has_all = true) {
        // A new link knows nothing of an earlier session or refusal, as after a program restart;
        // only the token file carries over. The callback stands for the question whether the
        // keyboard layout can type the given keysyms, and false makes typing by keysyms refuse the
        // text.
        return std::make_shared<PortalLink>(
            [layout_has_all](const std::vector<std::uint32_t>&) -> std::optional<bool> {
                return layout_has_all;
            });
    }
    InsertRoads roads(const platform::DesktopSession& session) {
        // Takes the link as it is at the moment of the call, so after link = new_run() the roads
        // have to be built anew.
        return {session, link, focus::make_absent_focus_answer()};
    }

    // Declared before the bus that is started from it, so it is destroyed after it.
    test::IsolatedEnv env{"orvel-libei"};
    // The sessions the roads are asked in; no paste here reaches a clipboard.
    const platform::DesktopSession gnome = test::session_value("gnome", true);
    const platform::DesktopSession kde = test::session_value("kde", true);
    // With false here the insert plan becomes X11Xtest, which skips the compositor path and with
    // it the portal.
    const platform::DesktopSession x11 = test::session_value("gnome", false);
    test::LogCapture logs;
    std::unique_ptr<test::SessionBus> bus;
    std::unique_ptr<test::FakeRemoteDesktop> portal;
    std::shared_ptr<PortalLink> link = new_run();
};

using Keysyms = std::vector<std::pair<std::int32_t, std::uint32_t>>;

// Each keysym pressed and released, in order.
Keysyms taps(std::initializer_list<std::int32_t> keysyms) {
    Keysyms out;
    for (auto k : keysyms) {
        out.emplace_back(k, 1);
        out.emplace_back(k, 0);
    }
    return out;
}

TEST_F(Portal, OneSessionServesTheWholeRunAndItsTokenTheNext) {
    // The portal hands out this token when the session starts. It must be on disk after the first
    // run and be sent by the second.
    ASSERT_NO_FATAL_FAILURE(start({.issue_token = "tok-1"}));
    auto r = runtime::block_on(try_libei_insert_inner(link, "hello world", false, gnome));
    ASSERT_TRUE(r) << r.error().text;
    const auto selects = portal->calls("SelectDevices");
    ASSERT_EQ(selects.size(), 1u);
    // In the portal's interface, types 1 asks for a keyboard alone and persist_mode 2 for a
    // permission that lasts until it is revoked. The token for the next run depends on that second
    // request.
    EXPECT_EQ(selects[0].options.at("types"), "1");
    EXPECT_EQ(selects[0].options.at("persist_mode"), "2");
    EXPECT_FALSE(selects[0].options.contains("restore_token"));
    EXPECT_EQ(portal->calls("Start")[0].options.at("parent_window"), "");

    // The next insert and a key press reuse the session and its one EIS
    // connection: no second consent, no second ConnectToEIS.
    ASSERT_TRUE(runtime::block_on(try_libei_insert_inner(link, "again", false, gnome)));
    ASSERT_TRUE(runtime::block_on(try_libei_keysym_or_evdev(link, "Return", kXkReturn, kKeyEnter)));
    EXPECT_EQ(portal->sessions().size(), 1u);
    EXPECT_EQ(portal->calls("Start").size(), 1u);
    ASSERT_EQ(portal->eis_servers().size(), 1u);
    EXPECT_EQ(portal->eis_servers()[0]->texts(),
              (std::vector<std::string>{"hello world", "again"}));
    // The texts went over EIS while Return went out as a portal keysym, both on the one session.
    EXPECT_EQ(portal->keysyms(), taps({kXkReturn}));
    EXPECT_TRUE(portal->closed_sessions().empty());
    EXPECT_TRUE(link->consent_held());
    EXPECT_EQ(link->text_road(), PortalTextRoad::Eis);

    // Written privately; the next run sends it with its first session.
    EXPECT_EQ(test::read_file(token_file()), "tok-1");
    struct stat st {};
    ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Replacing the link drops the first run's session, while the portal keeps its records. Entry
    // 1 of the SelectDevices calls is therefore the first call of the new run.
    link = new_run();
    ASSERT_TRUE(runtime::block_on(try_libei_insert_inner(link, "next run", false, gnome)));
    EXPECT_EQ(portal->calls("SelectDevices")[1].options.at("restore_token"), "tok-1");
    // Letting go of the link is what closes its session; without this the second session would
    // still be open at the check below.
    link.reset();
    expect_all_closed();
}

TEST_F(Portal, StoredTokenIsTrimmedAndBlankFilesCountAsNone) {
    ASSERT_NO_FATAL_FAILURE(start());
    write_token("  tok-2\n");
    EXPECT_EQ(load_restore_token(), "tok-2");
    // Asking for the permission opens a session without inserting anything, which is enough to see
    // which options are sent.
    ASSERT_TRUE(runtime::block_on(request_remote_desktop_permission(link)));
    EXPECT_EQ(portal->calls("SelectDevices")[0].options.at("restore_token"), "tok-2");
    // A file of nothing but whitespace is empty once trimmed. It must count as no token, so that
    // the option is left out and not sent empty.
    write_token(" \n\t");
    EXPECT_FALSE(load_restore_token());
    // The held session would be reused and SelectDevices not called again, so the second half
    // needs a new link.
    link = new_run();
    ASSERT_TRUE(runtime::block_on(request_remote_desktop_permission(link)));
    EXPECT_FALSE(portal->calls("SelectDevices")[1].options.contains("restore_token"));
}

TEST_F(Portal, RejectedTokenIsRetriedOnceWithout) {
    ASSERT_NO_FATAL_FAILURE(start({.reject_token = "stale"}));
    write_token("stale");
    ASSERT_TRUE(runtime::block_on(request_remote_desktop_permission(link)));
    const auto selects = portal->calls("SelectDevices");
    // The first call carried the stale token and was turned down, the second left it out. A count
    // of exactly two, with one log line, shows that the retry does not repeat.
    ASSERT_EQ(selects.size(), 2u);
    EXPECT_FALSE(selects[1].options.contains("restore_token"));
    EXPECT_EQ(logs.count(log::Level::Info, "Linux libei: restore token rejected; asking again"),
              1u);
}

TEST_F(Portal, ARefusalIsNotAskedAgainByDictationsOnlyByThePermissionsPage) {
    // Response 1 to Start is the portal's answer for a request the user cancelled. The token
    // offered alongside must not replace the stored one.
    ASSERT_NO_FATAL_FAILURE(start({.start_response = 1, .issue_token = "never"}));
    write_token("old");
    auto r = runtime::block_on(try_libei_insert_inner(link, "text", true, gnome));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("RemoteDesktop start response: ")) << r.error().text;
    // Nothing was typed before the refusal, so the caller may try another way without doubling the
    // text.
    EXPECT_FALSE(r.error().maybe_inserted);
    EXPECT_EQ(test::read_file(token_file()), "old");
    EXPECT_TRUE(link->refused());
    expect_all_closed();

    // The next dictation does not bring the dialog back.
    r = runtime::block_on(try_libei_insert_inner(link, "text", true, gnome));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kRefusedEarlier);
    // Still one Start call: the second error came from the refusal the link remembers, not from
    // asking the portal again.
    EXPECT_EQ(portal->calls("Start").size(), 1u);

    // The permissions page asks again.
    auto asked = runtime::block_on(request_remote_desktop_permission(link));
    ASSERT_FALSE(asked);
    EXPECT_TRUE(asked.error().starts_with("RemoteDesktop start response: ")) << asked.error();
    // An explicit request goes past the remembered refusal, so Start is called a second time
    // although the answer is the same.
    EXPECT_EQ(portal->calls("Start").size(), 2u);
}

TEST_F(Portal, RefusedDeviceSelectionIsAFailure) {
    ASSERT_NO_FATAL_FAILURE(start({.select_response = 2}));
    auto r = runtime::block_on(try_libei_insert_inner(link, "text", true, gnome));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("RemoteDesktop select_devices: ")) << r.error().text;
    // The failure comes one step before Start, so no dialog was due yet. It is not remembered as a
    // refusal either; that is kept for an answer to Start itself. The session already exists at
    // this point and still has to be closed.
    EXPECT_TRUE(portal->calls("Start").empty());
    EXPECT_FALSE(link->refused());
    expect_all_closed();
}

TEST_F(Portal, WithoutConnectToEisTheTextIsTypedAsKeysyms) {
    ASSERT_NO_FATAL_FAILURE(start({.connect_to_eis = false}));
    auto r = runtime::block_on(try_libei_insert_inner(link, "Hi, 9!\nok", false, kde));
    ASSERT_TRUE(r) << r.error().text;
    // Nine characters give nine taps, or 18 events, and the line break goes out as the Return key.
    // The log line below counts keys, not events.
    EXPECT_EQ(portal->keysyms(), taps({'H', 'i', ',', ' ', '9', '!', kXkReturn, 'o', 'k'}));
    EXPECT_EQ(link->text_road(), PortalTextRoad::Keysyms);
    // ConnectToEIS was asked once; the session stays on keysyms.
    ASSERT_TRUE(runtime::block_on(try_libei_insert_inner(link, "x", false, kde)));
    // The first answer settled the road for this link, so the second insert neither asks for EIS
    // again nor opens another session.
    EXPECT_EQ(portal->calls("ConnectToEIS").size(), 1u);
    EXPECT_EQ(portal->sessions().size(), 1u);
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: portal keysyms (9 keys)"));
}

TEST_F(Portal, AKeysymTheLayoutCannotTypeIsNeverPressed) {
    // KWin and mutter drop a keysym no key of the layout gives, without a
    // word: the text must not come out with holes.
    ASSERT_NO_FATAL_FAILURE(start({.connect_to_eis = false}));
    // This run's layout answers that it lacks some of the keysyms.
    link = new_run(false);
    auto r = runtime::block_on(try_libei_insert_inner(link, "Gr\u00fc\u00dfe", false, gnome));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().maybe_inserted);
    EXPECT_TRUE(r.error().text.find("cannot type every character") != std::string::npos)
        << r.error().text;
    // The layout is asked about the text before the first press, so even the "G" at the start was
    // not typed. That is why the error can rule out a partial insert.
    EXPECT_TRUE(portal->keysyms().empty());
}

TEST_F(Portal, KeysymsOfCharacters) {
    // Latin-1 characters are their own keysyms. Some others have an older keysym that is
    // preferred, such as 0x6d6 for the Cyrillic letter, and the rest are 0x01000000 plus the code
    // point: 0x1F600 becomes 0x0101F600.
    EXPECT_EQ(keysym_for_char(U'a'), 0x61u);
    EXPECT_EQ(keysym_for_char(U'\u00fc'), 0xfcu);
    EXPECT_EQ(keysym_for_char(U'\u20ac'), 0x20acu);  // EuroSign
    EXPECT_EQ(keysym_for_char(U'\u0436'), 0x6d6u);   // Cyrillic zhe
    EXPECT_EQ(keysym_for_char(U'\U0001F600'), 0x0101F600u);
    // Line break and tab become the keys that type them. A carriage return and DEL have no keysym
    // here, and the result is empty for them.
    EXPECT_EQ(keysym_for_char(U'\n'), static_cast<std::uint32_t>(kXkReturn));
    EXPECT_EQ(keysym_for_char(U'\t'), 0xff09u);
    EXPECT_FALSE(keysym_for_char(U'\r'));
    EXPECT_FALSE(keysym_for_char(U'\x7f'));
}

TEST_F(Portal, ASessionThePortalEndedIsNoticedAndOpenedAgain) {
    ASSERT_NO_FATAL_FAILURE(start({.connect_to_eis = false}));
    ASSERT_TRUE(runtime::block_on(try_libei_insert_inner(link, "a", false, kde)));
    ASSERT_EQ(portal->sessions().size(), 1u);
    portal->end_session(portal->sessions()[0]);
    // The news that the session ended reaches the link asynchronously. An insert made before that
    // could still go to the dead session, so the test waits until the link no longer holds it.
    EXPECT_TRUE(test::wait_until([&] { return !link->held(); }, 10s));
    ASSERT_TRUE(runtime::block_on(try_libei_insert_inner(link, "b", false, kde)));
    EXPECT_EQ(portal->sessions().size(), 2u);
    // The portal's record spans both sessions: "a" went to the first and "b" to the second, each
    // once.
    EXPECT_EQ(portal->keysyms(), taps({'a', 'b'}));
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "Linux libei: the remote-desktop session ended; a new one opens next"));
}

TEST_F(Portal, NoSessionBusMeansNoPortal) {
    // No portal is started here; the address points to a socket that does not exist. Permission,
    // insert and undo must each report the failed connection with the same opening words.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto r = runtime::block_on(request_remote_desktop_permission(link));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("RemoteDesktop portal unavailable: ")) << r.error();
    auto u = runtime::block_on(try_libei_insert_inner(link, "x", true, gnome));
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().text.starts_with("RemoteDesktop portal unavailable: "));
    auto k = runtime::block_on(try_libei_undo(link));
    ASSERT_FALSE(k);
    EXPECT_TRUE(k.error().text.starts_with("RemoteDesktop portal unavailable: "));
}

TEST_F(Portal, KeyActionsTryThePortalFirst) {
    // The default portal also offers EIS, so this shows a preference for keysyms and not a
    // fallback.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(runtime::block_on(try_libei_keysym_or_evdev(link, "Return", kXkReturn, kKeyEnter)));
    EXPECT_EQ(portal->keysyms(), taps({kXkReturn}));
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: portal keysym Return"));
    // The session's EIS connection was taken at its start; no key went there.
    ASSERT_EQ(portal->eis_servers().size(), 1u);
    for (const auto& r : portal->eis_servers()[0]->requests()) EXPECT_NE(r.what, "key");

    ASSERT_TRUE(runtime::block_on(try_libei_undo(link)));
    const auto keys = portal->keysyms();
    ASSERT_EQ(keys.size(), 6u);
    // Skips the two events of the Return tap. The undo is nested: Control down, z down, z up,
    // Control up.
    EXPECT_EQ(std::vector(keys.begin() + 2, keys.end()),
              (Keysyms{{0xffe3, 1}, {0x7a, 1}, {0x7a, 0}, {0xffe3, 0}}));
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: portal keysym Ctrl+Z"));

    // Zero backspaces count as success and are logged, but no key is pressed: the total stays at
    // six events.
    ASSERT_TRUE(runtime::block_on(try_libei_backspaces(link, 0)));
    EXPECT_TRUE(
        logs.has(log::Level::Info, "Linux compositor insert: portal keysym Backspace \u00d70"));
    EXPECT_EQ(portal->keysyms().size(), 6u);
    EXPECT_EQ(portal->sessions().size(), 1u);
}

TEST_F(Portal, BackspacesAfterAPartialPortalFailureSendOnlyTheRest) {
    // The first BackSpace goes through the portal (press and release), the
    // second press fails: two remain for EIS.
    ASSERT_NO_FATAL_FAILURE(start({.keysym_failures_after = 2, .eis = {.text = false}}));
    // Of three taps the portal completed one. The tap whose press failed counts as not sent, so it
    // is repeated over EIS along with the third; starting over would delete a character too many.
    ASSERT_TRUE(runtime::block_on(try_libei_backspaces(link, 3)));
    ASSERT_EQ(portal->eis_servers().size(), 1u);
    const auto eis = portal->eis_servers()[0];
    // The link keeps the EIS connection open for later inserts. Releasing it lets the server see
    // the close, after which its request list is complete.
    link.reset();
    ASSERT_TRUE(eis->wait_closed(5s));
    int presses = 0;
    for (const auto& r : eis->requests()) {
        // State 1 is a press. Releases are left out so that the count is the number of backspaces,
        // and 14 is the evdev code of that key.
        if (r.what == "key" && r.args[1] == 1) {
            EXPECT_EQ(r.args[0], 14u);
            ++presses;
        }
    }
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: EIS Backspace \u00d72"));
}

TEST_F(Portal, ReturnFallsBackToEisAndReportsBothFailures) {
    // With 0 the very first keysym call already fails, so Return has to go over the session's EIS
    // connection.
    ASSERT_NO_FATAL_FAILURE(start({.keysym_failures_after = 0, .eis = {.text = false}}));
    ASSERT_TRUE(runtime::block_on(try_libei_keysym_or_evdev(link, "Return", kXkReturn, kKeyEnter)));
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: EIS Return"));
    // The old link still holds a session on the bus that start() is about to replace, so the
    // second half begins with a new one.
    link = new_run();
    portal.reset();
    ASSERT_NO_FATAL_FAILURE(start({.keysym_failures_after = 0, .eis = {.keyboard = false}}));
    auto r = runtime::block_on(try_libei_keysym_or_evdev(link, "Return", kXkReturn, kKeyEnter));
    ASSERT_FALSE(r);
    // Now neither road works: keysyms fail and the EIS device has no keyboard. The error names the
    // key and the reason given by the road tried last.
    EXPECT_EQ(r.error().text, "EIS Return failed: EIS keyboard interface missing");
}

TEST_F(Portal, CancelledWhileThePermissionDialogIsOpenClosesTheSession) {
    // The portal leaves Start unanswered, as while a dialog waits for the user, so only the
    // cancellation can end the insert.
    ASSERT_NO_FATAL_FAILURE(start({.hold_start = true}));
    runtime::CancellationToken cancel;
    // A coroutine lambda reaches its captures through the lambda object, so raced is a named local
    // that lives until block_on returns. The token is a parameter and is kept in the coroutine
    // itself.
    auto raced = [this](runtime::CancellationToken token) -> runtime::Task<bool> {
        auto insert =
            try_libei_insert_inner(link, "text", true, test::session_value("gnome", true));
        auto r = co_await runtime::race_cancel(token, std::move(insert));
        // The race gives no value when the token wins, so false means that the insert was cut off
        // before it had a result.
        co_return r.has_value();
    };
    // Cancels from another thread because block_on occupies this one. It first waits for the Start
    // call, so that the cancellation falls while the dialog is open and not before the session
    // exists.
    std::thread canceller([&] {
        test::wait_until([&] { return !portal->calls("Start").empty(); }, 10s);
        cancel.cancel();
    });
    const bool finished = runtime::block_on(raced(cancel));
    canceller.join();
    EXPECT_FALSE(finished);
    expect_all_closed();
    EXPECT_EQ(portal->sessions().size(), 1u);
    // Being cancelled is no answer from the user: the link records neither a consent nor a
    // refusal, so a later insert is free to ask.
    EXPECT_FALSE(link->consent_held());
    EXPECT_FALSE(link->refused());
}

TEST_F(Portal, CompositorInsertChoosesByPlan) {
    ASSERT_NO_FATAL_FAILURE(start({.issue_token = "t"}));
    // Empty text ends before the portal is contacted, so no consent dialog can appear for nothing.
    // Two spaces, below, do count as text and are inserted.
    auto empty = runtime::block_on(try_linux_compositor_insert("", true, roads(gnome)));
    EXPECT_FALSE(empty.inserted);
    EXPECT_TRUE(portal->calls().empty());
    auto out = runtime::block_on(try_linux_compositor_insert("  ", false, roads(gnome)));
    EXPECT_TRUE(out.inserted);
    EXPECT_EQ(out.label, "wayland-libei");

    link = new_run();
    portal.reset();
    // The portal grants the session but its EIS server never speaks, so the insert runs into the
    // handshake limit. The outcome passes on maybe_inserted, telling the caller that the text may
    // have arrived after all.
    ASSERT_NO_FATAL_FAILURE(start({.eis = {.silent = true}}));
    out = runtime::block_on(try_linux_compositor_insert("late", true, roads(gnome)));
    EXPECT_FALSE(out.inserted);
    EXPECT_TRUE(out.maybe_inserted);
    EXPECT_TRUE(logs.has(log::Level::Warn, "Linux libei insert failed: EIS handshake timed out"));
    // The connection cut off at the limit is not used again: the next insert
    // opens a new session.
    EXPECT_FALSE(link->held());

    // The same call in a session that is not for the compositor path returns without inserting and
    // logs the plan that made it skip.
    out = runtime::block_on(try_linux_compositor_insert("x", true, roads(x11)));
    EXPECT_FALSE(out.inserted);
    EXPECT_TRUE(logs.has(log::Level::Debug, "Linux insert plan X11Xtest: skip compositor path"));
}

TEST_F(Portal, CompositorKeyActionsFollowThePlan) {
    ASSERT_NO_FATAL_FAILURE(start({.eis = {.text = false}}));
    ASSERT_TRUE(runtime::block_on(try_linux_compositor_return(roads(kde))));
    ASSERT_TRUE(runtime::block_on(try_linux_compositor_backspaces(2, roads(kde))));
    // One Return and two backspaces make three taps, hence the six events counted at the end.
    EXPECT_EQ(portal->keysyms(), taps({kXkReturn, kXkBackSpace, kXkBackSpace}));

    // Under the X11 plan the key actions answer false, and the unchanged count shows that no key
    // was sent on the way.
    EXPECT_FALSE(runtime::block_on(try_linux_compositor_undo(roads(x11))));
    EXPECT_FALSE(runtime::block_on(try_linux_compositor_backspaces(1, roads(x11))));
    EXPECT_EQ(portal->keysyms().size(), 6u);
}

}  // namespace
}  // namespace orvel::injection::libei
