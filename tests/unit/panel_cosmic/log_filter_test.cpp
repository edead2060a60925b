// The applet's log filter: directives per target, and "warn" for anything
// that does not read.
#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace orvel::test {
namespace {

namespace lg = panel_cosmic::logging;
// Two targets under one parent, so that a directive for one can be seen not to touch the other.
constexpr const char* kBus = "orvel_panel_cosmic::bus";
constexpr const char* kApp = "orvel_panel_cosmic::app";

TEST(LogFilter, DirectivesChooseLevelsPerTarget) {
    struct Case {
        const char* directives;
        const char* target;
        lg::Level level;
        bool shown;
    };
    // A directive covers its target and what lies below it, but only by whole names: "orvel_panel"
    // does not match "orvel_panel_cosmic::bus". A target without a level lets even Trace through,
    // and a directive for a target overrides a bare level. "loud" is no level, so it reads as a
    // target name; nothing then matches kBus and even errors are hidden.
    for (const auto& c : {Case{"warn", kBus, lg::Level::Warn, true},
                          {"warn", kBus, lg::Level::Debug, false},
                          {"WARN", kApp, lg::Level::Error, true},
                          {"orvel_panel_cosmic::bus=debug", kBus, lg::Level::Debug, true},
                          {"orvel_panel_cosmic::bus=debug", kApp, lg::Level::Warn, false},
                          {"orvel_panel_cosmic=debug", kBus, lg::Level::Debug, true},
                          {"orvel_panel=debug", kBus, lg::Level::Error, false},
                          {"debug,orvel_panel_cosmic::app=off", kApp, lg::Level::Error, false},
                          {"debug,orvel_panel_cosmic::app=off", kBus, lg::Level::Debug, true},
                          {"orvel_panel_cosmic::bus", kBus, lg::Level::Trace, true},
                          {"loud", kBus, lg::Level::Error, false},
                          {"", kBus, lg::Level::Error, false}}) {
        auto f = lg::Filter::parse(c.directives);
        // Checked before the dereference below. A failure here ends the test, so later rows do not
        // run.
        ASSERT_TRUE(f) << c.directives;
        EXPECT_EQ(f->enabled(c.target, c.level), c.shown) << c.directives << " " << c.target;
    }
}

TEST(LogFilter, ABadDirectiveSpoilsTheWholeFilter) {
    // The faults are a character not allowed in a name, an unknown level after "=", no target
    // before it, and a space inside a target. "loud" alone parses, as the table above shows; after
    // "=" it must be a level.
    for (const char* bad : {"loud!", "orvel_panel_cosmic::bus=loud", "=debug", "a b=warn"})
        EXPECT_FALSE(lg::Filter::parse(bad)) << bad;
}

}  // namespace
}  // namespace orvel::test
