// The desktop spellings of a chord: portal trigger, GTK accelerator and back,
// and the modifier-only chord label.
#include "hotkey/formats.hpp"

#include <gtest/gtest.h>

namespace orvel::hotkey {
namespace {

using Opt = std::optional<std::string>;

// Checks the conversions between the user's spelling of a chord and the spellings of the desktop,
// one table per direction. An empty optional marks text that cannot be expressed, such as a chord
// without a key or with two keys. Towards the desktop, modifiers keep the order they were typed
// in; on the way back and in the modifier-only label they take the fixed order Ctrl, Alt, Shift,
// Super.
TEST(PortalPreferredTrigger, Table) {
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"ctrl+alt+space", "CTRL+ALT+space"},
        {"alt+ctrl+x", "ALT+CTRL+x"},
        {"Ctrl+Shift+F5", "CTRL+SHIFT+F5"},
        {"super+a", "LOGO+a"},
        {"ctrl + esc", "CTRL+Escape"},
        {"a", "a"},
        {"ctrl+A", "CTRL+a"},
        {"ctrl+control+a", "CTRL+a"},
        {"ctrl++a", "CTRL+a"},
        {"f12", "F12"},
        {"Ctrl+F01", "CTRL+F1"},
        {"Super+Return", "LOGO+Return"},
        {"enter", "Return"},
        {"ctrl+backspace", "CTRL+BackSpace"},
        {"shift+tab", "SHIFT+Tab"},
        // Keysym names are case-sensitive: the desktop only binds real ones.
        {"opt+f13", "ALT+F13"},
        {"ctrl+page_up", "CTRL+Page_Up"},
        {"ctrl+delete", "CTRL+Delete"},
        {"super+up", "LOGO+Up"},
        {"ctrl+1", "CTRL+1"},
        {"ctrl+\u00e4", "CTRL+\u00e4"},
        {"ctrl+alt", std::nullopt},
        {"alt", std::nullopt},
        {"ctrl+a+b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Names the failing row, since all rows share one expectation.
        SCOPED_TRACE(text);
        EXPECT_EQ(portal_preferred_trigger(text), expected);
    }
}

TEST(PortalModifierToken, Words) {
    EXPECT_EQ(portal_modifier_token("Control"), "CTRL");
    EXPECT_EQ(portal_modifier_token("OPTION"), "ALT");
    EXPECT_EQ(portal_modifier_token("shift"), "SHIFT");
    EXPECT_EQ(portal_modifier_token("cmd"), "LOGO");
    // The word primary is unknown here and in gtk_accelerator, although the reverse conversion
    // reads the Primary token as Ctrl.
    EXPECT_EQ(portal_modifier_token("primary"), std::nullopt);
    EXPECT_EQ(portal_keysym("SPACEBAR"), "space");
    EXPECT_EQ(portal_keysym("Esc"), "Escape");
    // F13 still counts as a function key, but F25 does not and falls through to plain lowercased
    // text.
    EXPECT_EQ(portal_keysym("F25"), "f25");
}

TEST(GtkAccelerator, Table) {
    // Aliases, empty parts and leading zeros are resolved first: ctrl++a skips the empty middle
    // part, F01 becomes F1 and pgdn becomes Page_Down.
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"ctrl+alt+space", "<Control><Alt>space"},
        {"alt+ctrl+x", "<Alt><Control>x"},
        {"shift+ctrl+alt+super+k", "<Shift><Control><Alt><Super>k"},
        {"ctrl+F01", "<Control>F1"},
        {"enter", "Return"},
        {"ctrl+A", "<Control>a"},
        {"ctrl++a", "<Control>a"},
        {"super+f13", "<Super>F13"},
        {"ctrl+pgdn", "<Control>Page_Down"},
        {"primary+x", std::nullopt},
        {"ctrl+alt", std::nullopt},
        {"ctrl+a+b", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(gtk_accelerator(text), expected);
    }
}

TEST(HotkeyFromGtkAccelerator, Table) {
    // Bracketed tokens count as modifiers only at the front. For <Control>x<Alt> the first token
    // gives Ctrl and the rest, x<Alt>, is taken as the key and lowercased, giving Ctrl+x<alt>.
    // Function keys are recognised up to F255, so f256 stays lowercase, and f01 keeps its zero,
    // unlike in the other direction.
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"<Control><Alt>space", "Ctrl+Alt+Space"},
        {"<Alt><Control>x", "Ctrl+Alt+X"},
        {"<Primary>x", "Ctrl+X"},
        {"<Mod4><Mod1>x", "Alt+Super+X"},
        {"<Control>KP_Enter", "Ctrl+Return"},
        {"<Super>BackSpace", "Super+BackSpace"},
        {"<Release>x", "X"},
        {"<Control>a", "Ctrl+A"},
        {"<Control><Control>x", "Ctrl+X"},
        {"<Control><Primary>x", "Ctrl+X"},
        {"<Control> x", "Ctrl+X"},
        {"  <Shift><Super>Tab  ", "Shift+Super+Tab"},
        {"<Control>x<Alt>", "Ctrl+x<alt>"},
        {"Control>x", "control>x"},
        {"f13", "F13"},
        {"F25", "F25"},
        {"F255", "F255"},
        {"f256", "f256"},
        {"f01", "F01"},
        {"f0", "F0"},
        {"<Control>1", "Ctrl+1"},
        {"<Control>Page_Up", "Ctrl+page_up"},
        {"<Alt>grave", "Alt+grave"},
        {"<Control>", std::nullopt},
        {"<Control", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hotkey_from_gtk_accelerator(text), expected);
    }
}

TEST(ModifierOnlyChord, Table) {
    // Aliases of one modifier collapse, so win+cmd gives a single Super. A digit counts as a key
    // and rules the label out, and a lone plus holds no modifier at all.
    const std::vector<std::pair<const char*, Opt>> cases = {
        {"alt+ctrl", "Ctrl+Alt"}, {"super+shift", "Shift+Super"}, {"win+cmd", "Super"},
        {"shift", "Shift"},       {"ctrl+a", std::nullopt},       {"", std::nullopt},
        {"+", std::nullopt},      {"Ctrl+Shift+1", std::nullopt}, {"meta+CTRL", "Ctrl+Super"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(modifier_only_chord(text), expected);
    }
}

}  // namespace
}  // namespace orvel::hotkey
