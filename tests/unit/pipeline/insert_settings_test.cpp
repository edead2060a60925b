// The settings the insertion step derives: whether the clipboard may hold the
// text, and the per-application rule with the method made concrete.
#include <gtest/gtest.h>

#include "pipeline/insert_result.hpp"

namespace orvel::pipeline {
namespace {

using config::InjectionMethod;

config::AppConfig with_rules() {
    config::AppConfig c;
    c.privacy.sensitive_app_detection = true;  // default pattern: password managers
    c.formatting.injection_method = InjectionMethod::Auto;
    c.formatting.keystroke_delay_ms = 10;
    c.formatting.app_injection_rules = {
        {"code", std::nullopt, InjectionMethod::Keystrokes, 25, std::nullopt},
        {"vscode", std::nullopt, InjectionMethod::AccessibilityAPI, std::nullopt, 7},
        {"term", std::nullopt, InjectionMethod::Auto, std::nullopt, std::nullopt}};
    return c;
}

TEST(ClipboardFallback, SensitiveFlagOrMatchingPatternForbidsIt) {
    const auto c = with_rules();
    struct Case {
        std::optional<std::string> app;
        bool sensitive;
        bool permitted;
    };
    for (const auto& k : {Case{std::nullopt, false, true}, Case{std::nullopt, true, false},
                          Case{"gedit", false, true}, Case{"gedit", true, false},
                          Case{"KeePassXC", false, false}, Case{"bitwarden-desktop", false, false}})
        EXPECT_EQ(clipboard_fallback_permitted(c, k.app, k.sensitive), k.permitted)
            << k.app.value_or("<none>") << " sensitive=" << k.sensitive;

    auto off = c;
    off.privacy.sensitive_app_detection = false;
    EXPECT_TRUE(clipboard_fallback_permitted(off, std::string("keepassxc"), false));
}

TEST(EffectiveFormatting, FirstMatchingRuleInAnyCaseThenTheMethodMadeConcrete) {
    const auto c = with_rules();
    struct Case {
        std::optional<std::string> app;
        bool sensitive;
        InjectionMethod method;
        std::uint64_t delay;
    };
    for (const auto& k : {
             Case{"Code", false, InjectionMethod::Keystrokes, 25},
             Case{"vscode", false, InjectionMethod::Keystrokes, 25},  // the earlier rule wins
             Case{"gedit", false, InjectionMethod::Clipboard, 10},    // Auto pastes
             Case{"xterm", false, InjectionMethod::Keystrokes, 10},  // ...but types into a terminal
             Case{std::nullopt, false, InjectionMethod::Clipboard, 10},
             Case{"xterm", true, InjectionMethod::Keystrokes, 10},  // never the clipboard
             Case{"keepassxc", false, InjectionMethod::Keystrokes, 10},
         }) {
        const auto f = effective_formatting(c, k.app, k.sensitive);
        EXPECT_EQ(f.injection_method, k.method) << k.app.value_or("<none>");
        EXPECT_EQ(f.keystroke_delay_ms, k.delay) << k.app.value_or("<none>");
    }
    const auto s = injection_settings(effective_formatting(c, std::string("Code"), false));
    EXPECT_EQ(s.injection_method, injection::InjectionMethod::Keystrokes);
    EXPECT_EQ(s.keystroke_delay_ms, 25u);
    EXPECT_EQ(s.retry_attempts, c.formatting.retry_attempts);
}

// A terminal gives Ctrl+V to its program as one byte, so Auto types there; a
// method the user chose for the application still wins.
TEST(EffectiveFormatting, AutoTypesIntoTerminalEmulatorsUnlessARuleSaysOtherwise) {
    config::AppConfig c;
    c.formatting.injection_method = InjectionMethod::Auto;
    c.formatting.app_injection_rules = {
        {"konsole", std::nullopt, InjectionMethod::Clipboard, std::nullopt, std::nullopt},
        {"kitty", std::nullopt, InjectionMethod::Auto, std::nullopt, std::nullopt}};
    struct Case {
        std::optional<std::string> app;
        InjectionMethod method;
    };
    for (const auto& k : {
             Case{"xterm", InjectionMethod::Keystrokes},
             Case{"XTerm", InjectionMethod::Keystrokes},
             Case{"/usr/bin/xterm", InjectionMethod::Keystrokes},
             Case{"gnome-terminal-server", InjectionMethod::Keystrokes},
             Case{"org.gnome.Terminal", InjectionMethod::Keystrokes},
             Case{"kitty", InjectionMethod::Keystrokes},   // the rule leaves it to Auto
             Case{"konsole", InjectionMethod::Clipboard},  // the user's rule wins
             Case{"xtermx", InjectionMethod::Clipboard},   // names, not substrings
             Case{"firefox", InjectionMethod::Clipboard},
             Case{std::nullopt, InjectionMethod::Clipboard},
         }) {
        EXPECT_EQ(effective_formatting(c, k.app, false).injection_method, k.method)
            << k.app.value_or("<none>");
    }
    // A method chosen for every application is never second-guessed.
    c.formatting.injection_method = InjectionMethod::Clipboard;
    EXPECT_EQ(effective_formatting(c, std::string("xterm"), false).injection_method,
              InjectionMethod::Clipboard);
}

}  // namespace
}  // namespace orvel::pipeline
