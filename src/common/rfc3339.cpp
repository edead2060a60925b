/*
 * Converts between nanosecond UTC time points and RFC 3339 text. Formatting splits an instant into
 * day and time of day and adds the shortest exact fraction. Parsing walks fixed byte positions up
 * to the seconds, then a cursor over the optional fraction and the required offset, and turns down
 * text left over at the end.
 */
#include "common/rfc3339.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace orvel {
namespace {

using namespace std::chrono;

// Reads exactly `n` decimal digits; `out` is written only on success. The length check comes
// first, so callers may pass positions past the end.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

UtcTime now_utc() {
    return time_point_cast<nanoseconds>(system_clock::now());
}

std::string format_rfc3339(UtcTime t, UtcSuffix suffix) {
    // floor, not truncation, keeps the time of day non-negative before 1970: one nanosecond before
    // the epoch becomes 1969-12-31 with 23:59:59.999999999.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<nanoseconds> tod{t - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                  unsigned(ymd.month()), unsigned(ymd.day()), tod.hours().count(),
                                  tod.minutes().count(), tod.seconds().count());
    auto ns = tod.subseconds().count();
    if (ns != 0) {
        // 120'000'000 ns gives ".120"; 1'500 ns is no whole number of microseconds and gives
        // ".000001500".
        if (ns % 1'000'000 == 0) {
            out += fmt::format(".{:03}", ns / 1'000'000);
        } else if (ns % 1'000 == 0) {
            out += fmt::format(".{:06}", ns / 1'000);
        } else {
            out += fmt::format(".{:09}", ns);
        }
    }
    out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
    return out;
}

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // The test for 19 bytes must come before the direct indexing here and below.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) ||
        s[7] != '-' || !digits(s, 8, 2, d))
        return std::nullopt;
    char sep = s[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
        !digits(s, 17, 2, sec))
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t frac_ns = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // Weight of the next digit: ".25" adds 200'000'000 and 50'000'000. A tenth digit is
        // refused, not rounded.
        std::int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (pos - start >= 9) return std::nullopt;
            frac_ns += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    int offset_min = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh = 0, om = 0;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // A leap second (60) is accepted by RFC 3339; it folds into the next second.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    UtcTime t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{frac_ns};
    // Local time is ahead of UTC for a positive offset, so 08:00+02:00 becomes 06:00 UTC.
    return t - minutes{offset_min};
}

}  // namespace orvel
