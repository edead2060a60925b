/*
 * Feeds colour texts through css_accent_to_srgb_hex and compares the lower-case #rrggbb result.
 * Each row of the value table becomes a test of its own, so one wrong conversion does not hide the
 * next. Three outcomes are told apart: a blank text gives an empty string, a readable colour its
 * hex form, and everything else the fallback #5a9ec4.
 */
#include "panel_bus/accent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvel::panel_bus {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

class AccentConversion : public testing::TestWithParam<Case> {};

TEST_P(AccentConversion, GivesTheHexForm) {
    EXPECT_EQ(css_accent_to_srgb_hex(GetParam().input), GetParam().expected) << GetParam().input;
}

// Keywords are read in all lower or all upper case; mixed forms such as Oklch and Rgb fall back.
// In rgb(300,-5,12.5) 300 is held to 255 (ff), -5 to 0 (00), and 12.5 becomes 13 (0d). A nan
// channel counts as 0 and inf as 255.
INSTANTIATE_TEST_SUITE_P(
    Colours, AccentConversion,
    testing::Values(
        // Blank texts mean "no colour".
        Case{"", ""}, Case{"  \t\n", ""}, Case{"\u3000", ""},
        // Hex forms.
        Case{"  #A1B2C3 ", "#a1b2c3"}, Case{"#ABC", "#aabbcc"}, Case{"#11223344", "#112233"},
        Case{"#12345", "#5a9ec4"}, Case{"#", "#5a9ec4"}, Case{"#ggg", "#5a9ec4"},
        Case{"#1234567", "#5a9ec4"},
        // OKLCH: lightness as percent, plain above 1, or fraction.
        Case{"oklch(62% 0.02 250)", "#7d8792"}, Case{"oklch(62 0.02 250)", "#7d8792"},
        Case{"oklch(0.62 0.02 250)", "#7d8792"}, Case{"OKLCH(68% 0.1 220)", "#43a6c3"},
        Case{"oklch(  68%   0.1  220 )", "#43a6c3"}, Case{"oklch(100% 0 0)", "#ffffff"},
        Case{"oklch(0 0 0)", "#000000"},
        // Failed OKLCH forms fall back.
        Case{"Oklch(68% 0.1 220)", "#5a9ec4"}, Case{"oklch(68% 0.1 220deg)", "#5a9ec4"},
        Case{"oklch(68% 0.1 220 / 0.5)", "#5a9ec4"}, Case{"oklch(68%, 0.1, 220)", "#5a9ec4"},
        Case{"oklch(68% 0.1)", "#5a9ec4"}, Case{"oklch(68% x 220)", "#5a9ec4"},
        // rgb forms: clamped, rounded half away from zero, alpha ignored.
        Case{"rgb(255, 128, 0)", "#ff8000"}, Case{"rgba(255,128,0,0.5)", "#ff8000"},
        Case{"rgb(300,-5,12.5)", "#ff000d"}, Case{"RGB(1,2,3)))", "#010203"},
        Case{"rgb(50%, 0, 0)", "#5a9ec4"}, Case{"rgb(1, 2)", "#5a9ec4"},
        Case{"Rgb(1,2,3)", "#5a9ec4"}, Case{"rgb(nan, 0, inf)", "#0000ff"},
        // Anything else.
        Case{"red", "#5a9ec4"}, Case{"hsl(10 20% 30%)", "#5a9ec4"}));

}  // namespace
}  // namespace orvel::panel_bus
