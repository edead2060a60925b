// The settings check of a new hotkey: one sentence per refusal, none when fine.
#include "hotkey/validate.hpp"

#include <gtest/gtest.h>

namespace orvel::hotkey {
namespace {

const std::string kCaps = "Caps Lock cannot be used in a shortcut. Choose another key.";
const std::string kChoose = "Choose a key combination.";
const std::string kTwoKeys = "Use one key with modifiers, or hold two modifiers together.";

std::string typing(const std::string& d) {
    return d + " is used while typing. Add Ctrl, Alt, or Super, or use F1\u2013F12.";
}
std::string editing(const std::string& d) {
    return d + " is used for editing and clipboard actions. Choose another shortcut.";
}
std::string reserved(const std::string& d, const std::string& reason) {
    return d + " is reserved by Linux (" + reason + "). Choose another shortcut.";
}
std::string alone(const std::string& d) {
    return d + " cannot be used by itself. Hold two modifiers or add a key.";
}
std::string menu(const std::string& d) {
    return d + " opens the system menu. Hold two modifiers or add a key.";
}
std::string unknown(const std::string& d) {
    return d + " uses a key that cannot be part of a shortcut. Choose another key.";
}

TEST(ValidateHotkey, Table) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Ctrl+Alt+Space", std::nullopt},
        {"Ctrl + Alt + Space", std::nullopt},
        {"ctrl+shift", std::nullopt},
        {"F5", std::nullopt},
        {"F13", std::nullopt},
        {"F24", std::nullopt},
        {"Shift+F5", std::nullopt},
        {"Ctrl+F5", std::nullopt},
        {"Ctrl+Shift+C", std::nullopt},
        {"Ctrl+Alt+T", reserved("Ctrl+Alt+T", "open terminal")},
        {"Ctrl + Alt + T", reserved("Ctrl+Alt+T", "open terminal")},
        {"super+l", reserved("Super+l", "lock screen")},
        {"win+l", reserved("Super+l", "lock screen")},
        {"command+l", reserved("Super+l", "lock screen")},
        {"ctrl+cmd+d", reserved("ctrl+Super+d", "minimize windows")},
        {"super", menu("Super")},
        {"Meta+Super", menu("Super+Super")},
        {"ctrl", alone("ctrl")},
        {"ctrl+control", alone("ctrl+control")},
        {"+", kChoose},
        {" + + ", kChoose},
        {"a", typing("a")},
        {"shift+a", typing("shift+a")},
        {"escape", typing("escape")},
        {"f0", typing("f0")},
        {"f25", typing("f25")},
        {"f", typing("f")},
        {"ctrl+a+b", kTwoKeys},
        {"ctrl+a+a", editing("ctrl+a+a")},
        {"caps", kCaps},
        {"capslock+a", kCaps},
        {"ctrl+capslock", kCaps},
        {"CTRL+V", editing("CTRL+V")},
        {"ctrl+Z", editing("ctrl+Z")},
        {"ctrl+y", editing("ctrl+y")},
        {"Ctrl+Shift+Z", editing("Ctrl+Shift+Z")},
        {"ctrl+shift+y", std::nullopt},
        {"ctrl+alt+v", std::nullopt},
        {"alt+c", std::nullopt},
        {"super+c", std::nullopt},
        {"ctrl+alt+del", reserved("ctrl+alt+del", "log out")},
        {"super+\u2191", reserved("Super+\u2191", "window tiling")},
        {"super+arrowup", reserved("Super+arrowup", "window tiling")},
        {"ctrl+alt+f1", reserved("ctrl+alt+f1", "switch virtual console")},
        {"ctrl+alt+f12", reserved("ctrl+alt+f12", "switch virtual console")},
        {"ctrl+alt+F01", reserved("ctrl+alt+F01", "switch virtual console")},
        {"ctrl+alt+f13", std::nullopt},
        {"ctrl+alt+shift+f1", std::nullopt},
        {"super+0", std::nullopt},
        {"super+1", reserved("Super+1", "app switch")},
        {"super+9", reserved("Super+9", "app switch")},
        {"Shift+Super+Space", reserved("Shift+Super+Space", "input source")},
        {"alt+shift+tab", reserved("alt+shift+tab", "switch windows")},
        {"shift+super+tab", reserved("shift+Super+tab", "switch windows")},
        {"opt+space", reserved("opt+space", "window menu")},
        {"alt+f4", reserved("alt+f4", "close window")},
        {"shift+meta+esc", reserved("shift+Super+esc", "system escape")},
        // Keys no hotkey road can deliver are refused before they are stored.
        {"ctrl+alt+semicolon", unknown("ctrl+alt+semicolon")},
        {"ctrl+alt+;", unknown("ctrl+alt+;")},
        {"ctrl+f25", unknown("ctrl+f25")},
        {"super+kp_1", unknown("Super+kp_1")},
        {"ctrl+alt+return", std::nullopt},
        {"ctrl+alt+pgup", std::nullopt},
        {"ctrl+alt+printscreen", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(validate_hotkey_for_os(text, "linux"), expected);
    }
}

TEST(LinuxReservedReason, HasFiftyChords) {
    int reserved = 0;
    const std::vector<std::string> mods = {"",           "ctrl+",       "alt+",
                                           "shift+",     "meta+",       "ctrl+alt+",
                                           "alt+shift+", "shift+meta+", "ctrl+meta+"};
    std::vector<std::string> keys = {"tab",  "esc",  "space", "up",
                                     "down", "left", "right", "delete"};
    for (char c = 'a'; c <= 'z'; ++c) keys.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
    for (int n = 1; n <= 13; ++n) keys.push_back("f" + std::to_string(n));
    for (const auto& m : mods)
        for (const auto& k : keys)
            if (linux_reserved_reason(m + k)) ++reserved;
    EXPECT_EQ(reserved, 50);
    EXPECT_EQ(linux_reserved_reason("ctrl+alt+f007"), "switch virtual console");
    EXPECT_EQ(linux_reserved_reason("ctrl+alt+f007x"), std::nullopt);
    EXPECT_EQ(linux_reserved_reason("ctrl+alt+f09"), "switch virtual console");
}

TEST(CanonicalMainKey, Aliases) {
    EXPECT_EQ(canonical_main_key("return"), "enter");
    EXPECT_EQ(canonical_main_key("pgdn"), "pagedown");
    EXPECT_EQ(canonical_main_key("\u2192"), "right");
    EXPECT_EQ(canonical_main_key("~"), "backquote");
    EXPECT_EQ(canonical_main_key("prtsc"), "printscreen");
    EXPECT_EQ(canonical_main_key("capslock"), "caps");
    EXPECT_EQ(canonical_main_key("spacebar"), "space");
    EXPECT_EQ(canonical_main_key("home"), "home");
}

}  // namespace
}  // namespace orvel::hotkey
