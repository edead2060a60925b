#include "diagnostics/local_time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace orvel::diagnostics {

namespace {

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

std::string local_rfc3339(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(when);
    const auto nanos = duration_cast<nanoseconds>(when - secs).count();
    const std::tm tm = local_tm(system_clock::to_time_t(secs));
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = date;
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            out += fmt::format(".{:06}", nanos / 1'000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    const long off = tm.tm_gmtoff;
    const long a = off < 0 ? -off : off;
    out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    return out;
}

std::string local_strftime(std::chrono::system_clock::time_point when, const char* format) {
    const std::tm tm = local_tm(std::chrono::system_clock::to_time_t(when));
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace orvel::diagnostics
