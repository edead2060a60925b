// The front window's changes heard on a real X server (Xvfb, openbox, two
// xterm windows): another window in front and a new title of the window in
// front are heard; a title of a window behind is not; with nothing in front,
// a window named active is.
#include <gtest/gtest.h>

#include <string>

#include "app_state/app_state.hpp"
#include "focus/active_window.hpp"
#include "focus/external_foreground.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/xvfb_display.hpp"

// Xlib last: its macros would rename words in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "common/xlib_words_off.hpp"

namespace orvel::focus {
namespace {

using namespace std::chrono_literals;

// Every request sent to the server so far has been carried out once this
// returns, and the events it caused are on their way.
void server_caught_up() {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSync(display, 0);
    XCloseDisplay(display);
}

bool set_title(const test::TargetWindow& w, const std::string& title) {
    return test::run_command({"xdotool", "set_window", "--name", title, std::to_string(w.window())},
                             10s)
        .ok();
}

TEST(X11ChangeWatch, TheFrontWindowAndItsTitleAreHeardAndAWindowBehindIsNot) {
    test::IsolatedEnv env("orvel-x11-change-watch");
    test::XvfbDisplay display(env, {.window_manager = true});
    auto a = display.open_target("target-A");
    auto b = display.open_target("target-B");
    app_state::Guarded<std::optional<ExternalForegroundCache>> slot;
    auto bring = [&](const test::TargetWindow& w) {
        w.focus();
        ASSERT_TRUE(test::wait_until([&] { return display.active_window() == w.window(); }, 10s));
    };

    // A reading watches the window it found in front.
    auto read_until = [&](const std::string& title) {
        return test::wait_until(
            [&] {
                const auto front = capture_and_resolve_external_foreground(slot);
                return front && front->second == title;
            },
            10s, 20ms);
    };

    ASSERT_NO_FATAL_FAILURE(bring(*a));
    ASSERT_TRUE(read_until("target-A"));
    ASSERT_NO_FATAL_FAILURE(server_caught_up());
    const auto settled = x11_active_window_changes();
    ASSERT_TRUE(settled);
    EXPECT_EQ(x11_active_window_changes(), settled);

    // Its new title is heard.
    ASSERT_TRUE(set_title(*a, "target-A renamed"));
    EXPECT_TRUE(test::wait_until([&] { return x11_active_window_changes() > settled; }, 10s, 10ms));

    // Another window in front is heard.
    const auto before_switch = x11_active_window_changes();
    ASSERT_NO_FATAL_FAILURE(bring(*b));
    EXPECT_TRUE(
        test::wait_until([&] { return x11_active_window_changes() > before_switch; }, 10s, 10ms));

    // Once a reading found B, A's title is no longer heard.
    ASSERT_TRUE(read_until("target-B"));
    ASSERT_NO_FATAL_FAILURE(server_caught_up());
    const auto watching_b = x11_active_window_changes();
    ASSERT_TRUE(set_title(*a, "target-A again"));
    ASSERT_NO_FATAL_FAILURE(server_caught_up());
    EXPECT_EQ(x11_active_window_changes(), watching_b);
    ASSERT_TRUE(set_title(*b, "target-B renamed"));
    EXPECT_TRUE(
        test::wait_until([&] { return x11_active_window_changes() > watching_b; }, 10s, 10ms));
}

TEST(X11ChangeWatch, NothingInFrontIsWatchedUntilAWindowComesToTheFront) {
    // No window manager: no window is named active, and the idle tick would
    // otherwise read the server each time to find nothing again.
    test::IsolatedEnv env("orvel-x11-change-watch-none");
    test::XvfbDisplay display(env);
    auto a = display.open_target("target-A");
    app_state::Guarded<std::optional<ExternalForegroundCache>> slot;
    EXPECT_FALSE(capture_and_resolve_external_foreground(slot));
    ASSERT_NO_FATAL_FAILURE(server_caught_up());
    const auto settled = x11_active_window_changes();
    ASSERT_TRUE(settled);
    EXPECT_EQ(x11_active_window_changes(), settled);

    // A window named active (as a window manager names it) is heard.
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const Atom active = XInternAtom(x, "_NET_ACTIVE_WINDOW", 0);
    const Window id = a->window();
    XChangeProperty(x, DefaultRootWindow(x), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(x, 0);
    XCloseDisplay(x);
    EXPECT_TRUE(test::wait_until([&] { return x11_active_window_changes() > settled; }, 10s, 10ms));
}

}  // namespace
}  // namespace orvel::focus
