#include "overlay_model/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvel::overlay {
namespace {

using config::OverlayPosition;

struct PlacementRow {
    const char* name;
    WorkArea area;
    OverlayPosition anchor;
    std::int32_t offset_x, offset_y;
    std::uint32_t width, height;
    double scale;
    Point window, anchor_point;
};

// The window's corner and the pill's anchor for each anchor, offsets, scales
// 1 and 2 and a second monitor beside the first.
// clang-format off
const PlacementRow kPlacements[] = {
    {"bottom-center", {0, 0, 1920, 1080}, OverlayPosition::BottomCenter, 0, 0, 408, 208, 1.0,
     {756, 808}, {960, 1016}},
    {"bottom-left", {0, 0, 1920, 1080}, OverlayPosition::BottomLeft, 0, 0, 408, 208, 1.0,
     {64, 808}, {268, 1016}},
    {"bottom-right", {0, 0, 1920, 1080}, OverlayPosition::BottomRight, 0, 0, 408, 208, 1.0,
     {1448, 808}, {1652, 1016}},
    {"top-center", {0, 0, 1920, 1080}, OverlayPosition::TopCenter, 0, 0, 408, 208, 1.0,
     {756, 64}, {960, 64}},
    {"top-left", {0, 0, 1920, 1080}, OverlayPosition::TopLeft, 0, 0, 408, 208, 1.0, {64, 64},
     {268, 64}},
    {"top-right", {0, 0, 1920, 1080}, OverlayPosition::TopRight, 0, 0, 408, 208, 1.0,
     {1448, 64}, {1652, 64}},
    {"center-left", {0, 0, 1920, 1080}, OverlayPosition::CenterLeft, 0, 0, 408, 208, 1.0,
     {64, 436}, {268, 540}},
    {"center-right", {0, 0, 1920, 1080}, OverlayPosition::CenterRight, 0, 0, 408, 208, 1.0,
     {1448, 436}, {1652, 540}},
    {"center", {0, 0, 1920, 1080}, OverlayPosition::Center, 0, 0, 408, 208, 1.0, {756, 436},
     {960, 540}},
    // Offsets move the pill right and down.
    {"top-right-offset", {0, 0, 1920, 1080}, OverlayPosition::TopRight, -10, 20, 408, 208, 1.0,
     {1438, 84}, {1642, 84}},
    {"bottom-center-offset", {0, 0, 1920, 1080}, OverlayPosition::BottomCenter, 30, -40, 408,
     208, 1.0, {786, 768}, {990, 976}},
    // A top panel: the work area starts lower and is shorter.
    {"bottom-center-panel", {0, 27, 1920, 1053}, OverlayPosition::BottomCenter, 0, 0, 408, 208,
     1.0, {756, 808}, {960, 1016}},
    // Halves truncate towards zero.
    {"odd-width", {0, 0, 1921, 1081}, OverlayPosition::Center, 0, 0, 408, 208, 1.0, {756, 436},
     {960, 540}},
    // Scale 2: margins, box and offsets double; the window is the doubled canvas.
    {"scale-2-bottom-center", {0, 0, 3840, 2160}, OverlayPosition::BottomCenter, 0, 0, 816, 416,
     2.0, {1512, 1616}, {1920, 2032}},
    {"scale-2-offset", {0, 0, 3840, 2160}, OverlayPosition::BottomCenter, 5, -7, 816, 416, 2.0,
     {1522, 1602}, {1930, 2018}},
    {"scale-2-top-left", {0, 0, 3840, 2160}, OverlayPosition::TopLeft, 0, 0, 816, 416, 2.0,
     {128, 128}, {536, 128}},
    {"scale-2-center-right", {0, 0, 3840, 2160}, OverlayPosition::CenterRight, 0, 0, 816, 416,
     2.0, {2896, 872}, {3304, 1080}},
    // The second monitor right of the first.
    {"second-monitor-bottom-right", {1920, 0, 1280, 1024}, OverlayPosition::BottomRight, 0, 0,
     408, 208, 1.0, {2728, 752}, {2932, 960}},
    {"second-monitor-top-center", {1920, 0, 1280, 1024}, OverlayPosition::TopCenter, 0, 0, 408,
     208, 1.0, {2356, 64}, {2560, 64}},
    // A window wider than the box is centred on the anchor all the same.
    {"wide-window", {0, 0, 1920, 1080}, OverlayPosition::BottomCenter, 0, 0, 420, 220, 1.0,
     {750, 796}, {960, 1016}},
    // A scale that is not usable counts as 1.
    {"nan-scale", {0, 0, 1920, 1080}, OverlayPosition::BottomCenter, 0, 0, 408, 208,
     std::numeric_limits<double>::quiet_NaN(), {756, 808}, {960, 1016}},
};
// clang-format on

TEST(OverlayPlacement, TableOfAnchorsOffsetsScalesAndMonitors) {
    for (const auto& row : kPlacements) {
        const auto placed = overlay_hud_position_in_area(row.area, row.anchor, row.offset_x,
                                                         row.offset_y, row.width, row.scale,
                                                         row.height, vertical_align_of(row.anchor));
        EXPECT_EQ(placed.window, row.window) << row.name;
        EXPECT_EQ(placed.anchor, row.anchor_point) << row.name;
    }
}

TEST(OverlayPlacement, VerticalAlignmentFollowsTheAnchor) {
    EXPECT_EQ(vertical_align_of(OverlayPosition::BottomLeft), VerticalAlign::Bottom);
    EXPECT_EQ(vertical_align_of(OverlayPosition::TopRight), VerticalAlign::Top);
    EXPECT_EQ(vertical_align_of(OverlayPosition::CenterLeft), VerticalAlign::Center);
    EXPECT_EQ(vertical_align_of(OverlayPosition::Center), VerticalAlign::Center);
}

TEST(OverlayPlacement, MonitorChoice) {
    const Monitor left{{0, 0, 1920, 1080}, 1.0};
    const Monitor right{{1920, 0, 2560, 1440}, 2.0};
    const std::vector<Monitor> both{left, right};
    // The pinned monitor wins while it is listed.
    EXPECT_EQ(choose_monitor(both, Point{1920, 0}, Point{0, 0}), right);
    // Unplugged: the primary one.
    EXPECT_EQ(choose_monitor(std::vector<Monitor>{left}, Point{1920, 0}, Point{0, 0}), left);
    // No pin and a primary that is not listed: the first.
    EXPECT_EQ(choose_monitor(both, std::nullopt, Point{5000, 0}), left);
    EXPECT_EQ(choose_monitor(both, std::nullopt, Point{1920, 0}), right);
    EXPECT_FALSE(choose_monitor(std::vector<Monitor>{}, std::nullopt, std::nullopt));
}

TEST(OverlayScale, Triplet) {
    struct Row {
        std::optional<double> window, monitor;
        double effective;
    } rows[] = {
        {1.0, 2.0, 2.0},    // a scale-2 monitor lifts a window that says 1
        {1.25, 1.5, 1.25},  // a window already above 1.08 keeps its own
        {1.0, 1.05, 1.0},   // within 0.08: no change
        {std::nullopt, std::nullopt, 1.0},
        {std::numeric_limits<double>::quiet_NaN(), 2.0, 2.0},
        {1.0, 0.0, 1.0},  // an unusable monitor scale falls back to the window's
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(scale_triplet(r.window, r.monitor).effective, r.effective)
            << r.window.value_or(-1) << " " << r.monitor.value_or(-1);
    }
}

TEST(OverlayScale, PillScaleAndCanvas) {
    EXPECT_DOUBLE_EQ(clamp_pill_scale(3.0), 1.5);
    EXPECT_DOUBLE_EQ(clamp_pill_scale(0.2), 0.75);
    EXPECT_DOUBLE_EQ(clamp_pill_scale(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_DOUBLE_EQ(clamp_pill_scale(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_DOUBLE_EQ(clamp_pill_scale(1.2), 1.2);
    EXPECT_EQ(canvas_size(1.0), (Size{408, 208}));
    EXPECT_EQ(canvas_size(2.0 * 1.5), (Size{1224, 624}));
    EXPECT_EQ(canvas_size(1.1), (Size{449, 229}));
    EXPECT_EQ(canvas_size(0.0), (Size{1, 1}));
}

TEST(OverlayScale, ResizeTolerance) {
    const Size canvas{408, 208};
    EXPECT_FALSE(needs_resize({408, 208}, canvas));
    EXPECT_FALSE(needs_resize({438, 223}, canvas));  // 30 x 15 larger: left alone
    EXPECT_TRUE(needs_resize({441, 208}, canvas));   // 33 wider
    EXPECT_TRUE(needs_resize({407, 208}, canvas));   // 1 narrower
    EXPECT_TRUE(needs_resize({408, 229}, canvas));   // 21 higher
    EXPECT_TRUE(needs_resize({0, 208}, canvas));
}

TEST(OverlayScale, TierNames) {
    EXPECT_EQ(tier_from_name("Dormant"), 0);
    EXPECT_EQ(tier_from_name("Mini"), 1);
    EXPECT_EQ(tier_from_name("Full"), 2);
    EXPECT_FALSE(tier_from_name("Huge"));
}

TEST(OverlayPillRect, WorkedExamples) {
    const Point at{100, 200};
    // Tier 0 at the bottom: the far corner is clipped to the canvas height.
    EXPECT_EQ(pill_hit_rect(at, 1.0, 1.0, 0, LastKindHeight::Short, VerticalAlign::Bottom),
              (Rect{274, 382, 334, 408}));
    // Tier 1 after an error is tall; the width is held to the canvas minus 8.
    EXPECT_EQ(pill_hit_rect(at, 1.0, 1.0, 1, LastKindHeight::Tall, VerticalAlign::Bottom),
              (Rect{100, 284, 508, 408}));
    EXPECT_EQ(pill_hit_rect(at, 1.0, 1.0, 1, LastKindHeight::Short, VerticalAlign::Bottom),
              (Rect{100, 352, 508, 408}));
    // Pill scale 1.5 in tier 2 covers the whole 612 x 312 canvas.
    EXPECT_EQ(pill_hit_rect(at, 1.0, 1.5, 2, LastKindHeight::Short, VerticalAlign::Bottom),
              (Rect{100, 200, 712, 512}));
    // Top and centre alignment.
    EXPECT_EQ(pill_hit_rect(at, 1.0, 1.0, 1, LastKindHeight::Short, VerticalAlign::Top),
              (Rect{100, 200, 508, 256}));
    EXPECT_EQ(pill_hit_rect(at, 1.0, 1.0, 0, LastKindHeight::Short, VerticalAlign::Center),
              (Rect{274, 285, 334, 323}));
    // An effective scale of 2 doubles the canvas offsets.
    EXPECT_EQ(pill_hit_rect({0, 0}, 2.0, 1.0, 0, LastKindHeight::Short, VerticalAlign::Bottom),
              (Rect{348, 364, 468, 416}));
}

TEST(OverlayPillRect, EmptyRectangleHoldsNoPoint) {
    const Rect none{};
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.contains(0, 0));
    const Rect r{10, 10, 20, 20};
    EXPECT_TRUE(r.contains(10, 19));
    EXPECT_FALSE(r.contains(20, 10));
}

TEST(OverlayPillRect, FullCanvasRectangle) {
    EXPECT_EQ(full_canvas_rect({100, 200}, {408, 208}, 1.0), (Rect{88, 188, 520, 420}));
    EXPECT_FALSE(full_canvas_rect({0, 0}, {0, 0}, 0.0));
}

TEST(OverlayHitTest, PollingPeriod) {
    const Rect pill{100, 100, 200, 150};
    EXPECT_EQ(hit_test_period_ms(Point{150, 120}, pill), 16);
    EXPECT_EQ(hit_test_period_ms(Point{100 - 100, 120}, pill), 16);
    EXPECT_EQ(hit_test_period_ms(Point{100 - 120, 120}, pill), 33);
    EXPECT_EQ(hit_test_period_ms(Point{100 - 300, 120}, pill), 100);
    EXPECT_EQ(hit_test_period_ms(Point{150, 150 + 260}, pill), 100);
    EXPECT_EQ(hit_test_period_ms(std::nullopt, pill), 33);
    EXPECT_EQ(hit_test_period_ms(Point{150, 120}, Rect{}), 33);
}

// Whether a pixel is inside the shape the rectangles make.
bool shaped_at(const std::vector<Rect>& rects, std::int32_t x, std::int32_t y) {
    for (const auto& r : rects)
        if (r.contains(x, y)) return true;
    return false;
}

TEST(OverlayShape, BoxesBecomeWindowPixelsWithRoundedCorners) {
    // A 36-high capsule at the canvas bottom, on a window at 1.5 times the canvas.
    const ShapeBox pill{104, 168, 200, 36, 18};
    const auto rects = shape_rects(std::span(&pill, 1), 612, 312);
    ASSERT_FALSE(rects.empty());
    EXPECT_TRUE(shaped_at(rects, 306, 279));   // the middle
    EXPECT_TRUE(shaped_at(rects, 157, 279));   // the left end, half-way down
    EXPECT_FALSE(shaped_at(rects, 157, 252));  // the corner cut away
    EXPECT_FALSE(shaped_at(rects, 306, 200));  // above the pill
    EXPECT_FALSE(shaped_at(rects, 100, 279));  // left of it
    // Straight rows merge: far fewer rectangles than rows.
    EXPECT_LT(rects.size(), 54u);
    for (const auto& r : rects) {
        EXPECT_GE(r.left, 156);
        EXPECT_LE(r.right, 456);
        EXPECT_GE(r.top, 252);
        EXPECT_LE(r.bottom, 306);
    }
}

TEST(OverlayShape, TableOfOddBoxes) {
    struct Case {
        const char* what;
        ShapeBox box;
        std::size_t count;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"square corners", {0, 0, 408, 208, 0}, 1},
        {"no size", {10, 10, 0, 20, 4}, 0},
        {"not finite", {inf, 10, 20, 20, 4}, 0},
        {"outside the window", {500, 300, 40, 40, 0}, 0},
        // Far past any int: once cast as it was, and walked row by row
        // from INT32_MIN for half a minute.
        {"far below", {0, 1e10, 20, 20, 0}, 0},
        {"below by 3e9", {0, 3e9, 20, 20, 0}, 0},
        {"far above, reaching down", {0, -1e10, 20, 1e10 + 10, 0}, 1},
        {"far right", {1e10, 0, 20, 20, 0}, 0},
        {"wider than any int", {-3e9, 0, 6e9, 20, 0}, 1},
        {"as large as a double goes", {0, 0, 1e308, 1e308, 0}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape_rects(std::span(&c.box, 1), 408, 208).size(), c.count) << c.what;
    // A radius larger than the box is held to half its height: a capsule.
    const ShapeBox capsule{0, 0, 40, 20, 999};
    const auto round = shape_rects(std::span(&capsule, 1), 408, 208);
    EXPECT_TRUE(shaped_at(round, 0, 10));
    EXPECT_TRUE(shaped_at(round, 20, 0));
    EXPECT_FALSE(shaped_at(round, 0, 0));
    EXPECT_FALSE(shaped_at(round, 39, 19));
    // A box half outside is cut at the window's edge.
    const ShapeBox edge{398, 0, 40, 10, 0};
    EXPECT_EQ(shape_rects(std::span(&edge, 1), 408, 208), (std::vector<Rect>{{398, 0, 408, 10}}));
    EXPECT_TRUE(shape_rects({}, 408, 208).empty());
    EXPECT_TRUE(shape_rects(std::span(&edge, 1), 0, 208).empty());
}

TEST(OverlayTopology, FingerprintSeesEveryChange) {
    const std::vector<Monitor> one{{{0, 0, 1920, 1080}, 1.0}};
    const std::vector<Monitor> wider{{{0, 0, 2560, 1080}, 1.0}};
    const std::vector<Monitor> scaled{{{0, 0, 1920, 1080}, 2.0}};
    const std::vector<Monitor> two{{{0, 0, 1920, 1080}, 1.0}, {{1920, 0, 1280, 1024}, 1.0}};
    const auto a = topology_fingerprint(one);
    EXPECT_EQ(a, topology_fingerprint(one));
    EXPECT_NE(a, topology_fingerprint(wider));
    EXPECT_NE(a, topology_fingerprint(scaled));
    EXPECT_NE(a, topology_fingerprint(two));
}

}  // namespace
}  // namespace orvel::overlay
