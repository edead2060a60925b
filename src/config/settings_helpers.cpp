/*
 * Collects rules on settings values as free functions that keep no state of their own: locale
 * codes, the address an account credential may go to, consent and autostart tests, sign-out
 * cleanup and the folding of old key fields. The last two change the AppConfig they are given; the
 * others only return an answer.
 */
#include "config/settings_helpers.hpp"

#include <boost/url.hpp>

#include "common/text.hpp"
#include "config/app_config.hpp"

namespace orvel::config {

// " FR " gives "fr", whereas "en-US" gives none, since the whole trimmed text must be a code.
std::optional<std::string> parse_ui_locale(std::string_view raw) {
    const std::string code = text::to_ascii_lower(text::trim(raw));
    if (code == "en" || code == "fr" || code == "ar" || code == "es") return code;
    return std::nullopt;
}

std::optional<std::optional<std::string>> canonicalize_ui_locale(
    const std::optional<std::optional<std::string>>& stored) {
    if (!stored || !*stored) return stored;
    // The inner optional is spelled out so that the result is "set, with a text"; the nullopt
    // below is the outer one and means "unset".
    if (auto code = parse_ui_locale(**stored)) return std::optional<std::string>(*code);
    return std::nullopt;
}

std::vector<std::string> default_languages() {
    return {"en"};
}

std::string default_recipe_library_url() {
    return "https://orvel.com";
}

std::optional<std::string> account_service_base(std::string_view url) {
    std::string base(url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Parsed after the slashes are gone, so the text that is checked is the text that is returned.
    auto parsed = boost::urls::parse_absolute_uri(base);
    if (!parsed || !parsed->has_authority() || parsed->has_userinfo() ||
        parsed->encoded_host().empty())
        return std::nullopt;
    if (parsed->scheme_id() == boost::urls::scheme::https) return base;
    if (parsed->scheme_id() != boost::urls::scheme::http) return std::nullopt;
    const std::string host = text::to_ascii_lower(std::string_view(parsed->encoded_host()));
    const bool loopback = host == "127.0.0.1" || host == "localhost" ||
                          (parsed->host_type() == boost::urls::host_type::ipv6 &&
                           parsed->host_ipv6_address().is_loopback());
    return loopback ? std::optional<std::string>(base) : std::nullopt;
}

bool outside_calls_allowed(const AppConfig& config) {
    return config.onboarding_complete || config.agreements_accepted;
}

bool autostart_wanted(const AppConfig& config) {
    return config.auto_start && config.onboarding_complete;
}

bool provider_keys_worth_pushing(const json::StringMap& provider_keys) {
    for (const auto& [provider, key] : provider_keys)
        if (!text::is_blank(key)) return true;
    return false;
}

void unwind_onboarding_sync_on_sign_out(AppConfig& config) {
    if (config.onboarding_complete) return;
    // The keys are the account's only when sync merged some in; without a
    // merge every key there was typed in by the user and stays.
    if (config.sync_last_merged_keys_at) config.provider_keys.clear();
    // The merge time is reset further down, after the test above has used it to decide about the
    // keys.
    config.sync_enabled = false;
    config.sync_preference_set = false;
    config.sync_restore_decision.reset();
    config.sync_restore_buckets.clear();
    config.sync_last_merged_keys_at.reset();
    config.sync_config_dirty = false;
    config.sync_last_at.reset();
}

namespace {
// try_emplace keeps an entry that exists, so the order of calls sets the precedence.
void add_key(json::StringMap& keys, std::string_view provider, const std::string& key) {
    if (text::is_blank(provider) || text::is_blank(key)) return;
    keys.try_emplace(std::string(provider), key);
}
}  // namespace

void fold_legacy_provider_keys(AppConfig& config) {
    auto& keys = config.provider_keys;
    // With "a" in both the speech map and the command map, the speech key wins, and a key already
    // in `provider_keys` wins over both.
    for (const auto& [provider, key] : config.stt_config.api_keys) add_key(keys, provider, key);
    if (config.stt_config.api_key)
        add_key(keys, text::trim(config.stt_config.provider), *config.stt_config.api_key);
    const CommandConfig& command = config.command_config;
    for (const auto& [provider, key] : command.api_keys) add_key(keys, provider, key);
    // A single command key without a provider has no name to be filed under and is passed over.
    if (command.api_key && command.provider)
        add_key(keys, text::trim(*command.provider), *command.api_key);
    if (config.custom_openai_endpoint)
        add_key(keys, "custom_openai", config.custom_openai_endpoint->api_key);
}

}  // namespace orvel::config
