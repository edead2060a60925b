// Hotkey texts to key combinations, and the one key vocabulary that parsing,
// validation, the desktop's spellings and the read-back share.
#include "hotkey/parse.hpp"

#include <gtest/gtest.h>

#include "hotkey/formats.hpp"
#include "hotkey/shortcut_text.hpp"
#include "hotkey/validate.hpp"
#include "hotkey/vocabulary.hpp"

namespace orvel::hotkey {
namespace {

ParsedHotkey chord(std::optional<KeyName> key, bool ctrl, bool alt, bool shift, bool meta) {
    ParsedHotkey h;
    if (key) h.main_key = Key::named(*key);
    h.ctrl = ctrl, h.alt = alt, h.shift = shift, h.meta = meta;
    return h;
}

struct ParseCase {
    const char* text;
    std::optional<ParsedHotkey> expected;
    const char* error = "";
};

TEST(ParseHotkey, Table) {
    const std::vector<ParseCase> cases = {
        {"Ctrl+Shift+A", chord(KeyName::A, true, false, true, false)},
        {"ctrl + shift + a", chord(KeyName::A, true, false, true, false)},
        {"SHIFT+control+a", chord(KeyName::A, true, false, true, false)},
        {"Ctrl+Meta", chord(std::nullopt, true, false, false, true)},
        {"ctrl+super", chord(std::nullopt, true, false, false, true)},
        {"win+cmd+command", chord(std::nullopt, false, false, false, true)},
        {"opt+option+alt", chord(std::nullopt, false, true, false, false)},
        {"a+b", chord(KeyName::B, false, false, false, false)},
        {"ctrl+enter", chord(KeyName::Return, true, false, false, false)},
        {"ctrl+return", chord(KeyName::Return, true, false, false, false)},
        {"page_down", chord(KeyName::PageDown, false, false, false, false)},
        {"pagedown", chord(KeyName::PageDown, false, false, false, false)},
        {"pgdn", chord(KeyName::PageDown, false, false, false, false)},
        {"Ctrl+Alt+Space", chord(KeyName::Space, true, true, false, false)},
        {"spacebar", chord(KeyName::Space, false, false, false, false)},
        {"F12", chord(KeyName::F12, false, false, false, false)},
        {"f13", chord(KeyName::F13, false, false, false, false)},
        {"Super+F24", chord(KeyName::F24, false, false, false, true)},
        {"ctrl+F01", chord(KeyName::F1, true, false, false, false)},
        {"ctrl+shift+1", chord(KeyName::Num1, true, false, true, false)},
        {"alt+0", chord(KeyName::Num0, false, true, false, false)},
        {"super+arrowup", chord(KeyName::UpArrow, false, false, false, true)},
        {"super+\u2190", chord(KeyName::LeftArrow, false, false, false, true)},
        {"ctrl+esc", chord(KeyName::Escape, true, false, false, false)},
        {"ctrl+del", chord(KeyName::Delete, true, false, false, false)},
        {"ctrl+ins", chord(KeyName::Insert, true, false, false, false)},
        {"alt+prtsc", chord(KeyName::PrintScreen, false, true, false, false)},
        {"ctrl+alt+grave", chord(KeyName::BackQuote, true, true, false, false)},
        {"ctrl+alt+`", chord(KeyName::BackQuote, true, true, false, false)},
        {"ctrl+", std::nullopt, "Unknown key code: "},
        {"", std::nullopt, "Unknown key code: "},
        {"   ", std::nullopt, "Unknown key code: "},
        {"ctrl+f25", std::nullopt, "Unknown key code: f25"},
        {"ctrl+f0", std::nullopt, "Unknown key code: f0"},
        {"ctrl+kp_1", std::nullopt, "Unknown key code: kp_1"},
        {"ctrl+capslock", std::nullopt, "Unknown key code: capslock"},
        {"ctrl+;", std::nullopt, "Unknown key code: ;"},
        {"ctrl+altgr", std::nullopt, "Unknown key code: altgr"},
        {"Ctrl+ Foo ", std::nullopt, "Unknown key code: Foo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_hotkey(c.text);
        if (c.expected) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(ParseHotkey, EqualityOfKeysReportedByCode) {
    ParsedHotkey a = chord(std::nullopt, true, false, false, false);
    ParsedHotkey b = a;
    a.main_key = Key::by_code(191);
    b.main_key = Key::by_code(191);
    EXPECT_EQ(a, b);
    b.main_key = Key::by_code(192);
    EXPECT_NE(a, b);
    b.main_key = Key::named(KeyName::A);
    EXPECT_NE(a, b);
    EXPECT_EQ(modifier_count(chord(KeyName::A, true, true, true, true)), 4);
    EXPECT_EQ(modifier_count(chord(KeyName::A, false, false, false, false)), 0);
}

TEST(HotkeyStored, NamesEveryKeyOfTheVocabulary) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"meta+space", "Super+Space"},
        {"ctrl+alt+shift+meta+f5", "Ctrl+Alt+Shift+Super+F5"},
        {"ctrl+enter", "Ctrl+Return"},
        {"alt+z", "Alt+Z"},
        {"ctrl+meta", "Ctrl+Super"},
        {"ctrl+shift+1", "Ctrl+Shift+1"},
        {"super+up", "Super+Up"},
        {"ctrl+pgup", "Ctrl+Page_Up"},
        {"ctrl+f13", "Ctrl+F13"},
        {"alt+esc", "Alt+Escape"},
        {"ctrl+backspace", "Ctrl+BackSpace"},
        {"ctrl+del", "Ctrl+Delete"},
        {"ctrl+alt+`", "Ctrl+Alt+grave"},
    };
    for (const auto& [text, stored] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse_hotkey(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(hotkey_stored(*parsed), stored);
    }
    EXPECT_EQ(hotkey_stored(ParsedHotkey{}), "");
}

TEST(ShortcutDescription, KnownIdsOnly) {
    EXPECT_EQ(shortcut_description("hold"), "Hold to dictate");
    EXPECT_EQ(shortcut_description("toggle"), "Start or stop dictation");
    EXPECT_EQ(shortcut_description("ask-orvel"), "Ask Orvel");
    EXPECT_EQ(shortcut_description("mode-cycle"), "Switch dictation profile");
    EXPECT_EQ(shortcut_description("voice-edit"), "Voice edit");
    EXPECT_EQ(shortcut_description("language-toggle"), "Swap recognition languages");
    EXPECT_FALSE(shortcut_description("Hold"));
    EXPECT_FALSE(shortcut_description("paste"));
}

// Every word of the vocabulary survives the whole road: parsed, written for
// the desktop, turned into a portal trigger and a GTK accelerator, read back
// from GNOME, and parsed again to the same combination.
TEST(SharedVocabulary, EveryKeyComesBackFromTheDesktopAsItself) {
    std::vector<std::string> words = {
        "esc",         "escape",    "tab",    "del",      "delete",    "ins",      "insert",
        "home",        "end",       "pageup", "page_up",  "pgup",      "pagedown", "page_down",
        "pgdn",        "up",        "down",   "left",     "right",     "arrowup",  "\u2193",
        "enter",       "return",    "space",  "spacebar", "backspace", "print",    "prtsc",
        "printscreen", "backquote", "`",      "~",        "grave"};
    for (char c = 'a'; c <= 'z'; ++c) words.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) words.emplace_back(1, c);
    for (int n = 1; n <= 24; ++n) words.push_back("f" + std::to_string(n));

    for (const auto& word : words) {
        for (const char* mods : {"ctrl+", "ctrl+alt+", "shift+super+"}) {
            const std::string text = mods + word;
            SCOPED_TRACE(text);
            auto parsed = parse_hotkey(text);
            ASSERT_TRUE(parsed) << parsed.error();
            const std::string stored = hotkey_stored(*parsed);
            auto again = parse_hotkey(stored);
            ASSERT_TRUE(again) << stored;
            EXPECT_EQ(*again, *parsed);
            EXPECT_TRUE(portal_preferred_trigger(stored));
            auto accel = gtk_accelerator(stored);
            ASSERT_TRUE(accel);
            auto back = hotkey_from_gtk_accelerator(*accel);
            ASSERT_TRUE(back) << *accel;
            auto read = parse_hotkey(*back);
            ASSERT_TRUE(read) << *accel << " read back as " << *back;
            EXPECT_EQ(*read, *parsed) << *accel << " read back as " << *back;
        }
    }
}

// Whatever the settings check accepts, the registrations can parse.
TEST(SharedVocabulary, AnAcceptedHotkeyAlwaysParses) {
    const std::vector<std::string> keys = {
        "a",    "z",        "0",         "9",      "f1",        "f12",         "f13",   "f24",
        "f25",  "f0",       "f01",       "enter",  "return",    "esc",         "del",   "ins",
        "pgup", "pagedown", "arrowleft", "\u2192", "spacebar",  "printscreen", "prtsc", "backquote",
        "~",    "caps",     "kp_1",      ";",      "semicolon", "\u00e4",      "altgr", "menu",
        "foo",  "tab",      "backspace", "home",   "end"};
    const std::vector<std::string> mods = {"",       "shift+",    "ctrl+",       "alt+",
                                           "super+", "ctrl+alt+", "ctrl+shift+", "alt+super+"};
    int accepted = 0;
    for (const auto& m : mods) {
        for (const auto& k : keys) {
            const std::string text = m + k;
            if (validate_hotkey_for_os(text, "linux")) continue;
            ++accepted;
            EXPECT_TRUE(parse_hotkey(text)) << text << " is accepted but does not parse";
        }
    }
    EXPECT_GT(accepted, 100);
    for (const char* chord : {"ctrl+shift", "ctrl+alt+super", "shift+meta"}) {
        EXPECT_FALSE(validate_hotkey_for_os(chord, "linux"));
        EXPECT_TRUE(parse_hotkey(chord));
    }
}

}  // namespace
}  // namespace orvel::hotkey
