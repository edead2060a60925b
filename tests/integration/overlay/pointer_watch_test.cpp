// The click-through loop's pointer reads under a real X server: a resting
// pointer is answered without asking the server, a device's motion is seen
// at the next read, and a pointer a program warped (no device motion) within
// the refresh.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/xvfb_display.hpp"
#include "runtime/x11_display.hpp"

// Xlib last: its macros would rename words in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "common/xlib_words_off.hpp"

namespace orvel {
namespace {

using namespace std::chrono_literals;
using Position = std::optional<std::pair<int, int>>;

// Moves the pointer as a device does (XTest's own device).
bool device_move(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XSync(display, 0);
    XCloseDisplay(display);
    return true;
}

// Moves the pointer as a program does, with no device behind it (what
// `xdotool mousemove` does).
bool warp(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, 0);
    XCloseDisplay(display);
    return true;
}

class PointerWatch : public ::testing::Test {
protected:
    void SetUp() override { display_ = std::make_unique<test::XvfbDisplay>(env_); }

    test::IsolatedEnv env_{"orvel-pointer-watch"};
    std::unique_ptr<test::XvfbDisplay> display_;
};

TEST_F(PointerWatch, ARestingPointerIsReadWithoutAskingTheServer) {
    runtime::X11PointerWatch watch(std::chrono::hours(1));
    ASSERT_TRUE(device_move(300, 200));
    EXPECT_EQ(watch.position(), Position({300, 200}));
    const auto asked = watch.queries();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(watch.position(), Position({300, 200}));
    EXPECT_EQ(watch.queries(), asked);

    // A device's motion: the server tells, and the next reads see it.
    ASSERT_TRUE(device_move(640, 480));
    EXPECT_TRUE(test::wait_until(
        [&] {
            return watch.position() == Position({640, 480});
        },
        20s, 10ms));
    const auto after_motion = watch.queries();
    EXPECT_GT(after_motion, asked);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(watch.position(), Position({640, 480}));
    EXPECT_EQ(watch.queries(), after_motion);
}

TEST_F(PointerWatch, AWarpedPointerIsSeenWithinTheRefresh) {
    runtime::X11PointerWatch watch(100ms);
    ASSERT_TRUE(device_move(10, 10));
    EXPECT_TRUE(test::wait_until(
        [&] {
            return watch.position() == Position({10, 10});
        },
        20s, 10ms));
    ASSERT_TRUE(warp(900, 700));
    EXPECT_TRUE(test::wait_until(
        [&] {
            return watch.position() == Position({900, 700});
        },
        20s, 10ms));
}

TEST_F(PointerWatch, AReadAfterARestAsksTheServerAnew) {
    runtime::X11PointerWatch watch(std::chrono::hours(1));
    ASSERT_TRUE(device_move(100, 100));
    EXPECT_TRUE(test::wait_until(
        [&] {
            return watch.position() == Position({100, 100});
        },
        20s, 10ms));
    // The overlay hides: the server is told to keep quiet, and the motions
    // meanwhile are not heard; the first read after it asks.
    watch.rest();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(device_move(200 + i, 300));
    ASSERT_TRUE(warp(700, 500));
    const auto asked = watch.queries();
    EXPECT_EQ(watch.position(), Position({700, 500}));
    EXPECT_EQ(watch.queries(), asked + 1);
    // And it listens again.
    ASSERT_TRUE(device_move(710, 510));
    EXPECT_TRUE(test::wait_until(
        [&] {
            return watch.position() == Position({710, 510});
        },
        20s, 10ms));
}

}  // namespace
}  // namespace orvel
