/*
 * Passes the JSON value to the shared settings parser and returns its result or error unchanged.
 */
#include "logger/logging_config_reader.hpp"

#include <nlohmann/json.hpp>

#include "config/settings_json.hpp"

namespace orvel::app_log {

Result<config::LoggingConfig> read_logging_config(const nlohmann::json& value) {
    return config::json::read_parsed<config::LoggingConfig>(value);
}

}  // namespace orvel::app_log
