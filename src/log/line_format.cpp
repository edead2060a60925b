// Time texts, the line layout and record ids of the logger.
#include <openssl/rand.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "log/app_log.hpp"

namespace orvel::app_log {

using std::chrono::system_clock;

// Time within the UTC day, with the fraction cut rather than rounded: 90061.9876 seconds after the
// epoch is 25 h 1 min 1 s, shown as 01:01:01.987.
std::string format_time_of_day(system_clock::time_point when) {
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    // Earlier times stop here because the unsigned casts below would turn negative counts into
    // huge ones.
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

std::string format_rfc3339_utc(system_clock::time_point when) {
    using namespace std::chrono;
    auto ns = time_point_cast<nanoseconds>(when);
    // Rounds down, not toward zero, so the fraction is never negative: a quarter second before the
    // epoch gives second -1 and 750,000,000 ns.
    auto secs = floor<seconds>(ns);
    auto frac = (ns - secs).count();
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss<seconds> tod{secs - day};
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    // Uses the shortest of 0, 3, 6 or 9 digits that loses nothing: 500,000,000 ns gives .500,
    // 250,000 gives .000250 and 1,500 gives .000001500.
    if (frac != 0) {
        if (frac % 1'000'000 == 0) {
            out += fmt::format(".{:03}", frac / 1'000'000);
        } else if (frac % 1'000 == 0) {
            out += fmt::format(".{:06}", frac / 1'000);
        } else {
            out += fmt::format(".{:09}", frac);
        }
    }
    out += "+00:00";
    return out;
}

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // The kernel's source is as good; loop over short reads and EINTR.
        std::size_t got = 0;
        while (got < b.size()) {
            ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    // Sets the version and variant bits of a version 4 UUID and leaves the other bits random: 0xAB
    // in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before these bytes give the 8-4-4-4-12 grouping; 32 digits and 4 dashes fill the
        // 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

}  // namespace orvel::app_log
