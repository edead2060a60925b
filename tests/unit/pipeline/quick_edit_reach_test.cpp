// A spoken quick edit acts on the previous insertion only in the same window
// and only for a while after it went in.
#include <gtest/gtest.h>

#include "pipeline/local_format.hpp"

namespace orvel::pipeline {
namespace {

using focus::LinuxFocusTarget;
using focus::WaylandTarget;
using focus::X11Target;
using identity::WaylandCookie;

// The rows change one condition at a time from the case that succeeds: the window, the time, or
// whether either side is known at all.
TEST(QuickEditReach, Table) {
    const auto t0 = app_state::Clock::now();
    // The two windows differ only in their first number, so a match on the second alone would
    // wrongly accept the other window.
    const LinuxFocusTarget a = X11Target{0x400001, 10};
    const LinuxFocusTarget b = X11Target{0x600001, 10};
    struct Case {
        std::string name;
        std::optional<app_state::InsertionPlace> previous;
        std::optional<LinuxFocusTarget> target;
        app_state::TimePoint now;
        bool reaches;
    };
    // The time limit is inclusive: exactly kQuickEditWindow after the insertion still reaches it,
    // one millisecond more does not. A time before the insertion is refused too, since its
    // negative age would pass a plain upper-limit check.
    const std::vector<Case> cases = {
        {"same window, at once", app_state::InsertionPlace{a, t0}, a, t0, true},
        {"same window, just inside", app_state::InsertionPlace{a, t0}, a, t0 + kQuickEditWindow,
         true},
        {"same window, too late", app_state::InsertionPlace{a, t0}, a,
         t0 + kQuickEditWindow + std::chrono::milliseconds(1), false},
        {"another window", app_state::InsertionPlace{a, t0}, b, t0, false},
        {"nothing inserted yet", std::nullopt, a, t0, false},
        {"previous window unknown (copied)", app_state::InsertionPlace{std::nullopt, t0}, a, t0,
         false},
        {"this window unknown", app_state::InsertionPlace{a, t0}, std::nullopt, t0, false},
        {"clock went back", app_state::InsertionPlace{a, t0}, a, t0 - std::chrono::seconds(1),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quick_edit_reaches(c.previous, c.target, c.now), c.reaches) << c.name;
}

TEST(QuickEditReach, WaylandWindowsCompareApplicationNotTitle) {
    WaylandTarget editor{"sway", "gedit", "notes.txt", std::nullopt, 42};
    WaylandTarget renamed = editor;
    renamed.title = "*notes.txt";  // the title changes as the user types
    EXPECT_TRUE(same_quick_edit_window(editor, renamed));
    WaylandTarget other = editor;
    other.app_id = "firefox";
    EXPECT_FALSE(same_quick_edit_window(editor, other));
    WaylandTarget other_process = editor;
    // The same application in another process is another window.
    other_process.pid = 43;
    EXPECT_FALSE(same_quick_edit_window(editor, other_process));
    WaylandTarget unnamed = editor;
    unnamed.app_id = "";
    // Without an application name there is nothing to recognise the window by, so it doesn't even
    // match itself.
    EXPECT_FALSE(same_quick_edit_window(unnamed, unnamed));
    // The app_id is empty here, so the match rests on the cookie's application name. The cookie's
    // title may change just as the plain title may.
    WaylandTarget cosmic{"cosmic", "", "", identity::WaylandCookie{"org.gnome.Gedit", "a"}, 0};
    WaylandTarget cosmic_later = cosmic;
    cosmic_later.cookie->title = "b";
    EXPECT_TRUE(same_quick_edit_window(cosmic, cosmic_later));
    // Windows of different kinds never match, checked with the arguments in both orders.
    EXPECT_FALSE(same_quick_edit_window(cosmic, X11Target{1, 0}));
    EXPECT_FALSE(same_quick_edit_window(X11Target{1, 0}, cosmic));
}

}  // namespace
}  // namespace orvel::pipeline
