// The open-window list on a real X server: Xvfb with openbox (which keeps
// _NET_CLIENT_LIST and _NET_ACTIVE_WINDOW) and xterm windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "identity/linux.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::identity::linux {
namespace {

using namespace std::chrono_literals;

// Opens two xterm windows on an X server and checks what collect_open_windows_x11 reports about
// them. Environment, display and windows are made once and shared by the suite, so a test that
// changes a window's names sets them back at its end. Rows are matched by window id through
// row_of(), because titles are among the things under test. The pid given to the collector is the
// process whose windows it leaves out; passing the test's own pid keeps both xterms in the list.
class X11Windows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-x11-windows");
        display_ = new test::XvfbDisplay(*env_, {.window_manager = true});
        // release() hands ownership to the static pointers, so the windows live until
        // TearDownTestSuite deletes them.
        alpha_ = display_->open_target("alpha-window").release();
        beta_ = display_->open_target("beta-window").release();
    }
    static void TearDownTestSuite() {
        // The windows go before the display they are on, and the display before the environment it
        // was built with.
        delete alpha_;
        delete beta_;
        delete display_;
        delete env_;
    }

    static const IdentityWindowRow* row_of(const std::vector<IdentityWindowRow>& rows,
                                           const test::TargetWindow& w) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const IdentityWindowRow& r) {
            // Rows carry the window id as decimal text, so the number is converted the same way
            // before comparing.
            return r.window_id == std::to_string(w.window());
        });
        return it == rows.end() ? nullptr : &*it;
    }

    // Sets the UTF-8 _NET_WM_NAME and the older WM_NAME separately. An empty net_name leaves that
    // property in place with no text, while a legacy of nullopt removes WM_NAME altogether.
    static void set_names(const test::TargetWindow& w, const std::string& net_name,
                          const std::optional<std::string>& legacy) {
        const std::string id = std::to_string(w.window());
        test::run_checked(
            {"xprop", "-id", id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", net_name});
        if (legacy)
            test::run_checked(
                {"xprop", "-id", id, "-f", "WM_NAME", "8s", "-set", "WM_NAME", *legacy});
        else
            test::run_checked({"xprop", "-id", id, "-remove", "WM_NAME"});
    }

    static inline test::IsolatedEnv* env_ = nullptr;
    static inline test::XvfbDisplay* display_ = nullptr;
    static inline test::TargetWindow* alpha_ = nullptr;
    static inline test::TargetWindow* beta_ = nullptr;
};

TEST_F(X11Windows, ClientsWithTheirProcessTitleAndFocus) {
    beta_->focus();
    // The focus change goes through the window manager and may take effect later; collecting rows
    // before beta is active could give the wrong not_active values.
    ASSERT_TRUE(test::wait_until([] { return display_->active_window() == beta_->window(); }, 10s));

    auto rows = collect_open_windows_x11(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(rows) << rows.error().to_string();
    const IdentityWindowRow* a = row_of(*rows, *alpha_);
    const IdentityWindowRow* b = row_of(*rows, *beta_);
    ASSERT_TRUE(a && b) << rows->size() << " rows";
    EXPECT_EQ(a->title, "alpha-window");
    EXPECT_EQ(a->process_name, "xterm");
    EXPECT_EQ(a->pid, static_cast<std::uint32_t>(alpha_->pid()));
    EXPECT_TRUE(a->identity_keys.empty());
    EXPECT_TRUE(a->not_active);
    EXPECT_EQ(b->title, "beta-window");
    EXPECT_FALSE(b->not_active);

    // Windows of the program's own process are left out (here: alpha's).
    auto without = collect_open_windows_x11(static_cast<std::uint32_t>(alpha_->pid()));
    ASSERT_TRUE(without);
    EXPECT_EQ(row_of(*without, *alpha_), nullptr);
    EXPECT_NE(row_of(*without, *beta_), nullptr);
}

TEST_F(X11Windows, TitleFallsBackToTheLegacyNameThenTheProcess) {
    // An empty _NET_WM_NAME has to count as no title, or the row would have an empty one instead
    // of "legacy alpha".
    set_names(*alpha_, "", "legacy alpha");
    auto rows = collect_open_windows_x11(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(rows);
    ASSERT_NE(row_of(*rows, *alpha_), nullptr);
    EXPECT_EQ(row_of(*rows, *alpha_)->title, "legacy alpha");

    set_names(*alpha_, "", std::nullopt);
    // Assigning new rows makes pointers into the old list invalid, so row_of() is called afresh
    // each time.
    rows = collect_open_windows_x11(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(rows);
    ASSERT_NE(row_of(*rows, *alpha_), nullptr);
    // With both names gone the title is made from the process name, "xterm", with its first letter
    // in upper case.
    EXPECT_EQ(row_of(*rows, *alpha_)->title, "Xterm");
    // The other test expects the title "alpha-window" on this same shared window.
    set_names(*alpha_, "alpha-window", "alpha-window");
}

// This needs a process in which no X11Windows test has run before, since the connection they open
// would still be in use whatever DISPLAY says.
TEST(X11WindowsWithoutDisplay, ReportsTheDisplayAsUnavailable) {
    // The shared connection is opened once per process, on first use: this
    // process never had a display.
    test::ScopedEnv vars;
    vars.unset("DISPLAY");
    auto rows = collect_open_windows_x11(static_cast<std::uint32_t>(::getpid()));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "X11 display unavailable");
}

}  // namespace
}  // namespace orvel::identity::linux
