#pragma once
// Reads the logging section of config.json from a parsed JSON tree, as the
// logger does at start-up before the configuration manager exists. It is the
// settings record's own reader of that section, so both take the same forms.
#include <nlohmann/json_fwd.hpp>

#include "common/error.hpp"
#include "config/logging_config.hpp"

namespace orvel::app_log {

// The keyed form {"enabled", "level", "max_records"[, "capture_llm_polish"]}
// or the positional form [enabled, level, max_records(, capture)].
Result<config::LoggingConfig> read_logging_config(const nlohmann::json& value);

}  // namespace orvel::app_log
