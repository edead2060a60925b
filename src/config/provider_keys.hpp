#pragma once
// The API key lookups every part of the program uses: for a speech job, for a
// provider id across the stored key maps, and the map a dictation hands its
// provider. Provider ids are matched exactly; every key is trimmed and a
// blank one counts as missing.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "config/stt_config.hpp"

namespace orvel::config {

using KeyMap = std::map<std::string, std::string>;

// The trimmed value at `key`, none when it is missing or blank.
std::optional<std::string> non_blank_key(const KeyMap& map, std::string_view key);
// The job's key map (trimmed provider id), then "api_keys", then "api_key".
std::optional<std::string> selected_api_key(const STTConfig& stt, const KeyMap* extra_keys);
// "provider_keys", then the command settings' "api_keys", then the speech
// settings' "api_keys".
std::optional<std::string> provider_api_key(const AppConfig& config, std::string_view provider_id);
// "provider_keys" plus, with an account credential, "orvel_cloud" and
// "orvel_cloud_base_url".
KeyMap effective_provider_keys(const AppConfig& config);

}  // namespace orvel::config
