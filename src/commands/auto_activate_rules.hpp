#pragma once
// Which dictation mode is in force: the active mode, the auto-activation
// rules that pick a mode for the foreground application, the mode to return
// to when no rule matches any more, and the language names the language
// hotkey shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace orvel::app {
struct AppState;
}

namespace orvel::commands {

// The mode with `active_mode_id` (exact bytes), else "default", else the
// first built-in mode.
config::DictationMode find_active_mode(const config::AppConfig& settings);

// Rules of "any" and "linux" apply here.
bool rule_applies_on_this_system(const config::AutoActivateRule& rule);
// Some mode carries a rule that applies here.
bool any_applicable_rule(const config::AppConfig& settings);

// One rule against the foreground. The pattern is an RE2 expression sought
// anywhere in its subject (the lower-cased application name for ProcessName
// and BundleId, the title for WindowTitle, the browser host for BrowserUrl
// when the application is a browser). A pattern that does not compile is
// logged and never matches.
bool auto_activate_rule_matches(const config::AutoActivateRule& rule, std::string_view app_name,
                                std::string_view window_title,
                                const std::optional<std::string>& browser_host);

// The id of the first mode (list order) with an applicable rule matching the
// foreground. The browser host is asked for once per call, and only when a
// BrowserUrl rule is reached. Patterns are compiled once per set of rules
// and reused while the rules stay the same.
std::optional<std::string> match_auto_activate_rules(const config::AppConfig& settings,
                                                     std::string_view app_name,
                                                     std::string_view window_title,
                                                     std::uint64_t window_id, app::AppState& state);

// The trimmed `default_mode_id` when a mode has it, else "default".
std::string resolve_auto_activate_restore_mode_id(const config::AppConfig& settings);

// After the user chose a mode by hand: keeps the tracking only when the
// rules would pick exactly that mode for the application in front.
void reconcile_auto_activate_after_manual_mode_change(app::AppState& state,
                                                      std::string_view new_mode_id);

// The English name of a transcription language code; other codes unchanged.
std::string language_display_name(std::string_view code);

}  // namespace orvel::commands
