// The dictation target on a real X server: Xvfb with openbox and two xterm
// windows, A (the target) and B (where the user went meanwhile).
#include <gtest/gtest.h>

#include <filesystem>

#include "app_state/app_state.hpp"
#include "focus/active_window.hpp"
#include "focus/external_foreground.hpp"
#include "focus/focus_linux.hpp"
#include "focus/injection_focus.hpp"
#include "focus/linux_origin.hpp"
#include "peers/env_vars.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_value.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::focus {
namespace {

using namespace std::chrono_literals;

class RuntimeShutdown : public ::testing::Environment {
public:
    void TearDown() override { runtime::shutdown(); }
};
[[maybe_unused]] auto* const kRuntimeShutdown =
    ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

// A copy, not a link: the process table names a process after the file it
// runs, and a name cut at 15 bytes is completed from that file's name.
std::string own_named_terminal(const test::IsolatedEnv& env) {
    const auto bin = env.root() / "own-bin";
    std::filesystem::create_directories(bin);
    const auto copy = bin / std::filesystem::read_symlink("/proc/self/exe").filename();
    if (!std::filesystem::exists(copy)) {
        auto xterm = test::run_command({"sh", "-c", "command -v xterm"}, 10s);
        std::filesystem::copy_file(xterm.out.substr(0, xterm.out.find('\n')), copy);
    }
    return copy.string();
}

class X11Origin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-x11-origin");
        display_ = new test::XvfbDisplay(*env_, {.window_manager = true});
        a_ = display_->open_target("target-A").release();
        b_ = display_->open_target("target-B").release();
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
        delete display_;
        delete env_;
    }

    void focus(const test::TargetWindow& w) {
        w.focus();
        ASSERT_TRUE(test::wait_until([&] { return display_->active_window() == w.window(); }, 10s));
    }

    static test::IsolatedEnv* env_;
    static test::XvfbDisplay* display_;
    static test::TargetWindow* a_;
    static test::TargetWindow* b_;
    test::EnvVars vars;
    // The session the program would have detected on this display.
    const platform::DesktopSession xfce = test::session_value("xfce", false, true);
    test::LogCapture logs;
    app_state::Guarded<std::optional<ExternalForegroundCache>> slot;
};
test::IsolatedEnv* X11Origin::env_ = nullptr;
test::XvfbDisplay* X11Origin::display_ = nullptr;
test::TargetWindow* X11Origin::a_ = nullptr;
test::TargetWindow* X11Origin::b_ = nullptr;

TEST_F(X11Origin, ActiveWindowQueryNamesTheTerminal) {
    focus(*a_);
    const auto active = query_active_window();
    ASSERT_TRUE(active);
    EXPECT_EQ(parse_active_win_window_id(active->window_id), a_->window());
    EXPECT_EQ(active->title, "target-A");
    EXPECT_NE(active->pid, 0u);
    const auto fg = focus::get_foreground_app();
    ASSERT_TRUE(fg);
    EXPECT_EQ(fg->first, "xterm");
    EXPECT_EQ(fg->second, "target-A");
}

TEST_F(X11Origin, CapturedTargetIsRestoredAndTheGateAnswersInjector) {
    focus(*a_);
    const auto target = capture_linux_focus_now(slot, xfce);
    ASSERT_TRUE(target);
    ASSERT_TRUE(std::holds_alternative<X11Target>(*target));
    EXPECT_EQ(std::get<X11Target>(*target).window, a_->window());

    focus(*b_);
    const auto route = prepare_linux_origin(target, true, xfce);
    ASSERT_TRUE(route) << route.error() << "\n" << logs.dump();
    EXPECT_EQ(*route, OriginRoute::Injector);
    EXPECT_EQ(display_->active_window(), a_->window());
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "restore_foreground: EWMH _NET_ACTIVE_WINDOW succeeded for window " +
                             std::to_string(a_->window())));
}

TEST_F(X11Origin, GateRefusesWithoutTargetOrRestoreAndForSameProcessOtherWindow) {
    focus(*b_);
    EXPECT_EQ(prepare_linux_origin(std::nullopt, true, xfce).error(), kOriginRestoreError);
    const LinuxFocusTarget target = X11Target{a_->window(), 0};
    EXPECT_EQ(prepare_linux_origin(target, false, xfce).error(), kOriginRestoreError);
    EXPECT_EQ(display_->active_window(), b_->window());

    // B's own process id with A's window id: the same application shows
    // another window, which is refused without a restore.
    const auto b_pid = query_active_window()->pid;
    const LinuxFocusTarget same_process = X11Target{a_->window(), b_pid};
    EXPECT_EQ(prepare_linux_origin(same_process, true, xfce).error(), kOriginRestoreError);
    EXPECT_EQ(display_->active_window(), b_->window());

    // Under a Wayland session an X11 window is not re-activated.
    const platform::DesktopSession wayland = test::session_value("xfce", true, true);
    EXPECT_EQ(prepare_linux_origin(target, true, wayland).error(), kOriginRestoreError);
    EXPECT_EQ(display_->active_window(), b_->window());
}

TEST_F(X11Origin, RestoringAClosedWindowIsAnErrorValueNotAnExit) {
    auto gone = display_->open_target("target-gone");
    const auto id = gone->window();
    gone->close();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->find_windows("target-gone").empty(); }, 10s));
    EXPECT_FALSE(restore_x11_ewmh(id));
    EXPECT_FALSE(restore_x11_ewmh(0));
    EXPECT_TRUE(logs.has(log::Level::Warn, "restore_foreground:")) << logs.dump();
}

TEST_F(X11Origin, OwnWindowInFrontTargetsTheCachedExternalWindow) {
    focus(*a_);
    (void)refresh_unix_cache(slot);
    ASSERT_TRUE(slot.get());
    EXPECT_EQ(slot.get()->window, a_->window());

    // Now "this program" is in front: a window of a copy of xterm that bears
    // the test executable's name, so its process is this program's own.
    auto self =
        display_->open_target("target-self", test::TargetMode::Line, own_named_terminal(*env_));
    focus(*self);
    ASSERT_TRUE(focus::get_foreground_app());
    ASSERT_TRUE(focus::is_orvel_process(focus::get_foreground_app()->first))
        << focus::get_foreground_app()->first;
    (void)refresh_unix_cache(slot);
    EXPECT_EQ(slot.get()->window, a_->window());
    EXPECT_EQ(cached_name_title(slot), (ForegroundPair{"xterm", "target-A"}));
    EXPECT_EQ(capture_and_resolve_external_foreground(slot), (ForegroundPair{"xterm", "target-A"}));
    EXPECT_FALSE(foreground_for_auto_activate(slot, xfce));
    const auto target = capture_linux_focus_now(slot, xfce);
    ASSERT_TRUE(target);
    EXPECT_EQ(std::get<X11Target>(*target), (X11Target{a_->window(), 0}));
}

TEST_F(X11Origin, FocusPreparationChecksAndOptionallyReactivates) {
    focus(*b_);
    // Only checked: another window is active.
    auto r = prepare_foreground_for_injection(a_->window(), false);
    EXPECT_EQ(r.error(), kOriginRestoreError);
    EXPECT_EQ(display_->active_window(), b_->window());
    EXPECT_TRUE(prepare_foreground_for_injection(0, true));
    EXPECT_TRUE(prepare_foreground_for_injection(std::nullopt, true));

    r = runtime::block_on(prepare_focus_for_injection_async(a_->window(), true));
    EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(display_->active_window(), a_->window());
    // Already active and reactivate on: still succeeds.
    EXPECT_TRUE(prepare_foreground_for_injection(a_->window(), true));

    vars.set("DISPLAY", ":9999");
    EXPECT_EQ(prepare_foreground_for_injection(a_->window(), false).error(),
              kForegroundUnreadableError);
}

}  // namespace
}  // namespace orvel::focus
