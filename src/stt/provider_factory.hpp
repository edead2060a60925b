#pragma once
// Turning the speech settings into one ready provider: the local provider in
// Local mode, else the cloud provider the settings name, built with its key,
// its model and its time-out. Beside it the three key lookups every part of
// the program uses. Provider ids are matched exactly; every key is trimmed
// and a blank one counts as missing.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "config/stt_config.hpp"
#include "stt/endpoints.hpp"
#include "stt/provider.hpp"
#include "stt/sensevoice.hpp"

namespace orvel::stt {

inline constexpr std::string_view kProviderLogTarget = "orvel_voice::stt::provider";
inline constexpr std::chrono::seconds kMinCloudTimeout{45};
inline constexpr std::string_view kDefaultLocalModel = "sensevoice";

using KeyMap = std::map<std::string, std::string>;

// The larger of "timeout_max_seconds" and 45 seconds.
std::chrono::milliseconds cloud_timeout(const config::STTConfig& stt);

// `app` carries the engine manager; Local mode fails without it. `urls`
// points the cloud providers elsewhere (tests).
Result<std::unique_ptr<STTProvider>> create_provider_sync(const config::STTConfig& stt,
                                                          const KeyMap* extra_keys,
                                                          const EngineHost* app, bool timestamps,
                                                          const ServiceUrls& urls = {});

// The job's key map (trimmed provider id), then "api_keys", then "api_key".
std::optional<std::string> selected_api_key(const config::STTConfig& stt, const KeyMap* extra_keys);
// "provider_keys", then the command settings' "api_keys", then the speech
// settings' "api_keys".
std::optional<std::string> provider_api_key(const config::AppConfig& config,
                                            std::string_view provider_id);
// "provider_keys" plus, with an account credential, "orvel_cloud" and
// "orvel_cloud_base_url".
KeyMap effective_provider_keys(const config::AppConfig& config);

}  // namespace orvel::stt
