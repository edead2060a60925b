#pragma once
// Bounds of the logging section: how many lines the log keeps. Fewer than a
// few hundred lines hide the start of any problem; tens of thousands grow the
// logs table without end. The settings window offers the same range.
#include <algorithm>
#include <cstdint>

#include "config/logging_config.hpp"

namespace orvel::config {

inline constexpr std::uint32_t kMinLogRecords = 500;
inline constexpr std::uint32_t kMaxLogRecords = 20000;

inline void clamp_logging(LoggingConfig& logging) {
    logging.max_records = std::clamp(logging.max_records, kMinLogRecords, kMaxLogRecords);
}

}  // namespace orvel::config
