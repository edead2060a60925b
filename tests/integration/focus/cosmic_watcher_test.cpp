// The identity watcher and the one-shot query against a stand-in COSMIC
// compositor speaking the real protocols over a real socket.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "focus/cosmic.hpp"
#include "peers/env_vars.hpp"
#include "peers/fake_cosmic_compositor.hpp"
#include "peers/session_value.hpp"
#include "peers/test_env.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::focus {
namespace {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

class CosmicCompositor : public ::testing::Test {
protected:
    // Called by each test rather than by SetUp, because the options differ and the connect-failure
    // test needs no compositor at all.
    void start(test::FakeCompositorOptions options = {}) {
        compositor = std::make_unique<test::FakeCosmicCompositor>(dir.path(), options);
        env.set("XDG_RUNTIME_DIR", dir.path().string());
        env.set("WAYLAND_DISPLAY", compositor->socket_name());
        env.set("WAYLAND_SOCKET", std::nullopt);
    }
    void SetUp() override { identity::store_identity({}); }
    void TearDown() override {
        // Stop before join: the watcher runs until its connection ends, so joining first could
        // wait forever.
        if (compositor) compositor->stop();
        // Not joinable when the test never started a watcher or joined it itself. A thread still
        // joinable at destruction would terminate the process.
        if (watcher.joinable()) watcher.join();
        // Only after the join, so the watcher cannot write to the cache again once it is emptied.
        identity::store_identity({});
    }
    void start_watcher() {
        watcher = std::thread([] { run_identity_watcher(); });
    }

    // Declared first and so destroyed last: the compositor's socket lives in this folder.
    test::TempDir dir{"orvel-cosmic"};
    test::EnvVars env;
    std::unique_ptr<test::FakeCosmicCompositor> compositor;
    std::thread watcher;
};

TEST_F(CosmicCompositor, OneShotQueryListsWindowsAndBindsVersionOne) {
    ASSERT_NO_FATAL_FAILURE(start());
    compositor->add_window("org.gnome.gedit", "notes.txt");
    compositor->add_window("firefox", "Start Page", true);
    compositor->announce_info_again();  // a second announcement is ignored

    auto conn = connect_cosmic();
    ASSERT_TRUE(conn) << conn.error().to_string();
    const CosmicState& state = *conn->state;
    EXPECT_TRUE(state.info_advertised);
    EXPECT_TRUE(state.manager_advertised);
    EXPECT_FALSE(state.foreign_list_advertised);
    ASSERT_TRUE(state.seat);
    ASSERT_EQ(state.toplevels.size(), 2u);
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& [id, t] : state.toplevels) seen.emplace_back(t.app_id, t.activated);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"org.gnome.gedit", false},
                                                               {"firefox", true}}));
    // Announced at version 3, bound at version 1, once.
    EXPECT_EQ(compositor->bound_info_versions(), (std::vector<std::uint32_t>{1}));
}

TEST_F(CosmicCompositor, WatcherFollowsWindowsFocusAndDisconnect) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int editor = compositor->add_window("org.gnome.gedit", "notes.txt", true);
    const int browser = compositor->add_window("firefox", "Start Page");
    compositor->add_window("firefox", "Start Page");  // same pair: listed once
    compositor->add_window("", "untitled");           // listed, no app id
    start_watcher();

    ASSERT_TRUE(wait_for([] { return identity::identity_watcher_ready(); }));
    auto windows = identity::cached_toplevel_windows();
    // Four windows were added. The second "firefox" / "Start Page" pair folds into the first,
    // which puts "untitled" at index 2.
    ASSERT_EQ(windows.size(), 3u);
    // rfind from position 0 is a prefix test. These ids start with "c:"; those from the foreign
    // list, in a later test, start with "f:".
    for (const auto& w : windows) EXPECT_EQ(w.id.rfind("c:", 0), 0u) << w.id;
    EXPECT_EQ(windows[0].app_id, "org.gnome.gedit");
    EXPECT_TRUE(windows[0].activated);
    EXPECT_EQ(windows[2].title, "untitled");
    // Sorted rather than in the order added, each id once, and the window with an empty app id
    // left out.
    EXPECT_EQ(identity::cached_toplevel_app_ids(),
              (std::vector<std::string>{"firefox", "org.gnome.gedit"}));
    EXPECT_EQ(identity::cached_activated_toplevel(),
              (identity::WaylandCookie{"org.gnome.gedit", "notes.txt"}));

    // Focus moves: the state array may carry several values.
    compositor->set_states(editor, {0});
    // Of these values 2 is the one that marks a window activated: further down, {2} alone does it
    // for the editor.
    compositor->set_states(browser, {1, 2, 3});
    ASSERT_TRUE(wait_for([] {
        return identity::cached_activated_toplevel() ==
               identity::WaylandCookie{"firefox", "Start Page"};
    }));

    // Two activated windows at once: no single activated toplevel.
    compositor->set_states(editor, {2});
    // The browser still carries its own 2, so the cache gives no answer rather than picking one of
    // the two.
    ASSERT_TRUE(wait_for([] { return !identity::cached_activated_toplevel(); }));

    // A closed window leaves the lists and its handle is released.
    compositor->close_window(editor);
    // Counted on the compositor's side, so this shows that the watcher's release request really
    // arrived. The cache is waited for separately.
    ASSERT_TRUE(wait_for([&] { return compositor->destroyed_cosmic_handles() == 1; }));
    ASSERT_TRUE(wait_for(
        [] { return identity::cached_toplevel_app_ids() == std::vector<std::string>{"firefox"}; }));
    // With the editor gone the browser is the only activated window left, so there is an answer
    // again without any new state event.
    EXPECT_EQ(identity::cached_activated_toplevel(),
              (identity::WaylandCookie{"firefox", "Start Page"}));

    compositor->set_title(browser, "News");
    ASSERT_TRUE(wait_for([] {
        const auto w = identity::cached_toplevel_windows();
        // Only the first entry is checked: the browser was added before its twin, and the twin
        // keeps the old title.
        return !w.empty() && w.front().title == "News";
    }));

    // The compositor goes away: unavailable for good, readers see nothing.
    compositor->stop();
    // Returns only because the watcher ends by itself on the disconnect. After it the cache is
    // final, so the checks below need no polling.
    watcher.join();
    EXPECT_FALSE(identity::identity_watcher_ready());
    EXPECT_TRUE(identity::cached_toplevel_windows().empty());
    EXPECT_TRUE(identity::cached_toplevel_app_ids().empty());
    EXPECT_FALSE(identity::cached_activated_toplevel());
    EXPECT_TRUE(identity::identity_snapshot().unavailable);
}

TEST_F(CosmicCompositor, ForeignListOnlyListsWindowsWithoutBeingReady) {
    ASSERT_NO_FATAL_FAILURE(
        start({.cosmic_info = false, .cosmic_manager = false, .foreign_list = true}));
    const int one = compositor->add_window("org.kde.kate", "a.txt", true);
    compositor->add_window("foot", "shell");
    start_watcher();
    // Waits for the list, not for readiness, which stays false here and would only time out.
    ASSERT_TRUE(wait_for([] { return identity::cached_toplevel_windows().size() == 2; }));
    EXPECT_FALSE(identity::identity_watcher_ready());
    for (const auto& w : identity::cached_toplevel_windows()) {
        EXPECT_EQ(w.id.rfind("f:", 0), 0u);
        // The first window was added as activated, but the foreign list carries no window states,
        // so none shows as activated and there is no activated toplevel below.
        EXPECT_FALSE(w.activated);
    }
    EXPECT_EQ(identity::cached_toplevel_app_ids(),
              (std::vector<std::string>{"foot", "org.kde.kate"}));
    EXPECT_FALSE(identity::cached_activated_toplevel());
    compositor->close_window(one);
    ASSERT_TRUE(wait_for([&] { return compositor->destroyed_foreign_handles() == 1; }));
    ASSERT_TRUE(wait_for([] { return identity::cached_toplevel_windows().size() == 1; }));
}

TEST_F(CosmicCompositor, NoToplevelListEndsTheWatcherAndLeavesTheCacheEmpty) {
    ASSERT_NO_FATAL_FAILURE(
        start({.cosmic_info = false, .cosmic_manager = true, .foreign_list = false}));
    // Run on the test's own thread, so a watcher that kept going would hang the test.
    run_identity_watcher();  // returns at once
    const identity::IdentityCache cache = identity::identity_snapshot();
    // The connection itself worked and there was merely no list to follow, so the cache is not
    // marked unavailable, unlike after a failed connect.
    EXPECT_FALSE(cache.unavailable);
    EXPECT_FALSE(cache.list_bound);
    EXPECT_FALSE(identity::identity_watcher_ready());
}

TEST_F(CosmicCompositor, ConnectFailureMarksTheCacheUnavailable) {
    env.set("XDG_RUNTIME_DIR", dir.path().string());
    env.set("WAYLAND_DISPLAY", "no-such-socket");
    auto conn = connect_cosmic();
    ASSERT_FALSE(conn);
    // Only the prefix is fixed; the reason after it is left open.
    EXPECT_EQ(conn.error().to_string().rfind("Wayland connect failed: ", 0), 0u);
    run_identity_watcher();
    EXPECT_TRUE(identity::identity_snapshot().unavailable);
    EXPECT_FALSE(identity::identity_watcher_ready());
}

}  // namespace
}  // namespace orvel::focus

namespace orvel::focus {
namespace {

TEST(StartIdentityWatcher, StaysOffOnX11AndStartsAtMostOnce) {
    // Outside the fixture, so the test empties the shared cache itself.
    identity::store_identity({});
    // An X11 session where a Wayland socket is reachable all the same.
    platform::DesktopSession x11 = test::session_value("linux", false, true);
    x11.wayland_display = true;
    // This call uses up the single start even though the session keeps the watcher off.
    start_identity_watcher(x11);
    // A later call on a sway session does nothing: the watcher was asked once.
    start_identity_watcher(test::session_value("sway", true));
    const identity::IdentityCache cache = identity::identity_snapshot();
    // A watcher that failed to connect would set this flag, as the connect-failure test shows.
    EXPECT_FALSE(cache.unavailable);
    EXPECT_FALSE(identity::identity_watcher_ready());
}

}  // namespace
}  // namespace orvel::focus
