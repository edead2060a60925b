/*
 * Tests the logger's pure helpers, which need no registered logger: the layout of a line, the
 * level decision, the level names and the prerelease override. Each test passes its values
 * straight in, and points in time are built from an offset to the epoch, so no result depends on
 * the real clock. The logger tests use format_log_line to build expected lines, so a change of
 * layout shows up there too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "logger/app_log.hpp"

namespace orvel::app_log {
namespace {

using config::LoggingConfig;
using config::LogLevel;
using log::Level;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// The cast is needed because system_clock may tick more coarsely than a nanosecond.
system_clock::time_point at(std::chrono::nanoseconds since_epoch) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

TEST(LineFormat, TimeOfDayFromClock) {
    struct TimeCase {
        std::chrono::nanoseconds since_epoch;
        const char* expected;
    };
    // A time before the epoch is held at midnight instead of wrapping round: -1ns would otherwise
    // read 23:59:59.999. Milliseconds are cut, not rounded, so 42.999999 ms gives 042. Whole days
    // drop out: 20000 days plus five hours and 7 ms gives 05:00:00.007.
    const std::vector<TimeCase> cases = {
        {0ns, "00:00:00.000"},
        {-1ns, "00:00:00.000"},
        {-86400s, "00:00:00.000"},
        // 2024-03-01 13:07:09.042999999 UTC
        {1709298429s + 42999999ns, "13:07:09.042"},
        {86399s + 999999999ns, "23:59:59.999"},
        {86400s * 20000 + 3600s * 5 + 7ms, "05:00:00.007"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_time_of_day(at(c.since_epoch)), c.expected) << c.since_epoch.count();
    }
}

TEST(LineFormat, LineLayout) {
    auto when = at(3600s * 9 + 5s + 1ms);
    EXPECT_EQ(format_log_line(when, Level::Info, "orvel_voice::stt", "ready"),
              "09:00:05.001 INFO [orvel_voice::stt] ready");
    // Level names are not padded.
    EXPECT_EQ(format_log_line(when, Level::Warn, "t", "m"), "09:00:05.001 WARN [t] m");
    EXPECT_EQ(format_log_line(when, Level::Error, "t", "m"), "09:00:05.001 ERROR [t] m");
    EXPECT_EQ(format_log_line(when, Level::Debug, "t", "m"), "09:00:05.001 DEBUG [t] m");
    EXPECT_EQ(format_log_line(when, Level::Trace, "t", "m"), "09:00:05.001 TRACE [t] m");
    // A newline stays inside the line; none is added at the end.
    EXPECT_EQ(format_log_line(when, Level::Info, "t", "a\nb"), "09:00:05.001 INFO [t] a\nb");
    // An empty message leaves the space after the bracket in place.
    EXPECT_EQ(format_log_line(at(-5s), Level::Info, "t", ""), "00:00:00.000 INFO [t] ");
}

// A record is accepted when logging is on and the record is at least as severe as the setting.
// Debug is the most detailed setting, so Trace is refused even there.
TEST(LevelRules, AcceptanceTable) {
    struct AcceptCase {
        bool enabled;
        LogLevel setting;
        Level record;
        bool accepted;
    };
    const std::vector<AcceptCase> cases = {
        {false, LogLevel::Debug, Level::Error, false}, {true, LogLevel::Off, Level::Error, false},
        {true, LogLevel::Error, Level::Error, true},   {true, LogLevel::Error, Level::Warn, false},
        {true, LogLevel::Warn, Level::Warn, true},     {true, LogLevel::Warn, Level::Info, false},
        {true, LogLevel::Info, Level::Info, true},     {true, LogLevel::Info, Level::Debug, false},
        {true, LogLevel::Debug, Level::Debug, true},   {true, LogLevel::Debug, Level::Error, true},
        {true, LogLevel::Debug, Level::Trace, false},
    };
    for (const auto& c : cases) {
        LoggingConfig cfg{.enabled = c.enabled, .level = c.setting};
        EXPECT_EQ(level_accepted(cfg, c.record), c.accepted)
            << c.enabled << " " << log_level_text(c.setting) << " " << log::level_name(c.record);
    }
}

// The same spellings read_logging_config accepts, capital letter included.
TEST(LevelRules, DisplayTexts) {
    EXPECT_EQ(log_level_text(LogLevel::Off), "Off");
    EXPECT_EQ(log_level_text(LogLevel::Error), "Error");
    EXPECT_EQ(log_level_text(LogLevel::Warn), "Warn");
    EXPECT_EQ(log_level_text(LogLevel::Info), "Info");
    EXPECT_EQ(log_level_text(LogLevel::Debug), "Debug");
}

// The limit becomes the larger of itself and 2000: 10 rises, 5000 stays. Even Off turns into
// Debug, and the fourth field is passed on unchanged.
TEST(Prerelease, Override) {
    struct OverrideCase {
        LoggingConfig in;
        LoggingConfig out;
    };
    const std::vector<OverrideCase> cases = {
        {{false, LogLevel::Error, 10, false}, {true, LogLevel::Debug, 2000, false}},
        {{false, LogLevel::Off, 0, true}, {true, LogLevel::Debug, 2000, true}},
        {{true, LogLevel::Info, 5000, false}, {true, LogLevel::Debug, 5000, false}},
        {{true, LogLevel::Warn, 2000, true}, {true, LogLevel::Debug, 2000, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_prerelease_override(c.in), c.out);
}

}  // namespace
}  // namespace orvel::app_log
