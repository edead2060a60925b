// Edges by action id: portal signals, applet edges and the focused window.
#include <gtest/gtest.h>

#include "hotkey_state.hpp"
#include "peers/log_capture.hpp"

namespace orvel::hotkey::testing {
namespace {

using K = KeyName;
using Names = std::vector<std::string>;

// Drives hotkeys by action id, as the desktop portal and the focused window do, without feeding
// raw key events. Each test installs chords with install, sends edges and then reads the shared
// recorder. A press is in the recorder as soon as the call returns, while a release follows after
// a grace period, so tests wait for it or let settle pass before concluding that nothing happened.
// The base fixture resets the process-wide state before and after each test.
class Edges : public HotkeyState {
protected:
    // Only the ids hold and toggle become dictation entries; another id, such as mode-cycle, is
    // installed as a plain action.
    void install(std::vector<std::pair<std::string, std::string>> entries) {
        std::vector<HotkeyRegistration> list;
        for (const auto& [id, text] : entries)
            list.push_back(registration(id, text, rec, id == "hold" || id == "toggle"));
        apply_registrations(std::move(list));
    }
};

TEST_F(Edges, PressAtOnceReleaseAfterTheGrace) {
    install({{"hold", "ctrl+alt+space"}});
    // The second argument is true for a release, the reverse of focused_window_hold_edge, where
    // true means a press.
    dispatch_portal_shortcut("hold", false);
    EXPECT_EQ(rec->names(), (Names{"hold:press"}));
    std::this_thread::sleep_for(30ms);
    // Taken before the release is sent, so the measured gap cannot come out shorter than the grace
    // itself.
    const auto released_at = Clock::now();
    dispatch_portal_shortcut("hold", true);
    ASSERT_TRUE(rec->wait_for("hold:release"));
    EXPECT_GE(rec->fired()[1].at - released_at, std::chrono::milliseconds(kEdgeReleaseGraceMs));
    EXPECT_TRUE(portal_held_snapshot().empty());
}

TEST_F(Edges, APressWithinTheGraceKeepsTheHold) {
    install({{"hold", "ctrl+alt+space"}});
    within(
        40ms,
        [&] {
            // Ends the hold of an earlier, too slow attempt; on the first attempt it is a stray
            // release. Settling lets the grace run out before the new press, and clearing then
            // drops the events of this preparation.
            dispatch_portal_shortcut("hold", true);
            settle();
            dispatch_portal_shortcut("hold", false);
            rec->clear();
        },
        [&] {
            dispatch_portal_shortcut("hold", true);
            dispatch_portal_shortcut("hold", false);
        },
        [&] {
            settle();
            EXPECT_TRUE(rec->names().empty());
            EXPECT_EQ(portal_held_snapshot(), (std::set<std::string>{"hold"}));
        });
}

TEST_F(Edges, RepeatedPressesAndStrayReleases) {
    install({{"hold", "ctrl+alt+space"}, {"mode-cycle", "ctrl+shift+m"}});
    dispatch_portal_shortcut("mode-cycle", false);
    // No release came in between, so this counts as a repeat and adds no second press.
    dispatch_portal_shortcut("mode-cycle", false);
    dispatch_portal_shortcut("hold", true);      // never pressed
    dispatch_portal_shortcut("unknown", false);  // no registration
    settle();
    EXPECT_EQ(rec->names(), (Names{"mode-cycle:press"}));
    // Portal edges leave the key listener's flags alone.
    std::lock_guard lock(hotkey_registrations().mutex);
    for (const auto& r : hotkey_registrations().entries) EXPECT_FALSE(r.active->load());
}

TEST_F(Edges, ToggleDuringAHoldTurnsTheTakeIntoAToggledOne) {
    test::LogCapture logs;
    install({{"hold", "ctrl+alt+space"}, {"toggle", "ctrl+alt+t"}});
    dispatch_portal_shortcut("hold", false);
    // The hold has already started the take, so this press is logged but does not run the toggle's
    // callback.
    dispatch_portal_shortcut("toggle", false);
    EXPECT_TRUE(logs.has(log::Level::Info,
                         "Toggle pressed during a hold: the take continues until the next toggle"));
    dispatch_portal_shortcut("toggle", true);
    // The take now belongs to the toggle, so letting go of the hold fires no release even after
    // the grace.
    dispatch_portal_shortcut("hold", true);
    settle();
    EXPECT_EQ(rec->names(), (Names{"hold:press"}));
    dispatch_portal_shortcut("toggle", false);
    EXPECT_EQ(rec->names(), (Names{"hold:press", "toggle:press"}));
}

// A release that comes while hotkeys are paused still ends the hold: nothing
// stays held, and the next press after the pause starts afresh.
TEST_F(Edges, PausingDropsPressesButNotReleases) {
    install({{"hold", "ctrl+alt+space"}});
    dispatch_portal_shortcut("hold", false);
    hotkeys_paused().store(true);
    dispatch_portal_shortcut("hold", true);
    ASSERT_TRUE(rec->wait_for("hold:release"));
    EXPECT_TRUE(portal_held_snapshot().empty());
    // Dropped by the pause without marking the action as held; otherwise the press after the pause
    // would look like a repeat.
    dispatch_portal_shortcut("hold", false);
    settle();
    EXPECT_EQ(rec->names(), (Names{"hold:press", "hold:release"}));
    hotkeys_paused().store(false);
    dispatch_portal_shortcut("hold", false);
    EXPECT_EQ(rec->count("hold:press"), 2u);
}

TEST_F(Edges, OwnershipByPortalOrModifierWatchingApplet) {
    install({{"hold", "ctrl+meta"}, {"toggle", "ctrl+alt+t"}});
    std::vector<HotkeyRegistration> copy;
    {
        std::lock_guard lock(hotkey_registrations().mutex);
        copy = hotkey_registrations().entries;
    }
    // Looking the entries up by id keeps the test independent of the order in which the list is
    // stored.
    const auto& hold = copy[0].id == "hold" ? copy[0] : copy[1];
    const auto& toggle = copy[0].id == "hold" ? copy[1] : copy[0];
    EXPECT_FALSE(externally_owned(hold));
    // The watch covers chords of modifiers alone: Ctrl+Meta becomes owned, while Ctrl+Alt+T, which
    // has a key, does not.
    shell_modifier_watch().store(true);
    EXPECT_TRUE(externally_owned(hold));
    EXPECT_FALSE(externally_owned(toggle));
    set_portal_owned_ids({"toggle", "toggle"});
    EXPECT_TRUE(externally_owned(toggle));
    EXPECT_EQ(portal_owned_ids_snapshot(), (std::set<std::string>{"toggle"}));
}

TEST_F(Edges, WindowHoldPressOnceAndIgnoredWhenOwned) {
    install({{"hold", "ctrl+alt+space"}});
    focused_window_hold_edge(true);
    focused_window_hold_edge(true);
    EXPECT_EQ(rec->names(), (Names{"hold:press"}));
    EXPECT_TRUE(hotkey_active().load());
    focused_window_hold_edge(false);
    ASSERT_TRUE(rec->wait_for("hold:release"));
    EXPECT_FALSE(hotkey_active().load());

    set_portal_owned_ids({"hold"});
    focused_window_hold_edge(true);
    focused_window_hold_edge(false);
    settle();
    EXPECT_EQ(rec->count("hold:press"), 1u);
}

// The window reports the release of Space while Ctrl and Alt are still down:
// a chord with a key ends there. Only a chord of modifiers alone is still
// held while its modifiers are.
TEST_F(Edges, WindowReleaseChecksModifiersOnlyForModifierChords) {
    install({{"hold", "ctrl+alt+space"}});
    auto& f = modifier_flags();
    f.ctrl = f.alt = true;
    focused_window_hold_edge(true);
    focused_window_hold_edge(false);
    EXPECT_TRUE(rec->wait_for("hold:release"));

    // Without this the wait at the end would be satisfied by the release of the first chord.
    rec->clear();
    install({{"hold", "ctrl+alt"}});
    focused_window_hold_edge(true);
    focused_window_hold_edge(false);
    settle();
    EXPECT_EQ(rec->names(), (Names{"hold:press"}));
    // One modifier going up is enough: Alt is still flagged as down, yet the next release edge
    // ends the hold.
    f.ctrl = false;
    focused_window_hold_edge(false);
    EXPECT_TRUE(rec->wait_for("hold:release"));
}

TEST_F(Edges, WindowReleaseWhilePausedStillEndsTheHold) {
    install({{"hold", "ctrl+alt+space"}});
    focused_window_hold_edge(true);
    hotkeys_paused().store(true);
    focused_window_hold_edge(true);  // ignored
    focused_window_hold_edge(false);
    EXPECT_TRUE(rec->wait_for("hold:release"));
    EXPECT_EQ(rec->count("hold:press"), 1u);
}

}  // namespace
}  // namespace orvel::hotkey::testing
