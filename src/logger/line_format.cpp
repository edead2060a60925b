// The time of day and the line layout of the logger.
#include <chrono>
#include <cstdint>

#include "logger/app_log.hpp"

namespace orvel::app_log {

using std::chrono::system_clock;

// Seconds and nanoseconds are split by integer division, so milliseconds are cut, not rounded, and
// whole days fall away in the modulo: 90,061.0429 s gives "01:01:01.042".
std::string format_time_of_day(system_clock::time_point when) {
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    // A time before the epoch is caught here, since the casts below would turn a negative count
    // into a huge unsigned one.
    if (since.count() < 0) return "00:00:00.000";
    auto secs = static_cast<std::uint64_t>(since.count() / 1'000'000'000);
    auto nanos = static_cast<std::uint64_t>(since.count() % 1'000'000'000);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", (secs / 3600) % 24, (secs / 60) % 60, secs % 60,
                       nanos / 1'000'000);
}

std::string format_log_line(system_clock::time_point when, log::Level level,
                            std::string_view target, std::string_view message) {
    return fmt::format("{} {} [{}] {}", format_time_of_day(when), log::level_name(level), target,
                       message);
}

}  // namespace orvel::app_log
