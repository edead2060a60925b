#include "commands/auto_activate_rules.hpp"

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/action_hooks.hpp"
#include "app/app_state.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "log/log.hpp"

namespace orvel::commands {

namespace {

constexpr std::string_view kTarget = "orvel_voice";

using config::AutoActivateOs;
using config::AutoActivateRule;
using config::PatternType;

std::shared_ptr<const RE2> compile_pattern(std::string_view trimmed) {
    RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_shared<RE2>(re2::StringPiece(trimmed.data(), trimmed.size()), options);
    if (!re->ok()) {
        log::warn(kTarget, "Auto-activate invalid regex pattern: {}", re->error());
        return nullptr;
    }
    return re;
}

// Compiled patterns of one set of rules: rebuilt only when the patterns of
// the settings change, so an unchanged rule set costs no compilation and an
// invalid pattern is reported once per change, not on every tick.
struct CompiledRules {
    std::vector<std::string> key;  // trimmed patterns in rule order
    std::unordered_map<std::string, std::shared_ptr<const RE2>> by_pattern;
};

std::vector<std::string> pattern_key(const config::AppConfig& settings) {
    std::vector<std::string> key;
    for (const auto& mode : settings.modes)
        for (const auto& rule : mode.auto_activate_rules)
            if (rule_applies_on_this_system(rule)) key.emplace_back(text::trim(rule.app_pattern));
    return key;
}

std::shared_ptr<const CompiledRules> compiled_rules(const config::AppConfig& settings) {
    static std::mutex mutex;
    static std::shared_ptr<const CompiledRules> cached;
    auto key = pattern_key(settings);
    std::lock_guard lock(mutex);
    if (cached && cached->key == key) return cached;
    auto fresh = std::make_shared<CompiledRules>();
    for (const auto& pattern : key) {
        if (pattern.empty() || fresh->by_pattern.contains(pattern)) continue;
        fresh->by_pattern.emplace(pattern, compile_pattern(pattern));
    }
    fresh->key = std::move(key);
    cached = std::move(fresh);
    return cached;
}

bool rule_matches_with(const RE2* re, const AutoActivateRule& rule, std::string_view app_name,
                       std::string_view window_title, const std::optional<std::string>& host,
                       bool is_browser) {
    if (!re) return false;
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
            if (!is_browser || !host) return false;
            subject = *host;
            break;
    }
    return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *re);
}

}  // namespace

config::DictationMode find_active_mode(const config::AppConfig& settings) {
    for (const auto& mode : settings.modes)
        if (mode.id == settings.active_mode_id) return mode;
    for (const auto& mode : settings.modes)
        if (mode.id == "default") return mode;
    return config::build_default_modes(format_rfc3339(now_utc())).front();
}

bool rule_applies_on_this_system(const AutoActivateRule& rule) {
    return rule.os == AutoActivateOs::Any || rule.os == AutoActivateOs::Linux;
}

bool any_applicable_rule(const config::AppConfig& settings) {
    for (const auto& mode : settings.modes)
        for (const auto& rule : mode.auto_activate_rules)
            if (rule_applies_on_this_system(rule)) return true;
    return false;
}

bool auto_activate_rule_matches(const AutoActivateRule& rule, std::string_view app_name,
                                std::string_view window_title,
                                const std::optional<std::string>& browser_host) {
    const auto pattern = text::trim(rule.app_pattern);
    if (pattern.empty()) return false;
    auto re = compile_pattern(pattern);
    const bool browser =
        rule.pattern_type == PatternType::BrowserUrl && app::action_hooks()->is_browser(app_name);
    return rule_matches_with(re.get(), rule, app_name, window_title, browser_host, browser);
}

std::optional<std::string> match_auto_activate_rules(const config::AppConfig& settings,
                                                     std::string_view app_name,
                                                     std::string_view window_title,
                                                     std::uint64_t window_id,
                                                     app::AppState& state) {
    auto compiled = compiled_rules(settings);
    auto hooks = app::action_hooks();
    bool url_fetched = false;
    bool browser = false;
    std::optional<std::string> host;
    for (const auto& mode : settings.modes) {
        for (const auto& rule : mode.auto_activate_rules) {
            if (!rule_applies_on_this_system(rule)) continue;
            const auto pattern = std::string(text::trim(rule.app_pattern));
            if (pattern.empty()) continue;
            if (rule.pattern_type == PatternType::BrowserUrl && !url_fetched) {
                url_fetched = true;
                browser = hooks->is_browser(app_name);
                host = hooks->active_browser_host(state, app_name, window_id);
            }
            auto it = compiled->by_pattern.find(pattern);
            const RE2* re = it == compiled->by_pattern.end() ? nullptr : it->second.get();
            if (rule_matches_with(re, rule, app_name, window_title, host, browser)) return mode.id;
        }
    }
    return std::nullopt;
}

std::string resolve_auto_activate_restore_mode_id(const config::AppConfig& settings) {
    const auto wanted = text::trim(settings.default_mode_id);
    if (!wanted.empty())
        for (const auto& mode : settings.modes)
            if (mode.id == wanted) return mode.id;
    return "default";
}

void reconcile_auto_activate_after_manual_mode_change(app::AppState& state,
                                                      std::string_view new_mode_id) {
    auto hooks = app::action_hooks();
    auto foreground = hooks->capture_and_resolve_external_foreground(state);
    if (!foreground) {
        app::clear_auto_activate_tracking(state);
        return;
    }
    config::AppConfig settings;
    {
        auto guard = state.config->try_lock();
        if (!guard) return;
        settings = (*guard)->snapshot();
    }
    std::uint64_t window_id = 0;
    state.foreground_cache->with([&](const auto& cache) {
        if (cache && cache->window && cache->process_name == foreground->process_name)
            window_id = *cache->window;
    });
    auto picked = match_auto_activate_rules(settings, foreground->process_name, foreground->title,
                                            window_id, state);
    if (picked && *picked == new_mode_id)
        state.auto_activate_applied->exchange(true);
    else
        app::clear_auto_activate_tracking(state);
}

std::string language_display_name(std::string_view code) {
    static const std::pair<std::string_view, std::string_view> kNames[] = {
        {"auto", "Auto-detect"}, {"en", "English"},    {"es", "Spanish"},    {"fr", "French"},
        {"de", "German"},        {"zh", "Chinese"},    {"yue", "Cantonese"}, {"ja", "Japanese"},
        {"ko", "Korean"},        {"pt", "Portuguese"}, {"it", "Italian"},    {"ru", "Russian"},
        {"ar", "Arabic"},        {"th", "Thai"},       {"hi", "Hindi"},      {"nl", "Dutch"},
        {"pl", "Polish"},        {"tr", "Turkish"},    {"sv", "Swedish"},    {"id", "Indonesian"},
    };
    for (const auto& [c, name] : kNames)
        if (c == code) return std::string(name);
    return std::string(code);
}

}  // namespace orvel::commands
