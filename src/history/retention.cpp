#include "history/retention.hpp"

#include <chrono>

namespace orvel::history {

std::string retention_cutoff_text(UtcTime now, std::uint32_t days) {
    using namespace std::chrono;
    // Nanosecond time points reach back to 1677; stay well inside that.
    constexpr sys_days kEarliest = sys_days{year{1700} / January / 1};
    const auto now_s = floor<seconds>(now);
    const std::int64_t back = std::int64_t{days} * 86400;
    if (now_s.time_since_epoch().count() - back <
        duration_cast<seconds>(kEarliest.time_since_epoch()).count())
        return {};
    return format_rfc3339(now - seconds{back});
}

}  // namespace orvel::history
