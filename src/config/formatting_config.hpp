#pragma once
// Formatting and text-insertion settings with their per-application rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::config {

enum class InjectionMethod : std::uint8_t { Keystrokes, Clipboard, AccessibilityAPI, Auto };

struct FormattingRule {
    std::string pattern;
    std::string replacement;
    bool enabled = true;
    bool is_regex = true;

    bool operator==(const FormattingRule&) const = default;
};

struct AppInjectionRule {
    std::string process_name;  // matched case-insensitively as a substring
    std::optional<std::string> display_name;
    InjectionMethod method = InjectionMethod::Auto;
    std::optional<std::uint64_t> keystroke_delay_ms;
    std::optional<std::uint64_t> clipboard_threshold;

    bool operator==(const AppInjectionRule&) const = default;
};

struct FormattingConfig {
    bool voice_commands = true;
    bool filler_word_removal = false;
    bool auto_punctuation = true;
    std::vector<FormattingRule> custom_rules;
    InjectionMethod injection_method = InjectionMethod::Auto;
    std::uint64_t keystroke_delay_ms = 10;
    std::uint64_t clipboard_threshold = 50;
    std::uint32_t retry_attempts = 3;
    std::uint64_t retry_delay_ms = 100;
    std::vector<std::string> force_clipboard_apps;
    std::vector<AppInjectionRule> app_injection_rules = {
        AppInjectionRule{"notepad.exe", "Notepad", InjectionMethod::Clipboard, {}, {}}};

    // The default formatting settings (the same as a value-initialised record).
    static FormattingConfig default_config() { return {}; }

    // A copy with the first rule whose lower-cased `process_name` occurs in
    // the lower-cased application name applied; unchanged without a name, for
    // a blank one or when no rule matches.
    FormattingConfig with_applied_app_rules(std::optional<std::string_view> app_name) const;

    bool operator==(const FormattingConfig&) const = default;
};

// The ranges the configuration manager enforces after loading and before
// each save: keystroke delay at most 100 ms, clipboard threshold 1..100000,
// retry attempts 1..20, retry delay at most 5000 ms; the same for the
// overrides of every per-application rule.
void clamp_formatting(FormattingConfig& formatting);

}  // namespace orvel::config
