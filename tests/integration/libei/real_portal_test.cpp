// The RemoteDesktop client against the real xdg-desktop-portal frontend on a
// private bus, with a stand-in back end behind it.
#include <gtest/gtest.h>

#include "injection/libei.hpp"
#include "injection/remote_desktop.hpp"
#include "peers/fake_remote_desktop_backend.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_bus.hpp"
#include "peers/session_value.hpp"

namespace orvel::injection::libei {
namespace {

using namespace std::chrono_literals;

// SetUp launches the installed frontend from this path, so on a machine without it no test of this
// fixture gets past SetUp.
constexpr const char* kFrontend = "/usr/libexec/xdg-desktop-portal";

class RealPortal : public ::testing::Test {
protected:
    // The environment is filled in before anything starts, since a process gets its environment at
    // launch. The back end joins the bus before the frontend that has to find it.
    void SetUp() override {
        env.set("XDG_CURRENT_DESKTOP", "mock");
        const auto portals = env.make_dir("portals");
        test::FakeRemoteDesktopBackend::write_portal_file(portals);
        env.set("XDG_DESKTOP_PORTAL_DIR", portals.string());
        bus = std::make_unique<test::SessionBus>(env);
        backend = std::make_unique<test::FakeRemoteDesktopBackend>(bus->address());
        test::SpawnOptions options;
        options.log = env.logs_dir() / "portal.log";
        frontend = test::PeerProcess({kFrontend, "--verbose"}, options);
        // A failed assertion here ends the test before its body runs, and the log tail tells why
        // the frontend did not come up.
        ASSERT_TRUE(bus->wait_for_name("org.freedesktop.portal.Desktop", 20s))
            << test::log_tail(options.log);
    }
    // Stops in the reverse of the start order: the bus goes last because the other two talk over
    // it.
    void TearDown() override {
        frontend.stop();
        backend.reset();
        bus.reset();
    }
    std::string frontend_log() { return test::log_tail(env.logs_dir() / "portal.log"); }

    // Declared first and so destroyed last, after the members that use its directories.
    test::IsolatedEnv env{"orvel-real-portal"};
    test::LogCapture logs;
    std::unique_ptr<test::SessionBus> bus;
    std::unique_ptr<test::FakeRemoteDesktopBackend> backend;
    test::PeerProcess frontend;
};

TEST_F(RealPortal, OneKeyboardSessionTypesTextAndKeysThenClosesWithTheRun) {
    // This frontend (xdg-desktop-portal 1.16) has RemoteDesktop version 1:
    // no ConnectToEIS, so the text goes as keysyms on the same session.
    auto link = std::make_shared<PortalLink>(
        [](const std::vector<std::uint32_t>&) -> std::optional<bool> { return true; });
    const auto kde = test::session_value("kde", true);
    auto typed = runtime::block_on(try_libei_insert_inner(link, "ok", false, kde));
    ASSERT_TRUE(typed) << typed.error().text << "\n" << frontend_log();
    auto r = runtime::block_on(try_libei_keysym_or_evdev(link, "Return", kXkReturn, kKeyEnter));
    ASSERT_TRUE(r) << r.error().text << "\n" << frontend_log();
    // One entry means that the device types were selected once, though two insertions ran.
    EXPECT_EQ(backend->selected_types(), std::vector<std::uint32_t>{1});
    // Each key is a press (1) and then a release (0). For ASCII letters the keysym equals the
    // character code.
    EXPECT_EQ(backend->keysyms(),
              (std::vector<std::pair<std::int32_t, std::uint32_t>>{
                  {'o', 1}, {'o', 0}, {'k', 1}, {'k', 0}, {0xff0d, 1}, {0xff0d, 0}}));
    EXPECT_EQ(link->text_road(), PortalTextRoad::Keysyms);
    ASSERT_EQ(backend->sessions().size(), 1u);
    // Checked before the link is dropped, so that the later close can be put down to the drop.
    EXPECT_TRUE(backend->closed_sessions().empty());
    // The session ends with the last reference to the link. The close travels over the bus, so the
    // test polls for it.
    link.reset();
    EXPECT_TRUE(
        test::wait_until([&] { return backend->closed_sessions() == backend->sessions(); }, 10s));
}

TEST_F(RealPortal, RefusedDialogIsTheStartResponseError) {
    // Set before the request, because the back end gives this response when the dialog would be
    // shown.
    backend->set_start_response(1);
    auto r = runtime::block_on(request_remote_desktop_permission(std::make_shared<PortalLink>()));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("RemoteDesktop start response: ")) << r.error();
    EXPECT_FALSE(load_restore_token());
}

}  // namespace
}  // namespace orvel::injection::libei
