#pragma once
// Turning the speech settings into one ready provider: the local provider in
// Local mode, else the cloud provider the settings name, built with its key,
// its model and its time-out (keys from config/provider_keys).
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "config/provider_keys.hpp"
#include "config/stt_config.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/local/sensevoice.hpp"
#include "stt/provider.hpp"

namespace orvel::pipeline {

inline constexpr std::string_view kProviderLogTarget = "orvel_voice::stt::provider";
inline constexpr std::chrono::seconds kMinCloudTimeout{45};
inline constexpr std::string_view kDefaultLocalModel = "sensevoice";

using config::KeyMap;

// The larger of "timeout_max_seconds" and 45 seconds.
std::chrono::milliseconds cloud_timeout(const config::STTConfig& stt);

// `app` carries the engine manager; Local mode fails without it. `urls`
// points the cloud providers elsewhere (tests).
Result<std::unique_ptr<stt::STTProvider>> create_provider_sync(const config::STTConfig& stt,
                                                               const KeyMap* extra_keys,
                                                               const stt::EngineHost* app,
                                                               bool timestamps,
                                                               const stt::ServiceUrls& urls = {});

}  // namespace orvel::pipeline
