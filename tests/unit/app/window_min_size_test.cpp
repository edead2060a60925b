/*
 * Checks the arithmetic behind the main window's size: which scale to believe, how small the
 * window may get, when to push it back and when a size is worth storing. The functions take plain
 * numbers, so no window or monitor is needed.
 */
#include "app/window_min_size.hpp"

#include <gtest/gtest.h>

namespace orvel::app::window_min_size {
namespace {

TEST(MainWindowSize, LiveScale) {
    struct Case {
        std::optional<double> window, monitor;
        double expected;
    };
    // The monitor wins when the window reports about 1 and the monitor clearly more: 1.07 against
    // 1.5 gives 1.5, but 1.05 is too little and a window at 2.0 is kept. Values such as 0.005 or
    // 0.0 are ignored.
    const Case cases[] = {
        {1.0, 1.25, 1.25},
        {1.0, 1.05, 1.0},
        {2.0, 2.5, 2.0},
        {std::nullopt, 1.5, 1.5},
        {0.005, std::nullopt, 1.0},
        {1.0, std::nullopt, 1.0},
        {1.07, 1.5, 1.5},
        {1.0, 0.0, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(choose_live_scale(c.window, c.monitor), c.expected)
            << c.window.value_or(-1) << " " << c.monitor.value_or(-1);
}

TEST(MainWindowSize, MinimumIsClampedToTheWorkArea) {
    EXPECT_EQ(effective_minimum(std::nullopt), (Size{1075, 725}));
    EXPECT_EQ(effective_minimum(Size{1920, 1050}), (Size{1075, 725}));
    EXPECT_EQ(effective_minimum(Size{1024, 600}), (Size{1024, 600}));
    // Each side is limited separately: the width keeps its 1075, the height drops to 700.
    EXPECT_EQ(effective_minimum(Size{1280, 700}), (Size{1075, 700}));
}

TEST(MainWindowSize, PushBackBelowTheMinimum) {
    const Size min{1075, 725};
    EXPECT_EQ(resize_target({900, 600}, min), (Size{1075, 725}));
    EXPECT_EQ(resize_target({1400, 600}, min), (Size{1400, 725}));
    EXPECT_FALSE(resize_target({1400, 900}, min));
    // Half a pixel is forgiven: 1074.6 passes for 1075, 1074.4 does not.
    EXPECT_FALSE(resize_target({1074.6, 724.6}, min));
    EXPECT_TRUE(at_least_minimum({1074.6, 724.6}, min));
    EXPECT_FALSE(at_least_minimum({1074.4, 800}, min));
}

TEST(MainWindowSize, WhatIsWorthSaving) {
    const Size startup{1075, 725};
    EXPECT_FALSE(should_persist(false, {1080, 725}, startup));  // 5 px, nothing stored
    EXPECT_TRUE(should_persist(true, {1080, 725}, startup));    // a size is stored
    EXPECT_TRUE(should_persist(false, {1400, 900}, startup));
    // The height differs by 8 px, which is enough where 5 px was not.
    EXPECT_TRUE(should_persist(false, {1075, 733}, startup));
}

}  // namespace
}  // namespace orvel::app::window_min_size
