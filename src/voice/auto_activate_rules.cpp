/*
 * Picks the mode whose rule matches the active application, window title or browser host.
 * Evaluation first gets the compiled patterns from a process-wide cache guarded by a mutex, then
 * walks modes and rules in order and stops at the first match. The browser is asked for its URL
 * only if a URL rule is reached. The remaining functions answer smaller questions about rules, the
 * mode to return to and language names.
 */
#include "voice/auto_activate_rules.hpp"

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "log/log.hpp"
#include "voice/browser_url.hpp"

namespace orvel::voice {

namespace {

constexpr std::string_view kTarget = "orvel_voice";

using config::AutoActivateOs;
using config::AutoActivateRule;
using config::PatternType;

using CompiledPattern = std::shared_ptr<const RE2>;  // null: the pattern does not compile

CompiledPattern compile_pattern(const std::string& trimmed) {
    RE2::Options options;
    // RE2's own logging is off because the failure is reported below through the program's log.
    options.set_log_errors(false);
    auto re = std::make_shared<RE2>(trimmed, options);
    if (!re->ok()) {
        log::warn(kTarget, "Auto-activate invalid regex pattern: {}", re->error());
        return nullptr;
    }
    return re;
}

// The compiled patterns of the rules last evaluated. A new rule set reuses
// what it shares with the old one, so editing one rule compiles only that
// rule and an invalid pattern is reported when it first appears, not on every
// tick.
struct CompiledRules {
    std::vector<std::string> key;  // trimmed applicable patterns, in rule order
    std::unordered_map<std::string, CompiledPattern> by_pattern;
};

// Blank and repeated patterns stay in the key; they are skipped when compiling. Reordering rules
// changes the key, but the compiled patterns are then carried over.
std::vector<std::string> pattern_key(const config::AppConfig& settings) {
    std::vector<std::string> key;
    for (const auto& mode : settings.modes)
        for (const auto& rule : mode.auto_activate_rules)
            if (rule_applies_on_this_system(rule)) key.emplace_back(text::trim(rule.app_pattern));
    return key;
}

std::mutex& rules_mutex() {
    static std::mutex m;
    return m;
}
// Read and replaced only with rules_mutex() held.
std::shared_ptr<const CompiledRules>& rules_slot() {
    static std::shared_ptr<const CompiledRules> cached;
    return cached;
}

std::shared_ptr<const CompiledRules> compiled_rules(const config::AppConfig& settings) {
    auto key = pattern_key(settings);
    std::lock_guard lock(rules_mutex());
    auto& cached = rules_slot();
    // Callers get shared ownership, so a set being evaluated stays alive even if another thread
    // replaces the cached one meanwhile.
    if (cached && cached->key == key) return cached;
    auto fresh = std::make_shared<CompiledRules>();
    for (const auto& pattern : key) {
        if (pattern.empty() || fresh->by_pattern.contains(pattern)) continue;
        CompiledPattern re;
        if (cached) {
            // A stored null is carried over too, which keeps an invalid pattern from being
            // compiled and logged again.
            if (auto it = cached->by_pattern.find(pattern); it != cached->by_pattern.end())
                re = it->second;
            else
                re = compile_pattern(pattern);
        } else {
            re = compile_pattern(pattern);
        }
        fresh->by_pattern.emplace(pattern, std::move(re));
    }
    // Moved only now, because the loop above iterates over `key`.
    fresh->key = std::move(key);
    cached = std::move(fresh);
    return cached;
}

bool rule_matches_with(const RE2* re, const AutoActivateRule& rule, std::string_view app_name,
                       std::string_view window_title, const std::optional<std::string>& host,
                       bool browser) {
    if (!re) return false;
    // Declared outside the switch because `subject` may point into it until the match at the end.
    std::string lowered;
    std::string_view subject;
    switch (rule.pattern_type) {
        case PatternType::ProcessName:
        case PatternType::BundleId:
            lowered = text::to_lower(app_name);
            subject = lowered;
            break;
        case PatternType::WindowTitle: subject = window_title; break;
        case PatternType::BrowserUrl:
            // Without a known host a URL rule cannot match, not even with a pattern such as ".*".
            if (!browser || !host) return false;
            subject = *host;
            break;
    }
    // The match is unanchored: "fire" matches "firefox", and a pattern needs ^ and $ to demand the
    // whole subject.
    return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *re);
}

}  // namespace

bool rule_applies_on_this_system(const AutoActivateRule& rule) {
    return rule.os == AutoActivateOs::Any || rule.os == AutoActivateOs::Linux;
}

bool any_applicable_rule(const config::AppConfig& settings) {
    for (const auto& mode : settings.modes)
        for (const auto& rule : mode.auto_activate_rules)
            if (rule_applies_on_this_system(rule)) return true;
    return false;
}

// Tests one rule without the cache, so the pattern is compiled on each call and an invalid one is
// logged each time. The caller supplies the host.
bool auto_activate_rule_matches(const AutoActivateRule& rule, std::string_view app_name,
                                std::string_view window_title,
                                const std::optional<std::string>& browser_host) {
    const std::string pattern(text::trim(rule.app_pattern));
    if (pattern.empty()) return false;
    const auto re = compile_pattern(pattern);
    const bool browser = rule.pattern_type == PatternType::BrowserUrl && is_browser(app_name);
    return rule_matches_with(re.get(), rule, app_name, window_title, browser_host, browser);
}

// Earlier modes win over later ones, and within a mode earlier rules win. With no match, mode_id
// stays as the verdict was created.
RulesVerdict evaluate_auto_activate_rules(const config::AppConfig& settings,
                                          std::string_view app_name, std::string_view window_title,
                                          const BrowserUrlSource& browser_url) {
    const auto compiled = compiled_rules(settings);
    RulesVerdict verdict;
    bool url_fetched = false;
    bool browser = false;
    std::optional<std::string> host;
    for (const auto& mode : settings.modes) {
        for (const auto& rule : mode.auto_activate_rules) {
            if (!rule_applies_on_this_system(rule)) continue;
            const std::string pattern(text::trim(rule.app_pattern));
            if (pattern.empty()) continue;
            const bool url_rule = rule.pattern_type == PatternType::BrowserUrl;
            // The flag is set before asking, so a failed lookup is not repeated for the next URL
            // rule in this evaluation.
            if (url_rule && !url_fetched) {
                url_fetched = true;
                browser = is_browser(app_name);
                if (browser && browser_url) {
                    if (auto url = browser_url()) host = extract_host(*url);
                }
                // Tells "the browser's address could not be read" apart from "no rule matched". It
                // stays set even if a later rule of another type matches.
                verdict.browser_url_unknown = browser && !host;
            }
            const auto it = compiled->by_pattern.find(pattern);
            // The raw pointer is valid because `compiled` holds the set for the whole evaluation.
            // A null, from an invalid pattern, simply never matches.
            const RE2* re = it == compiled->by_pattern.end() ? nullptr : it->second.get();
            if (rule_matches_with(re, rule, app_name, window_title, host, browser)) {
                verdict.mode_id = mode.id;
                verdict.by_browser_url = url_rule;
                return verdict;
            }
        }
    }
    return verdict;
}

std::optional<std::string> match_auto_activate_rules(const config::AppConfig& settings,
                                                     std::string_view app_name,
                                                     std::string_view window_title,
                                                     const BrowserUrlSource& browser_url) {
    return evaluate_auto_activate_rules(settings, app_name, window_title, browser_url).mode_id;
}

// The configured mode counts only while a mode with that id exists; a blank or stale id gives
// "default".
std::string resolve_auto_activate_restore_mode_id(const config::AppConfig& settings) {
    const auto wanted = text::trim(settings.default_mode_id);
    if (!wanted.empty())
        for (const auto& mode : settings.modes)
            if (mode.id == wanted) return mode.id;
    return "default";
}

std::string language_display_name(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"auto", "Auto-detect"}, {"en", "English"},    {"es", "Spanish"},    {"fr", "French"},
        {"de", "German"},        {"zh", "Chinese"},    {"yue", "Cantonese"}, {"ja", "Japanese"},
        {"ko", "Korean"},        {"pt", "Portuguese"}, {"it", "Italian"},    {"ru", "Russian"},
        {"ar", "Arabic"},        {"th", "Thai"},       {"hi", "Hindi"},      {"nl", "Dutch"},
        {"pl", "Polish"},        {"tr", "Turkish"},    {"sv", "Swedish"},    {"id", "Indonesian"},
    };
    for (const auto& [c, name] : kNames)
        if (c == code) return std::string(name);
    // An unlisted code is shown as it is. The comparison is exact, so "en" gives "English" but
    // "en-US" stays "en-US".
    return std::string(code);
}

}  // namespace orvel::voice
