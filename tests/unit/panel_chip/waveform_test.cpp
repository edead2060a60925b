/*
 * Checks the numbers that the wave drawings are built from: which style a name selects, then the
 * bar boxes, line points and ribbon outline for a given size, level and phase. The geometry
 * functions are called directly, so no canvas is involved, and they are templates used here with
 * float in some tests and double in others. Expected values are written as literals, mostly
 * fractions of the canvas size, and the float cases use looser tolerances. No state is shared
 * between the tests.
 */
#include "waveform.hpp"

#include <gtest/gtest.h>

namespace {

using orvel::panel::WaveStyle;

// The match is case-sensitive: "bars" gives Ribbon, not Bars. Several names may lead to one style,
// as "Line" and "Hairline" do.
TEST(WaveStyle, NamesAreComparedExactly) {
    struct Case {
        const char* text;
        WaveStyle style;
    };
    // Only the first entry spells out Case; the list's element type is deduced from it, which lets
    // the others be bare braces.
    for (const Case c : {Case{"Bars", WaveStyle::Bars},
                         {"RoundedBars", WaveStyle::Bars},
                         {"Line", WaveStyle::Line},
                         {"Hairline", WaveStyle::Line},
                         {"bars", WaveStyle::Ribbon},
                         {"Ramp", WaveStyle::Ribbon},
                         {"Aurora", WaveStyle::Ribbon},
                         {"Waves", WaveStyle::Ribbon},
                         {"", WaveStyle::Ribbon}}) {
        EXPECT_EQ(orvel::panel::wave_style_from(c.text), c.style) << c.text;
    }
}

TEST(WaveBars, GapsWidthsAndOffsetsFollowTheCanvasWidth) {
    // At width 38 a bar is 38/15 = 2.5333 wide and a gap is 38/20 = 1.9. Nine bars and eight gaps
    // take 22.8 + 15.2 = 38, and the first bar starts half a gap in, so the last one ends 0.95
    // beyond 38.
    const auto wide = orvel::panel::wave_bars<double>(38, 26, 0.5, 0);
    EXPECT_NEAR(wide[0].x, 0.95, 1e-9);
    EXPECT_NEAR(wide[0].width, 2.533333, 1e-6);
    EXPECT_NEAR(wide[0].radius, 1.266667, 1e-6);
    EXPECT_NEAR(wide[1].x - wide[0].x, 1.9 + 2.533333, 1e-6);
    EXPECT_NEAR(wide[8].x + wide[8].width, 38 + 0.95, 1e-6);

    // Too narrow for nine bars: each is raised to one unit wide.
    const auto narrow = orvel::panel::wave_bars<float>(5, 20, 0, 0);
    EXPECT_FLOAT_EQ(narrow[0].width, 1);
    EXPECT_FLOAT_EQ(narrow[0].radius, 0.5f);
    // The offset still comes from the canvas width, not from the raised bars: the gap is 5/20 =
    // 0.25 and half of it is 0.125.
    EXPECT_FLOAT_EQ(narrow[0].x, 0.125f);
}

TEST(WaveBars, SilenceAndOverflowingLevels) {
    // Silence: every bar is 12 % of the height, centred.
    for (const auto& bar : orvel::panel::wave_bars<float>(38, 26, 0, 1.3f)) {
        // The phase of 1.3 must have no effect at level 0. The height is 3.12, above the bar width
        // of 2.53, so the minimum-height rule does not interfere.
        EXPECT_NEAR(bar.height, 0.12f * 26, 1e-4);
        EXPECT_NEAR(bar.y, (26 - bar.height) / 2, 1e-4);
    }
    // A level above one draws as one; the middle bar is full height when
    // its wobble is high, the outer bars never are.
    const float level = orvel::panel::clamp_level<float>(1.7);
    EXPECT_EQ(level, 1.0f);
    const float phase = 1.5707964f - 1.7f * 4;  // sin(1.7*4 + phase) == 1
    const auto loud = orvel::panel::wave_bars<float>(38, 26, level, phase);
    EXPECT_FLOAT_EQ(loud[4].height, 26);
    EXPECT_LE(loud[0].height, 0.57f * 26 + 1e-4);
    EXPECT_LE(loud[8].height, 0.57f * 26 + 1e-4);
    // A bar is never lower than it is wide.
    for (const auto& bar : orvel::panel::wave_bars<float>(38, 1, 0, 0)) {
        // 12 % of 1 is 0.12, so the height is raised to the width, 2.533. Centring then gives y =
        // (1 - 2.533) / 2, about -0.77, above the canvas.
        EXPECT_FLOAT_EQ(bar.height, bar.width);
        EXPECT_LT(bar.y, 0);
    }
}

TEST(WaveLine, SilenceIsOneSineAcrossTheWidth) {
    const auto points = orvel::panel::wave_line<double>(40, 20, 0, 0);
    ASSERT_EQ(points.size(), 96u);
    EXPECT_DOUBLE_EQ(points.front().x, 0);
    EXPECT_DOUBLE_EQ(points.back().x, 40);
    // Both start at the opposite edge, so the first point replaces them. Smaller y is higher up.
    double top = 20;
    double bottom = 0;
    for (const auto& p : points) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // Amplitude 0.1 of the half height: 1 unit each side of the middle.
    EXPECT_NEAR(bottom - 10, 1, 1e-3);
    EXPECT_NEAR(10 - top, 1, 1e-3);
    // The width is a tenth of the height but at least 1.75: height 10 would give 1, height 30
    // gives 3.
    EXPECT_FLOAT_EQ(orvel::panel::wave_line_width<float>(10), 1.75f);
    EXPECT_FLOAT_EQ(orvel::panel::wave_line_width<float>(30), 3);
}

TEST(Ribbon, HalfThicknessStaysWithinItsBounds) {
    for (double level : {0.0, 0.5, 1.0, 3.0}) {
        // Positions run past both ends of 0..1 and one level is above 1. For height 20 the half
        // thickness must stay within 0.8 and 9.6.
        for (double t = -0.5; t <= 1.5; t += 0.05) {
            const double half = orvel::panel::ribbon_half(t, 20.0, level, 0.7);
            EXPECT_GE(half, 0.04 * 20 - 1e-12);
            EXPECT_LE(half, 0.48 * 20 + 1e-12);
        }
    }
    // Out-of-range positions read as the ends.
    EXPECT_DOUBLE_EQ(orvel::panel::ribbon_half(-3.0, 20.0, 0.4, 0.0),
                     orvel::panel::ribbon_half(0.0, 20.0, 0.4, 0.0));
}

TEST(Ribbon, OutlineRunsAlongTheTopThenBackAlongTheBottom) {
    const auto points = orvel::panel::ribbon_points<float>(50, 20, 0.6f, 2.0f);
    ASSERT_EQ(points.size(), 192u);
    EXPECT_FLOAT_EQ(points[0].x, 0);
    EXPECT_FLOAT_EQ(points[95].x, 50);
    EXPECT_FLOAT_EQ(points[96].x, 50);  // the right end is a vertical edge
    EXPECT_FLOAT_EQ(points[191].x, 0);
    // Point i on the top edge pairs with point 191 - i on the bottom: 0 with 191, 95 with 96. Each
    // pair shares its x and lies on either side of the middle, y = 10.
    for (int i = 0; i < 96; ++i) {
        EXPECT_LT(points[static_cast<std::size_t>(i)].y, 10);
        EXPECT_GT(points[static_cast<std::size_t>(191 - i)].y, 10);
        EXPECT_FLOAT_EQ(points[static_cast<std::size_t>(i)].x,
                        points[static_cast<std::size_t>(191 - i)].x);
    }
    const auto strokes = orvel::panel::ribbon_strokes<double>(20, 1);
    EXPECT_DOUBLE_EQ(strokes.glow_alpha, 0.5);
    EXPECT_DOUBLE_EQ(strokes.body_alpha, 0.9);
    EXPECT_DOUBLE_EQ(strokes.glow_width, 1.25);
    EXPECT_DOUBLE_EQ(strokes.outline_width, 1.25);
}

}  // namespace
