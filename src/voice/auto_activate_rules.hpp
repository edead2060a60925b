#pragma once
// The rules that pick a dictation mode for the application in front: each
// mode may name applications, window titles or web sites; the first mode (in
// list order) with a matching rule wins. Also the mode to return to when no
// rule matches any more, and the language names the language hotkey shows.
// Pure functions of a settings copy; the loop that applies them lives with
// the application's background tasks.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace orvel::voice {

// Rules of "any" and "linux" apply here.
bool rule_applies_on_this_system(const config::AutoActivateRule& rule);
// Some mode carries a rule that applies here.
bool any_applicable_rule(const config::AppConfig& settings);

// One rule against the foreground. The trimmed pattern is an RE2 expression
// sought anywhere in its subject: the lower-cased application name
// (ProcessName, BundleId), the title (WindowTitle), or the browser host
// (BrowserUrl, only for a browser and a known host). Window titles are
// written by web pages, so patterns never run on a backtracking engine. A
// pattern that does not compile is logged and never matches.
bool auto_activate_rule_matches(const config::AutoActivateRule& rule, std::string_view app_name,
                                std::string_view window_title,
                                const std::optional<std::string>& browser_host);

// The address of the browser window in front, asked for at most once per
// evaluation and only when a BrowserUrl rule is reached.
using BrowserUrlSource = std::function<std::optional<std::string>()>;

struct RulesVerdict {
    std::optional<std::string> mode_id;  // the first mode whose rule matched
    bool by_browser_url = false;         // that rule looked at the browser's host
    // A BrowserUrl rule was reached for a browser whose address is not known.
    bool browser_url_unknown = false;
};

// All applicable rules in mode order, then rule order. The patterns are
// compiled once while the set of patterns stays the same (an unchanged
// pattern is never compiled again, so an invalid one is reported once).
RulesVerdict evaluate_auto_activate_rules(const config::AppConfig& settings,
                                          std::string_view app_name, std::string_view window_title,
                                          const BrowserUrlSource& browser_url);
std::optional<std::string> match_auto_activate_rules(const config::AppConfig& settings,
                                                     std::string_view app_name,
                                                     std::string_view window_title,
                                                     const BrowserUrlSource& browser_url);

// The trimmed `default_mode_id` when a mode has exactly that id, else
// "default".
std::string resolve_auto_activate_restore_mode_id(const config::AppConfig& settings);

// The English name of a transcription language code (exact, case-sensitive);
// other codes unchanged.
std::string language_display_name(std::string_view code);

}  // namespace orvel::voice
