// The key listener's matching, fed key events directly: immediate and
// delayed activation, release grace, cancel, Escape, pause, ownership.
#include <gtest/gtest.h>

#include "hotkey_state.hpp"
#include "peers/log_capture.hpp"

namespace orvel::hotkey::testing {
namespace {

using K = KeyName;
using Names = std::vector<std::string>;

// Feeds key events straight into the listener's matching, on the test's own thread, and checks
// which callbacks ran. Each test builds registrations, installs them with apply_registrations, and
// plays presses and releases whose effect depends on the modifier flags gathered so far. Chords
// that end in a key react at once, whereas chords of modifiers alone may start late, end after a
// grace period or be cancelled. Those cases wait on the recorder or call settle before checking.
class Listener : public HotkeyState {};

TEST_F(Listener, InstallSortsByModifierCountAndKnowsItsModifierChords) {
    const auto before = registration_generation().load();
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("a", "ctrl+q", rec));
    list.push_back(registration("b", "ctrl+shift+q", rec));
    list.push_back(registration("c", "ctrl+alt+q", rec));
    list.push_back(registration("d", "alt+ctrl", rec));
    list.push_back(registration("e", "ctrl+shift+1", rec));
    apply_registrations(std::move(list));
    EXPECT_EQ(registration_generation().load(), before + 1);
    Names order;
    {
        std::lock_guard lock(hotkey_registrations().mutex);
        for (const auto& r : hotkey_registrations().entries) order.push_back(r.id);
    }
    // Chords with more modifiers come first and equal counts keep their insertion order: b, c, d
    // and e have two each, and a, with one, moves from first to last.
    EXPECT_EQ(order, (Names{"b", "c", "d", "e", "a"}));
    // Only the chord of modifiers alone; Ctrl+Shift+1 keeps its digit.
    EXPECT_EQ(installed_modifier_chords(), (ModifierChords{{"d", "Ctrl+Alt"}}));
}

TEST_F(Listener, ModifierChordFiresAtOnceWithoutALongerChord) {
    std::vector<HotkeyRegistration> list;
    // The last two arguments mark the entry as dictation and give it a cancel callback; without
    // the latter only press and release can be recorded.
    list.push_back(registration("hold", "ctrl+meta", rec, true, true));
    apply_registrations(std::move(list));
    press(K::ControlLeft);
    EXPECT_TRUE(rec->names().empty());
    press(K::MetaLeft);
    ASSERT_EQ(rec->names(), (Names{"hold:press"}));
    // With no longer modifier chord to wait for, the callback runs inside the key event itself
    // rather than on a delayed thread.
    EXPECT_EQ(rec->fired()[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(hotkey_active().load());
    // Auto-repeat of a held modifier fires nothing more.
    press(K::MetaLeft);
    EXPECT_EQ(rec->count("hold:press"), 1u);

    // One modifier going up is enough to end the chord, but only after the grace, hence the wait.
    release(K::ControlLeft);
    EXPECT_TRUE(rec->wait_for("hold:release"));
    // Meta is still down: HOTKEY_ACTIVE is kept for the Start-menu mask.
    EXPECT_TRUE(hotkey_active().load());
}

TEST_F(Listener, ShorterChordWaitsForTheLongerOne) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true, true));
    // This chord contains the whole of Ctrl+Meta, so pressing those two is ambiguous until Shift
    // arrives or the delay runs out.
    list.push_back(registration("ask-orvel", "ctrl+meta+shift", rec));
    apply_registrations(std::move(list));

    within(
        60ms,
        [&] {
            // Lifts whatever a slow earlier attempt left down and lets its delayed callbacks run
            // before the recorder is cleared.
            release(K::ShiftLeft), release(K::MetaLeft), release(K::ControlLeft);
            settle();
            rec->clear();
        },
        [&] { press(K::ControlLeft), press(K::MetaLeft), press(K::ShiftLeft); },
        [&] {
            settle();
            EXPECT_EQ(rec->names(), (Names{"ask-orvel:press"}));
        });

    release(K::ShiftLeft), release(K::MetaLeft), release(K::ControlLeft);
    settle();
    rec->clear();
    press(K::ControlLeft);
    // Read before Meta goes down, because the delay starts inside that press; the measured time
    // can then only be longer than the delay.
    const auto meta_at = Clock::now();
    press(K::MetaLeft);
    EXPECT_TRUE(rec->names().empty());
    ASSERT_TRUE(rec->wait_for("hold:press"));
    const auto fired = rec->fired()[0];
    EXPECT_GE(fired.at - meta_at, std::chrono::milliseconds(kDelayedActivationMs));
    // A delayed activation runs on a thread of its own, so its callback must not assume the thread
    // that delivers key events.
    EXPECT_NE(fired.thread, std::this_thread::get_id());
}

TEST_F(Listener, ADelayedActivationOfAReplacedListGivesUp) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true));
    list.push_back(registration("ask-orvel", "ctrl+meta+shift", rec));
    apply_registrations(std::move(list));
    press(K::ControlLeft), press(K::MetaLeft);
    std::vector<HotkeyRegistration> next;
    // The new list holds the same chord and both modifiers are still down, yet nothing may fire:
    // the pending activation belongs to the old list, and no new key event reaches the new one.
    next.push_back(registration("hold", "ctrl+meta", rec, true));
    apply_registrations(std::move(next));
    settle();
    EXPECT_TRUE(rec->names().empty());
}

TEST_F(Listener, ABouncingModifierKeepsTheChordHeld) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true));
    apply_registrations(std::move(list));
    within(
        40ms,
        [&] {
            release(K::MetaLeft), release(K::ControlLeft);
            settle();
            press(K::ControlLeft), press(K::MetaLeft);
            rec->clear();
        },
        [&] {
            release(K::MetaLeft);
            // Long enough to be a real gap between release and press, but short enough to stay
            // within the release grace.
            std::this_thread::sleep_for(20ms);
            press(K::MetaLeft);
        },
        [&] {
            settle();
            EXPECT_TRUE(rec->names().empty());
        });
    release(K::MetaLeft);
    EXPECT_TRUE(rec->wait_for("hold:release"));
    // Ctrl is still down here, but Meta is up, so the flag clears; a Meta key that stays down
    // would keep it set.
    EXPECT_FALSE(hotkey_active().load());
}

TEST_F(Listener, AnotherKeyCancelsAHeldModifierChord) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true, true));
    // A longer chord that ends in a key does not delay the shorter one: hold fires as soon as Meta
    // goes down. The T that follows cancels it and is used up by that, so other never fires.
    list.push_back(registration("other", "ctrl+meta+t", rec));
    apply_registrations(std::move(list));
    press(K::ControlLeft), press(K::MetaLeft), press(K::T);
    EXPECT_EQ(rec->names(), (Names{"hold:press", "hold:cancel"}));
    release(K::T), release(K::MetaLeft), release(K::ControlLeft);
    settle();
    // A cancel takes the place of the release; a held chord must not report both endings.
    EXPECT_EQ(rec->count("hold:release"), 0u);
}

TEST_F(Listener, AChordWithAKeyEndsWithTheKeysRelease) {
    test::LogCapture logs;
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+alt+space", rec, true));
    apply_registrations(std::move(list));
    press(K::ControlLeft), press(K::Alt), press(K::Space);
    EXPECT_EQ(rec->names(), (Names{"hold:press"}));
    EXPECT_TRUE(logs.has(log::Level::Debug,
                         "[APPLY] reg target: ctrl=true alt=true shift=false meta=false "
                         "main_key=Some(Space) => activated=true"));
    press(K::Space);  // auto-repeat
    // Unlike in a chord of modifiers alone, letting go of Ctrl leaves this one held, since only
    // its key decides the end.
    release(K::ControlLeft);
    EXPECT_EQ(rec->names(), (Names{"hold:press"}));
    release(K::Space);
    // Checked without waiting: the release of the key fires at once, with no grace.
    EXPECT_EQ(rec->names(), (Names{"hold:press", "hold:release"}));
    // Without every modifier the key alone does not match.
    press(K::Space);
    release(K::Space);
    EXPECT_EQ(rec->count("hold:press"), 1u);
}

TEST_F(Listener, EscapeDismissesTheNotchOnlyWhenNothingIsHeld) {
    int dismissed = 0;
    register_command_notch_dismiss([&] { ++dismissed; });
    set_command_notch_open(true);
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true, true));
    list.push_back(registration("toggle", "ctrl+alt+space", rec, true));
    list.push_back(registration("ask-orvel", "ctrl+alt+escape", rec));
    apply_registrations(std::move(list));

    // Nothing is held and no modifier is down, so Escape reaches the notch and matches no chord.
    press(K::Escape), release(K::Escape);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(rec->names().empty());

    press(K::ControlLeft), press(K::MetaLeft), press(K::Escape);  // cancels the modifier chord
    EXPECT_EQ(rec->names(), (Names{"hold:press", "hold:cancel"}));
    EXPECT_EQ(dismissed, 1);
    release(K::Escape), release(K::MetaLeft), release(K::ControlLeft);
    settle();
    rec->clear();

    // Toggle is held by its key, so Escape does not cancel it. Ctrl and Alt are still down, which
    // completes Ctrl+Alt+Escape, and the notch is left alone.
    press(K::ControlLeft), press(K::Alt), press(K::Space), press(K::Escape);
    EXPECT_EQ(rec->names(), (Names{"toggle:press", "ask-orvel:press"}));
    EXPECT_EQ(dismissed, 1);
}

TEST_F(Listener, PausedHotkeysStillTrackModifiers) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true));
    apply_registrations(std::move(list));
    hotkeys_paused().store(true);
    press(K::ControlRight);
    EXPECT_TRUE(get_modifier_state().ctrl);
    hotkeys_paused().store(false);
    // Completes the chord with the Ctrl pressed during the pause; had the pause hidden that key,
    // Meta alone would match nothing. Left and right keys set the same flag.
    press(K::MetaRight);
    EXPECT_EQ(rec->names(), (Names{"hold:press"}));

    hotkeys_paused().store(true);
    // The flag for Meta is cleared, but no release fires while paused, unlike for portal and
    // window edges, which end a hold even then.
    release(K::MetaRight);
    settle();
    EXPECT_EQ(rec->names(), (Names{"hold:press"}));
    EXPECT_EQ(get_modifier_state(), (ModifierState{true, false, false, false}));
    hotkeys_paused().store(false);
    // The first modifier release after the pause finds the chord broken and ends the hold that the
    // pause had left open.
    release(K::ControlRight);
    EXPECT_TRUE(rec->wait_for("hold:release"));
}

TEST_F(Listener, ExternallyOwnedRegistrationsAreLeftAlone) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true));
    list.push_back(registration("toggle", "ctrl+alt+space", rec, true));
    apply_registrations(std::move(list));
    set_portal_owned_ids({"toggle"});
    // Toggle is owned by its id in the portal set, hold by the watch, which covers chords of
    // modifiers alone; the listener must skip both.
    shell_modifier_watch().store(true);
    press(K::ControlLeft), press(K::MetaLeft), release(K::MetaLeft);
    press(K::Alt), press(K::Space), release(K::Space);
    settle();
    EXPECT_TRUE(rec->names().empty());

    shell_modifier_watch().store(false);
    // Ctrl and Alt are still down, so the chord matches, but dropping the watch does not free
    // toggle from the portal set.
    press(K::Space);
    EXPECT_TRUE(rec->names().empty());
    set_portal_owned_ids({});
    // The release comes first so that the next press is a fresh one and not an auto-repeat of the
    // Space already down.
    release(K::Space), press(K::Space);
    EXPECT_EQ(rec->names(), (Names{"toggle:press"}));
}

TEST_F(Listener, ResettingDictationEntriesLogsOnlyWhatItCleared) {
    test::LogCapture logs;
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true));
    list.push_back(registration("mode-cycle", "ctrl+shift+m", rec, false));
    apply_registrations(std::move(list));
    reset_dictation_registrations();
    // No entry was active, so the reset has nothing to report.
    EXPECT_FALSE(logs.has(log::Level::Info, "reset_dictation_registrations"));

    press(K::ControlLeft), press(K::ShiftLeft), press(K::M);  // not a dictation entry
    release(K::M), release(K::ShiftLeft);
    // Ctrl has stayed down since the mode-cycle chord, so Meta alone completes hold. That makes
    // exactly one active dictation entry for the reset to clear.
    press(K::MetaLeft);
    reset_dictation_registrations();
    EXPECT_TRUE(logs.has(log::Level::Info, "reset_dictation_registrations: cleared 1"));
    release(K::MetaLeft);
    settle();
    EXPECT_EQ(rec->count("hold:release"), 0u);  // the reset ended it without a callback
}

TEST_F(Listener, ParkedListsWaitAndCanBeTaken) {
    std::vector<HotkeyRegistration> list;
    list.push_back(registration("hold", "ctrl+meta", rec, true));
    // Parking must leave the installed list as it was, here empty from the fixture's reset.
    defer_registrations(std::move(list));
    {
        std::lock_guard lock(hotkey_registrations().mutex);
        EXPECT_TRUE(hotkey_registrations().entries.empty());
    }
    auto parked = take_pending_registrations();
    ASSERT_TRUE(parked);
    EXPECT_EQ(parked->size(), 1u);
    // Taking moves the parked list out, so a second take finds nothing and the same list cannot be
    // handed out twice.
    EXPECT_FALSE(take_pending_registrations());
}

TEST_F(Listener, KeysKnownByCodeMatchByCode) {
    HotkeyRegistration reg = registration("mode-cycle", "ctrl+a", rec);
    // The text is parsed only for its Ctrl; the key is then replaced by one known by its code
    // alone. With Ctrl down, code 192 must not match, while 191 fires both press and release.
    reg.hotkey.main_key = Key::by_code(191);
    std::vector<HotkeyRegistration> list;
    list.push_back(std::move(reg));
    apply_registrations(std::move(list));
    press(K::ControlLeft);
    handle_key_event(KeyEventType::Press, Key::by_code(192));
    EXPECT_TRUE(rec->names().empty());
    handle_key_event(KeyEventType::Press, Key::by_code(191));
    handle_key_event(KeyEventType::Release, Key::by_code(191));
    EXPECT_EQ(rec->names(), (Names{"mode-cycle:press", "mode-cycle:release"}));
}

}  // namespace
}  // namespace orvel::hotkey::testing
