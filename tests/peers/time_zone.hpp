#pragma once
// The local time zone of the test process, set through `TZ` for one scope
// and put back afterwards. Zones are POSIX texts ("<+14>-14" is fourteen
// hours east of UTC), so no time-zone database is needed.
//
//   test::ScopedTimeZone zone(test::zone_off_the_utc_date(now).tz);
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "peers/env_vars.hpp"

namespace orvel::test {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz) {
        env_.emplace().set("TZ", tz);
        ::tzset();
    }
    ~ScopedTimeZone() {
        env_.reset();  // restores the old value before the C library reads it again
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<EnvVars> env_;
};

struct ZoneAndDate {
    std::string tz;
    std::chrono::year_month_day local_date;  // the date at `now` in that zone
};

// A fixed-offset zone whose date at `now` is not the UTC date: fourteen hours
// east in the UTC afternoon, twelve hours west in the UTC morning.
inline ZoneAndDate zone_off_the_utc_date(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto midnight = floor<days>(now);
    if (now - midnight >= hours{12})
        return {"<+14>-14", year_month_day{floor<days>(now + hours{14})}};
    return {"<-12>12", year_month_day{floor<days>(now - hours{12})}};
}

}  // namespace orvel::test
