#pragma once
// The overlay's arithmetic: the scale it lays itself out at, the canvas size,
// where the canvas sits in a monitor's work area, the pill's clickable
// rectangle, the click-through loop's polling period and the display
// fingerprint, and the window shape of the drawn parts. Pure functions over
// plain values.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/appearance.hpp"

namespace orvel::overlay {

inline constexpr double kCanvasWidth = 408.0;
inline constexpr double kCanvasHeight = 208.0;
inline constexpr std::int32_t kNoPoint = INT32_MIN;

struct Point {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
// Physical pixels; right and bottom exclusive.
struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
    bool contains(std::int32_t x, std::int32_t y) const {
        return !(x < left || x >= right || y < top || y >= bottom);
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};
struct WorkArea {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const WorkArea&, const WorkArea&) = default;
};
struct Monitor {
    WorkArea work_area;
    double scale = 1.0;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The open menu's box in logical pixels of the canvas.
struct MenuRect {
    double left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const MenuRect&, const MenuRect&) = default;
};
// The box given by the page, cut to the 408 x 208 canvas; none when it is not
// finite, has no width or height, or lies outside the canvas.
std::optional<MenuRect> clamp_menu_rect(double x, double y, double width, double height);

enum class VerticalAlign : std::uint8_t { Bottom = 0, Top = 1, Center = 2 };
VerticalAlign vertical_align_of(config::OverlayPosition anchor);

// Size tiers: 0 "Dormant", 1 "Mini", 2 "Full".
std::optional<std::uint8_t> tier_from_name(std::string_view size);

// `pill_scale` held to 0.75..1.5; 1.0 when not finite.
double clamp_pill_scale(double pill_scale);

struct ScaleTriplet {
    double window = 1.0;
    double monitor = 1.0;
    double effective = 1.0;
};
// `monitor` is the current monitor's scale, else the primary's; none falls
// back to the window's.
ScaleTriplet scale_triplet(std::optional<double> window_scale, std::optional<double> monitor_scale);

// 408 x 208 times `layout_scale`, rounded, at least 1.
Size canvas_size(double layout_scale);

struct HudPlacement {
    Point window;  // the window's top-left corner
    Point anchor;  // the point the pill is anchored to
};
HudPlacement overlay_hud_position_in_area(const WorkArea& area, config::OverlayPosition anchor,
                                          std::int32_t offset_x, std::int32_t offset_y,
                                          std::uint32_t window_width, double scale,
                                          std::uint32_t window_height, VerticalAlign align);

// The monitor placement uses: the pinned one while it is still listed, else
// the primary one when listed, else the first.
std::optional<Monitor> choose_monitor(std::span<const Monitor> monitors,
                                      std::optional<Point> pinned_origin,
                                      std::optional<Point> primary_origin);

// Whether a window of `inner` size must be resized to `canvas`: a window up
// to 32 px wider and 20 px higher than the canvas is left alone.
bool needs_resize(Size inner, Size canvas);
// With `force_canvas` any difference from the canvas size counts.
bool needs_resize(Size inner, Size canvas, bool force_canvas);

enum class LastKindHeight : std::uint8_t {
    Short,
    Tall
};  // Tall: ClipboardFallback, Error, NeedsFix
// The pill's screen rectangle, grown by 12 on each side and kept inside the
// canvas. `effective` is the window's effective scale, `pill_scale` the
// user's.
Rect pill_hit_rect(Point window_position, double effective, double pill_scale, std::uint8_t tier,
                   LastKindHeight last_kind, VerticalAlign align);
// The whole canvas grown by 12 x effective; none when empty.
std::optional<Rect> full_canvas_rect(Point window_position, Size inner, double effective);

// A drawn part of the canvas (the pill, a menu, the command review) as the
// page reports it: a box with rounded corners, in canvas units (408 x 208).
struct ShapeBox {
    double x = 0, y = 0, width = 0, height = 0, radius = 0;
    friend bool operator==(const ShapeBox&, const ShapeBox&) = default;
};
// The boxes as pixel rectangles of a window `width` x `height` (the canvas
// stretched to it), corners cut row by row, each box kept inside the window.
std::vector<Rect> shape_rects(std::span<const ShapeBox> boxes, std::int32_t width,
                              std::int32_t height);

// The click-through loop's next period in milliseconds.
int hit_test_period_ms(std::optional<Point> pointer, const Rect& rect);

// SipHash-1-3 (keys 0, 0) over the monitor count and each work area and scale.
std::uint64_t topology_fingerprint(std::span<const Monitor> monitors);

}  // namespace orvel::overlay
