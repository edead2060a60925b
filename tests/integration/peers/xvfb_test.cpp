// XvfbDisplay: a private server that real X clients reach, xterm targets that
// record typed text, openbox for the active-window protocol, screenshots, and no
// process left when the fixture ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "peers/xvfb_display.hpp"

namespace orvel::test {
namespace {

void type(const std::string& text) {
    // --delay keeps XTest from dropping keys on a loaded machine.
    run_checked({"xdotool", "type", "--delay", "5", "--", text});
}

void key(const std::string& name) {
    run_checked({"xdotool", "key", name});
}

TEST(XvfbDisplay, AnswersAndATargetReceivesTypedText) {
    IsolatedEnv env;
    XvfbDisplay x(env);
    EXPECT_EQ(getenv("DISPLAY"), x.display());
    auto info = run_command({"xdpyinfo"});
    ASSERT_TRUE(info.ok()) << info.describe();
    EXPECT_NE(info.out.find("1920x1080 pixels"), std::string::npos);

    // Line mode: the terminal edits the line, cat gets it on Return.
    auto line = x.open_target("orvel-line-target");
    line->focus();
    EXPECT_EQ(x.focused_window(), line->window());
    type("hello wrld");
    for (int i = 0; i < 3; ++i) key("BackSpace");
    type("orld");
    key("Return");
    EXPECT_TRUE(line->wait_for_text("hello world\n")) << "got \"" << line->text() << "\"";

    // Raw mode: every key arrives as it was typed.
    auto raw = x.open_target("orvel-raw-target", TargetMode::Raw);
    raw->focus();
    type("Dear Ann");
    key("BackSpace");
    key("Return");
    EXPECT_TRUE(raw->wait_for_text("Dear Ann\x7f\r")) << "got \"" << raw->text() << "\"";
    // The first target saw none of it.
    EXPECT_EQ(line->text(), "hello world\n");
}

TEST(XvfbDisplay, WindowManagerKeepsTheActiveWindowAndItsCheckWindow) {
    IsolatedEnv env;
    XvfbOptions options;
    options.window_manager = true;
    XvfbDisplay x(env, options);
    ASSERT_TRUE(x.window_manager_running());

    auto first = x.open_target("orvel-first");
    auto second = x.open_target("orvel-second");
    first->focus();
    EXPECT_TRUE(wait_until([&] { return x.active_window() == first->window(); }, 5s));
    second->focus();
    EXPECT_TRUE(wait_until([&] { return x.active_window() == second->window(); }, 5s));

    // The root property outlives the manager; the check window does not.
    x.stop_window_manager();
    EXPECT_FALSE(x.window_manager_running());
    auto prop = run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    EXPECT_NE(prop.out.find("window id"), std::string::npos) << prop.out;
}

TEST(XvfbDisplay, ScreenshotIsAFullScreenPng) {
    IsolatedEnv env;
    XvfbDisplay x(env);
    auto target = x.open_target("orvel-shot");
    const auto png = x.screenshot(env.root() / "shot.png");
    auto size = run_command({"identify", "-format", "%m %w %h", png.string()});
    ASSERT_TRUE(size.ok()) << size.describe();
    EXPECT_EQ(size.out, "PNG 1920 1080");
}

TEST(XvfbDisplay, NoProcessRemainsAfterTheFixtureEnds) {
    std::vector<pid_t> pids;
    std::vector<pid_t> closed_target;
    {
        IsolatedEnv env;
        XvfbOptions options;
        options.window_manager = true;
        XvfbDisplay x(env, options);
        auto closed = x.open_target("orvel-closed");
        closed_target = closed->pids();
        EXPECT_GE(closed_target.size(), 2u) << "xterm and its shell";
        closed->close();
        auto left_open = x.open_target("orvel-left-open");
        pids = x.pids();
        // Left open on purpose: the display ends it with itself.
        left_open.release();
    }
    ASSERT_GE(pids.size(), 4u) << "server, window manager, xterm, shell";
    for (pid_t pid : closed_target) EXPECT_TRUE(process_gone(pid)) << "pid " << pid << " is left";
    for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << "pid " << pid << " is left";
}

}  // namespace
}  // namespace orvel::test
