#pragma once
// The local time zone of the test process, set through `TZ` for one scope
// and put back afterwards. Zones are POSIX texts ("<+14>-14" is fourteen
// hours east of UTC), so no time-zone database is needed.
//
//   test::ScopedTimeZone zone(test::zone_off_the_utc_date(now).tz);
#include <fmt/format.h>

#include <algorithm>
#include <array>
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
    std::chrono::minutes east_of_utc{0};

    // Whether at `later` the zone still shows `local_date` and UTC the date
    // it showed at `now`: the clock may cross a midnight while a test runs.
    bool still_holds(std::chrono::system_clock::time_point now,
                     std::chrono::system_clock::time_point later) const {
        using namespace std::chrono;
        return floor<days>(later) == floor<days>(now) &&
               year_month_day{floor<days>(later + east_of_utc)} == local_date;
    }
};

// A fixed-offset zone whose date at `now` is not the UTC date: fourteen hours
// east in the UTC afternoon, twelve hours west in the UTC morning.
inline ZoneAndDate zone_off_the_utc_date(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto midnight = floor<days>(now);
    if (now - midnight >= hours{12})
        return {"<+14>-14", year_month_day{floor<days>(now + hours{14})}, hours{14}};
    return {"<-12>12", year_month_day{floor<days>(now - hours{12})}, -hours{12}};
}

// Two fixed-offset zones whose date at `now` is not the UTC date: one east of
// UTC where it is about half past midnight of the next day, one west where it
// is about half past eleven at night of the day before. Offsets reach up to a
// whole day so that every moment has both; the west one holds for half an hour.
inline std::array<ZoneAndDate, 2> zones_past_their_midnight(
    std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since_midnight = floor<minutes>(now - floor<days>(now));
    const minutes whole_day = days{1};
    const minutes east = std::min(whole_day, whole_day - since_midnight + minutes{30});
    const minutes west = std::min(whole_day, since_midnight + minutes{30});
    // POSIX counts hours west of UTC as positive.
    auto zone = [](char sign, char posix_sign, minutes m) {
        const auto h = m.count() / 60, min = m.count() % 60;
        return fmt::format("<{}{:02}{:02}>{}{}:{:02}", sign, h, min, posix_sign, h, min);
    };
    return {{{zone('+', '-', east), year_month_day{floor<days>(now + east)}, east},
             {zone('-', '+', west), year_month_day{floor<days>(now - west)}, -west}}};
}

}  // namespace orvel::test
