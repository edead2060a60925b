#pragma once
// Reads the logging section of config.json from a parsed JSON tree, as the
// logger does at start-up before the configuration manager exists.
#include <nlohmann/json_fwd.hpp>

#include "common/error.hpp"
#include "config/logging_config.hpp"

namespace orvel::app_log {

// The keyed form {"enabled", "level", "max_records"[, "capture_llm_polish"]}
// or the positional form [enabled, level, max_records(, capture)].
Result<config::LoggingConfig> read_logging_config(const nlohmann::json& value);

// "Off" … "Debug", or an object whose only key is one of them with null.
Result<config::LogLevel> read_log_level(const nlohmann::json& value);

}  // namespace orvel::app_log
