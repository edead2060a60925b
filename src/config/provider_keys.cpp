/*
 * Finds API keys in the key maps of the settings. non_blank_key turns a missing or blank entry
 * into "none", so that the other lookups can go on to their next source.
 */
#include "config/provider_keys.hpp"

#include "common/text.hpp"
#include "config/settings_helpers.hpp"

namespace orvel::config {

std::optional<std::string> non_blank_key(const KeyMap& map, std::string_view key) {
    // KeyMap's default comparison takes no string_view, hence the temporary string.
    auto it = map.find(std::string(key));
    if (it == map.end() || text::is_blank(it->second)) return std::nullopt;
    return std::string(text::trim(it->second));
}

std::optional<std::string> selected_api_key(const STTConfig& stt, const KeyMap* extra_keys) {
    if (extra_keys && !extra_keys->empty()) {
        if (auto v = non_blank_key(*extra_keys, text::trim(stt.provider))) return v;
    }
    if (auto v = non_blank_key(stt.api_keys, stt.provider)) return v;
    if (stt.api_key && !text::is_blank(*stt.api_key)) return std::string(text::trim(*stt.api_key));
    return std::nullopt;
}

std::optional<std::string> provider_api_key(const AppConfig& config, std::string_view provider_id) {
    const std::string_view id = text::trim(provider_id);
    // Keeps an entry stored under an empty name from being returned for a blank id.
    if (id.empty()) return std::nullopt;
    for (const KeyMap* map :
         {&config.provider_keys, &config.command_config.api_keys, &config.stt_config.api_keys}) {
        if (auto v = non_blank_key(*map, id)) return v;
    }
    return std::nullopt;
}

KeyMap effective_provider_keys(const AppConfig& config) {
    // Works on a copy: the credential entries added below never get into the stored settings.
    KeyMap keys = config.provider_keys;
    if (config.account_token && !text::is_blank(*config.account_token)) {
        // Without a secure base the credential is not handed out at all.
        if (auto base = account_service_base(config.recipe_library_url)) {
            // Assignment, not insertion: the account credential replaces a stored entry of the
            // same name.
            keys["orvel_cloud"] = std::string(text::trim(*config.account_token));
            keys["orvel_cloud_base_url"] = std::move(*base);
        }
    }
    return keys;
}

}  // namespace orvel::config
