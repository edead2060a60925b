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
    void start(test::FakeRemoteDesktopOptions options = {}) {
        portal.reset();
        bus.reset();
        bus = std::make_unique<test::SessionBus>(env);
        portal = std::make_unique<test::FakeRemoteDesktop>(bus->address(), std::move(options));
        ASSERT_TRUE(bus->wait_for_name(test::FakeRemoteDesktop::kBusName));
    }
    void TearDown() override {
        portal.reset();
        bus.reset();
    }
    std::filesystem::path token_file() const {
        return env.data_home() / "orvel" / "linux-remote-desktop.restore-token";
    }
    void write_token(const std::string& content) {
        std::filesystem::create_directories(token_file().parent_path());
        test::write_file(token_file(), content);
    }
    // Every session that was opened has been closed again.
    void expect_all_closed() {
        EXPECT_TRUE(test::wait_until(
            [&] { return portal->closed_sessions().size() == portal->sessions().size(); }, 5s));
        EXPECT_EQ(portal->closed_sessions(), portal->sessions());
    }

    test::IsolatedEnv env{"orvel-libei"};
    // The sessions the roads are asked in; no paste here reaches a clipboard.
    const platform::DesktopSession gnome = test::session_value("gnome", true);
    const platform::DesktopSession kde = test::session_value("kde", true);
    const platform::DesktopSession x11 = test::session_value("gnome", false);
    test::LogCapture logs;
    std::unique_ptr<test::SessionBus> bus;
    std::unique_ptr<test::FakeRemoteDesktop> portal;
};

TEST_F(Portal, InsertOpensASessionSendsTheTextAndKeepsTheToken) {
    start({.issue_token = "tok-1"});
    auto r = runtime::block_on(try_libei_insert_inner("hello world", false, gnome));
    ASSERT_TRUE(r) << r.error().text;
    const auto selects = portal->calls("SelectDevices");
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].options.at("types"), "1");
    EXPECT_EQ(selects[0].options.at("persist_mode"), "2");
    EXPECT_FALSE(selects[0].options.contains("restore_token"));
    EXPECT_EQ(portal->calls("Start")[0].options.at("parent_window"), "");
    ASSERT_EQ(portal->eis_servers().size(), 1u);
    EXPECT_EQ(portal->eis_servers()[0]->texts(), std::vector<std::string>{"hello world"});
    expect_all_closed();

    // Written privately, and sent with the next session.
    EXPECT_EQ(test::read_file(token_file()), "tok-1");
    struct stat st {};
    ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(runtime::block_on(try_libei_insert_inner("again", false, gnome)));
    EXPECT_EQ(portal->calls("SelectDevices")[1].options.at("restore_token"), "tok-1");
}

TEST_F(Portal, StoredTokenIsTrimmedAndBlankFilesCountAsNone) {
    start();
    write_token("  tok-2\n");
    EXPECT_EQ(load_restore_token(), "tok-2");
    ASSERT_TRUE(runtime::block_on(request_remote_desktop_permission()));
    EXPECT_EQ(portal->calls("SelectDevices")[0].options.at("restore_token"), "tok-2");
    write_token(" \n\t");
    EXPECT_FALSE(load_restore_token());
    ASSERT_TRUE(runtime::block_on(request_remote_desktop_permission()));
    EXPECT_FALSE(portal->calls("SelectDevices")[1].options.contains("restore_token"));
    expect_all_closed();
}

TEST_F(Portal, RejectedTokenIsRetriedOnceWithout) {
    start({.reject_token = "stale"});
    write_token("stale");
    ASSERT_TRUE(runtime::block_on(request_remote_desktop_permission()));
    const auto selects = portal->calls("SelectDevices");
    ASSERT_EQ(selects.size(), 2u);
    EXPECT_FALSE(selects[1].options.contains("restore_token"));
    EXPECT_EQ(logs.count(log::Level::Info, "Linux libei: restore token rejected; asking again"),
              1u);
}

TEST_F(Portal, RefusalsBecomeTheStepsErrorsAndLeaveNoSessionOpen) {
    start({.start_response = 1, .issue_token = "never"});
    write_token("old");
    auto r = runtime::block_on(request_remote_desktop_permission());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("RemoteDesktop start response: ")) << r.error();
    EXPECT_EQ(test::read_file(token_file()), "old");
    expect_all_closed();
}

TEST_F(Portal, RefusedDeviceSelectionIsAFailure) {
    start({.select_response = 2});
    auto r = runtime::block_on(try_libei_insert_inner("text", true, gnome));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("RemoteDesktop select_devices: ")) << r.error().text;
    EXPECT_TRUE(portal->calls("Start").empty());
    expect_all_closed();
}

TEST_F(Portal, OldPortalWithoutConnectToEis) {
    start({.connect_to_eis = false});
    auto r = runtime::block_on(try_libei_insert_inner("text", true, gnome));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("ConnectToEIS: ")) << r.error().text;
    expect_all_closed();
}

TEST_F(Portal, NoSessionBusMeansNoPortal) {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto r = runtime::block_on(request_remote_desktop_permission());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("RemoteDesktop portal unavailable: ")) << r.error();
    auto u = runtime::block_on(try_libei_insert_inner("x", true, gnome));
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().text.starts_with("RemoteDesktop portal unavailable: "));
    auto k = runtime::block_on(try_libei_undo());
    ASSERT_FALSE(k);
    EXPECT_TRUE(k.error().text.starts_with("RemoteDesktop portal: "));
}

TEST_F(Portal, KeyActionsTryThePortalFirst) {
    start();
    ASSERT_TRUE(runtime::block_on(try_libei_keysym_or_evdev("Return", kXkReturn, kKeyEnter)));
    EXPECT_EQ(portal->keysyms(),
              (std::vector<std::pair<std::int32_t, std::uint32_t>>{{0xff0d, 1}, {0xff0d, 0}}));
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: portal keysym Return"));
    EXPECT_TRUE(portal->eis_servers().empty());

    ASSERT_TRUE(runtime::block_on(try_libei_undo()));
    const auto keys = portal->keysyms();
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(std::vector(keys.begin() + 2, keys.end()),
              (std::vector<std::pair<std::int32_t, std::uint32_t>>{
                  {0xffe3, 1}, {0x7a, 1}, {0x7a, 0}, {0xffe3, 0}}));

    ASSERT_TRUE(runtime::block_on(try_libei_backspaces(0)));
    EXPECT_TRUE(
        logs.has(log::Level::Info, "Linux compositor insert: portal keysym Backspace \u00d70"));
    EXPECT_EQ(portal->keysyms().size(), 6u);
    expect_all_closed();
}

TEST_F(Portal, BackspacesAfterAPartialPortalFailureSendOnlyTheRest) {
    // The first BackSpace goes through the portal (press and release), the
    // second press fails: two remain for EIS.
    start({.keysym_failures_after = 2, .eis = {.text = false}});
    ASSERT_TRUE(runtime::block_on(try_libei_backspaces(3)));
    ASSERT_EQ(portal->eis_servers().size(), 1u);
    const auto eis = portal->eis_servers()[0];
    ASSERT_TRUE(eis->wait_closed(5s));
    int presses = 0;
    for (const auto& r : eis->requests()) {
        if (r.what == "key" && r.args[1] == 1) {
            EXPECT_EQ(r.args[0], 14u);
            ++presses;
        }
    }
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: EIS Backspace \u00d72"));
    expect_all_closed();
}

TEST_F(Portal, ReturnFallsBackToEisAndReportsBothFailures) {
    start({.keysym_failures_after = 0, .eis = {.text = false}});
    ASSERT_TRUE(runtime::block_on(try_libei_keysym_or_evdev("Return", kXkReturn, kKeyEnter)));
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: EIS Return"));
    portal.reset();
    start({.keysym_failures_after = 0, .eis = {.keyboard = false}});
    auto r = runtime::block_on(try_libei_keysym_or_evdev("Return", kXkReturn, kKeyEnter));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "EIS Return failed: EIS: no keyboard");
}

TEST_F(Portal, CancelledWhileThePermissionDialogIsOpenClosesTheSession) {
    start({.hold_start = true});
    runtime::CancellationToken cancel;
    auto raced = [](runtime::CancellationToken token) -> runtime::Task<bool> {
        auto insert = try_libei_insert_inner("text", true, test::session_value("gnome", true));
        auto r = co_await runtime::race_cancel(token, std::move(insert));
        co_return r.has_value();
    };
    std::thread canceller([&] {
        test::wait_until([&] { return !portal->calls("Start").empty(); }, 10s);
        cancel.cancel();
    });
    const bool finished = runtime::block_on(raced(cancel));
    canceller.join();
    EXPECT_FALSE(finished);
    expect_all_closed();
    EXPECT_EQ(portal->sessions().size(), 1u);
}

TEST_F(Portal, CompositorInsertChoosesByPlan) {
    start({.issue_token = "t"});
    auto empty = runtime::block_on(try_linux_compositor_insert("", true, gnome));
    EXPECT_FALSE(empty.inserted);
    EXPECT_TRUE(portal->calls().empty());
    auto out = runtime::block_on(try_linux_compositor_insert("  ", false, gnome));
    EXPECT_TRUE(out.inserted);
    EXPECT_EQ(out.label, "wayland-libei");

    portal.reset();
    start({.eis = {.silent = true}});
    out = runtime::block_on(try_linux_compositor_insert("late", true, gnome));
    EXPECT_FALSE(out.inserted);
    EXPECT_TRUE(out.maybe_inserted);
    EXPECT_TRUE(logs.has(log::Level::Warn, "Linux libei insert failed: EIS handshake timed out"));
    expect_all_closed();

    out = runtime::block_on(try_linux_compositor_insert("x", true, x11));
    EXPECT_FALSE(out.inserted);
    EXPECT_TRUE(logs.has(log::Level::Debug, "Linux insert plan X11Xtest: skip compositor path"));
}

TEST_F(Portal, CompositorKeyActionsFollowThePlan) {
    start({.eis = {.text = false}});
    ASSERT_TRUE(runtime::block_on(try_linux_compositor_return(kde)));
    ASSERT_TRUE(runtime::block_on(try_linux_compositor_backspaces(2, kde)));
    EXPECT_EQ(portal->keysyms(),
              (std::vector<std::pair<std::int32_t, std::uint32_t>>{
                  {0xff0d, 1}, {0xff0d, 0}, {0xff08, 1}, {0xff08, 0}, {0xff08, 1}, {0xff08, 0}}));
    expect_all_closed();

    EXPECT_FALSE(runtime::block_on(try_linux_compositor_undo(x11)));
    EXPECT_FALSE(runtime::block_on(try_linux_compositor_backspaces(1, x11)));
    EXPECT_EQ(portal->keysyms().size(), 6u);
}

}  // namespace
}  // namespace orvel::injection::libei
