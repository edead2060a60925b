#pragma once
// The logging section of the settings record; shared by the settings record
// and the logger, which reads it before the configuration manager exists.
#include <cstdint>

namespace orvel::config {

enum class LogLevel { Off, Error, Warn, Info, Debug };

struct LoggingConfig {
    bool enabled = false;
    LogLevel level = LogLevel::Info;
    std::uint32_t max_records = 2000;
    bool capture_llm_polish = false;

    bool operator==(const LoggingConfig&) const = default;
};

}  // namespace orvel::config
