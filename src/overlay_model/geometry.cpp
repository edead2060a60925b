/*
 * Computes the overlay's scale, window size and position, hit rectangles, window shape, polling
 * period and display fingerprint from the arguments alone, with no state kept between calls.
 * Window placement and the hit rectangles do their sums in 64-bit integers or doubles and return
 * to 32 bits through saturate, round_sat and sat, so an extreme value stops at the limit instead
 * of wrapping. Three units are in play: canvas units (408 x 208), those units times the user's
 * pill scale, and physical pixels once the effective scale is applied.
 */
#include "overlay_model/geometry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace orvel::overlay {
namespace {

using config::OverlayPosition;

// Casting a double outside the int32 range is undefined behaviour, so the limits are tested before
// the cast. The cast itself drops the fraction: 2.9 gives 2.
std::int32_t saturate(double v) {
    // NaN fails both comparisons below and would reach the cast, so it is caught first.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t round_sat(double v) {
    return saturate(std::round(v));
}

std::int32_t sat(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Rejects NaN, infinity, zero, negatives and anything up to and including 0.01; callers then
// substitute another scale.
bool usable_scale(double s) {
    return std::isfinite(s) && s > 0.01;
}

// The pill's size limits per tier, in logical pixels before the pill scale.
std::pair<double, double> pill_caps(std::uint8_t tier, LastKindHeight last) {
    // `last` matters for tier 1 alone, and any tier above 1 gets the largest height. The 450 width
    // exceeds the 408 canvas, so pill_hit_rect cuts it to 400 at pill scale 1.
    switch (tier) {
        case 0: return {36.0, 14.0};
        case 1: return {450.0, last == LastKindHeight::Tall ? 112.0 : 44.0};
        default: return {400.0, 200.0};
    }
}

// SipHash with one compression and three finalisation rounds.
class SipHash13 {
public:
    // Only collects bytes; finish does the hashing, so how the input is split between calls makes
    // no difference.
    void write(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    // Builds its state afresh from the whole buffer, so it can be called again or followed by more
    // writes.
    std::uint64_t finish() const {
        std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL,
                      v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;  // keys 0, 0
        auto round = [&] {
            v0 += v1;
            v1 = std::rotl(v1, 13);
            v1 ^= v0;
            v0 = std::rotl(v0, 32);
            v2 += v3;
            v3 = std::rotl(v3, 16);
            v3 ^= v2;
            v0 += v3;
            v3 = std::rotl(v3, 21);
            v3 ^= v0;
            v2 += v1;
            v1 = std::rotl(v1, 17);
            v1 ^= v2;
            v2 = std::rotl(v2, 32);
        };
        const std::size_t n = bytes_.size();
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t m = 0;
            // Assembling each word by shifts, lowest byte first, gives the same hash on machines
            // of either byte order.
            for (int b = 0; b < 8; ++b) m |= std::uint64_t{bytes_[i + b]} << (8 * b);
            v3 ^= m;
            round();
            v0 ^= m;
        }
        // The last word holds the length's low byte at the top and the 0 to 7 leftover bytes below
        // it. One monitor makes 8 + 24 = 32 bytes: four full words, no leftovers, and 0x20 in the
        // top byte.
        std::uint64_t last = std::uint64_t{n & 0xff} << 56;
        for (std::size_t b = 0; i + b < n; ++b) last |= std::uint64_t{bytes_[i + b]} << (8 * b);
        v3 ^= last;
        round();
        v0 ^= last;
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    std::vector<unsigned char> bytes_;
};

// Callers name T explicitly, which fixes how many bytes are written. Going through the unsigned
// type keeps negative coordinates well defined: an int32 of -1 becomes four 0xff bytes.
template <class T>
void put_le(SipHash13& h, T value) {
    unsigned char out[sizeof(T)];
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
    h.write(out, sizeof out);
}

}  // namespace

VerticalAlign vertical_align_of(OverlayPosition anchor) {
    switch (anchor) {
        case OverlayPosition::BottomCenter:
        case OverlayPosition::BottomLeft:
        case OverlayPosition::BottomRight: return VerticalAlign::Bottom;
        case OverlayPosition::TopCenter:
        case OverlayPosition::TopLeft:
        case OverlayPosition::TopRight: return VerticalAlign::Top;
        case OverlayPosition::CenterLeft:
        case OverlayPosition::CenterRight:
        case OverlayPosition::Center: return VerticalAlign::Center;
    }
    // Reached only for a value outside the enumerators; it agrees with the bottom-centre start in
    // overlay_hud_position_in_area.
    return VerticalAlign::Bottom;
}

// The match is exact and case-sensitive, so "mini" gives none.
std::optional<std::uint8_t> tier_from_name(std::string_view size) {
    if (size == "Dormant") return 0;
    if (size == "Mini") return 1;
    if (size == "Full") return 2;
    return std::nullopt;
}

double clamp_pill_scale(double pill_scale) {
    // std::clamp would pass NaN through, and infinity gives 1.0 here, not the 1.5 limit.
    if (!std::isfinite(pill_scale)) return 1.0;
    return std::clamp(pill_scale, 0.75, 1.5);
}

ScaleTriplet scale_triplet(std::optional<double> window_scale,
                           std::optional<double> monitor_scale) {
    const double w = window_scale.value_or(1.0);
    const double m = monitor_scale.value_or(w);
    const double w2 = usable_scale(w) ? w : 1.0;
    // An unusable monitor scale falls back to the window's, which also makes the comparison below
    // false.
    const double m2 = usable_scale(m) ? m : w2;
    double effective = w2;
    // The monitor's scale wins only when the window reports roughly 1 and the monitor is clearly
    // higher. Window 1.0 with monitor 1.5 gives 1.5; window 1.0 with monitor 1.05 stays 1.0;
    // window 1.25 with monitor 2.0 stays 1.25.
    if (w2 < 1.08 && m2 > w2 + 0.08) effective = m2;
    // The first two values go back as received, unusable ones included; only `effective` is sure
    // to be usable.
    return {w, m, effective};
}

Size canvas_size(double layout_scale) {
    auto dim = [&](double base) {
        const double v = std::round(base * layout_scale);
        // Written as a negation so that NaN also lands on 1.
        if (!(v >= 1.0)) return std::uint32_t{1};
        return v >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                 : static_cast<std::uint32_t>(v);
    };
    return {dim(kCanvasWidth), dim(kCanvasHeight)};
}

// Places a canvas-sized box in the work area, takes the pill's anchor point from it, then fits the
// real window around that point. On a 1920 x 1080 area at 0,0 with scale 1, BottomCenter, Bottom
// alignment and no offsets, the box sits at 756,808 and the anchor at 960,1016. A 408 x 208 window
// then goes to 756,808, and one 220 high to 756,796 with the same anchor.
HudPlacement overlay_hud_position_in_area(const WorkArea& area, OverlayPosition anchor,
                                          std::int32_t offset_x, std::int32_t offset_y,
                                          std::uint32_t window_width, double scale,
                                          std::uint32_t window_height, VerticalAlign align) {
    const double s = usable_scale(scale) ? scale : 1.0;
    const std::int64_t margin = round_sat(64.0 * s);
    const std::int64_t box_w = round_sat(kCanvasWidth * s);
    const std::int64_t box_h = round_sat(kCanvasHeight * s);
    const std::int64_t dx = round_sat(offset_x * s);
    const std::int64_t dy = round_sat(offset_y * s);
    // Widened to signed 64 bits because an area smaller than the box makes the differences below
    // negative, which unsigned arithmetic would wrap.
    const std::int64_t aw = area.width, ah = area.height;

    const std::int64_t left = margin, center_x = (aw - box_w) / 2, right = aw - box_w - margin;
    const std::int64_t top = margin, center_y = (ah - box_h) / 2, bottom = ah - box_h - margin;
    std::int64_t box_x = center_x, box_y = bottom;
    switch (anchor) {
        case OverlayPosition::BottomCenter: box_x = center_x, box_y = bottom; break;
        case OverlayPosition::BottomLeft: box_x = left, box_y = bottom; break;
        case OverlayPosition::BottomRight: box_x = right, box_y = bottom; break;
        case OverlayPosition::TopCenter: box_x = center_x, box_y = top; break;
        case OverlayPosition::TopLeft: box_x = left, box_y = top; break;
        case OverlayPosition::TopRight: box_x = right, box_y = top; break;
        case OverlayPosition::CenterLeft: box_x = left, box_y = center_y; break;
        case OverlayPosition::CenterRight: box_x = right, box_y = center_y; break;
        case OverlayPosition::Center: box_x = center_x, box_y = center_y; break;
    }
    const std::int64_t box_top = std::int64_t{area.y} + dy + box_y;
    const std::int64_t anchor_x = std::int64_t{area.x} + box_x + box_w / 2 + dx;
    const std::int64_t ww = window_width, wh = window_height;
    std::int64_t anchor_y = 0, window_y = 0;
    // The edge or middle named by `align` stays put when the window's height differs from the
    // box's. `align` is the caller's choice and is not derived from `anchor` here.
    switch (align) {
        case VerticalAlign::Bottom:
            anchor_y = box_top + box_h;
            window_y = anchor_y - wh;
            break;
        case VerticalAlign::Top:
            anchor_y = box_top;
            window_y = box_top;
            break;
        case VerticalAlign::Center:
            anchor_y = box_top + box_h / 2;
            window_y = anchor_y - wh / 2;
            break;
    }
    return {{sat(anchor_x - ww / 2), sat(window_y)}, {sat(anchor_x), sat(anchor_y)}};
}

std::optional<Monitor> choose_monitor(std::span<const Monitor> monitors,
                                      std::optional<Point> pinned_origin,
                                      std::optional<Point> primary_origin) {
    // A monitor is recognised by the exact top-left corner of its work area, so a pinned monitor
    // whose corner has moved no longer matches and the primary is tried. If two share a corner,
    // the first listed wins.
    auto with_origin = [&](Point p) -> const Monitor* {
        for (const auto& m : monitors)
            if (m.work_area.x == p.x && m.work_area.y == p.y) return &m;
        return nullptr;
    };
    if (pinned_origin)
        if (const auto* m = with_origin(*pinned_origin)) return *m;
    if (primary_origin)
        if (const auto* m = with_origin(*primary_origin)) return *m;
    // front() on an empty span is undefined, so this test has to come first.
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
}

std::optional<MenuRect> clamp_menu_rect(double x, double y, double width, double height) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
        width <= 0 || height <= 0)
        return std::nullopt;
    // Each edge is clamped on its own, so cutting shrinks the box instead of shifting it: x -10
    // with width 50 becomes left 0, width 40. A box wholly outside collapses, as x 500 gives left
    // and right both 408, and is refused below.
    const double left = std::clamp(x, 0.0, kCanvasWidth);
    const double top = std::clamp(y, 0.0, kCanvasHeight);
    const double right = std::clamp(x + width, 0.0, kCanvasWidth);
    const double bottom = std::clamp(y + height, 0.0, kCanvasHeight);
    if (left >= right || top >= bottom) return std::nullopt;
    return MenuRect{left, top, right - left, bottom - top};
}

bool needs_resize(Size inner, Size canvas, bool force_canvas) {
    return force_canvas ? inner != canvas : needs_resize(inner, canvas);
}

bool needs_resize(Size inner, Size canvas) {
    if (inner == canvas) return false;
    if (inner.width == 0 || inner.height == 0) return true;
    if (inner.width < canvas.width || inner.height < canvas.height) return true;
    // The test above has ruled out a smaller window, so these unsigned differences cannot wrap.
    // For a 408 x 208 canvas, 440 x 228 is left alone while 441 or 229 asks for a resize.
    return inner.width - canvas.width > 32 || inner.height - canvas.height > 20;
}

Rect pill_hit_rect(Point window_position, double effective, double pill_scale, std::uint8_t tier,
                   LastKindHeight last_kind, VerticalAlign align) {
    const double s = pill_scale;
    const double canvas_w = kCanvasWidth * s, canvas_h = kCanvasHeight * s;
    const auto [cap_w, cap_h] = pill_caps(tier, last_kind);
    // The pill is held to the canvas less 8 units; the floors of 14 and 24 keep that limit from
    // vanishing at small scales.
    const double h = std::min(cap_h * s, std::max(canvas_h - 8.0 * s, 14.0));
    const double w = std::min(cap_w * s, std::max(canvas_w - 8.0 * s, 24.0));
    const double off_x = std::max(0.0, (canvas_w - w) / 2.0);
    double off_y = 0.0;
    switch (align) {
        case VerticalAlign::Bottom: off_y = canvas_h - h; break;
        case VerticalAlign::Top: off_y = 0.0; break;
        case VerticalAlign::Center: off_y = (canvas_h - h) / 2.0; break;
    }
    off_y = std::max(0.0, off_y);
    // The 12 is added before `effective` is applied, so it grows with the display scale. For tier
    // 0, Bottom, both scales 1 and the window at 756,808, the pill is 36 x 14 at 186,194 in the
    // canvas. Its near corner becomes 174,182 and its far corner 234,208, cut at the canvas edge,
    // giving the screen rectangle 930,990 to 990,1016.
    const double near_x = std::max(0.0, off_x - 12.0), near_y = std::max(0.0, off_y - 12.0);
    // std::min would hand a NaN sum straight back and place would turn it into 0, so the limit is
    // used instead.
    auto far = [](double sum, double limit) {
        return std::isnan(sum) ? limit : std::min(sum, limit);
    };
    const double far_x = far(w + off_x + 12.0, canvas_w), far_y = far(h + off_y + 12.0, canvas_h);
    auto place = [&](double v, std::int32_t origin) {
        return sat(std::int64_t{origin} + round_sat(v * effective));
    };
    return {place(near_x, window_position.x), place(near_y, window_position.y),
            place(far_x, window_position.x), place(far_y, window_position.y)};
}

std::optional<Rect> full_canvas_rect(Point window_position, Size inner, double effective) {
    // `inner` is already in physical pixels, so only the margin is scaled: 18 px at 1.5. The
    // margin counts before the empty test, so a zero-sized window at scale 1 still gives 24 x 24.
    const std::int64_t e = round_sat(12.0 * effective);
    const std::int64_t x = window_position.x, y = window_position.y;
    Rect r{sat(x - e), sat(y - e), sat(x + e + inner.width), sat(y + e + inner.height)};
    if (r.empty()) return std::nullopt;
    return r;
}

std::vector<Rect> shape_rects(std::span<const ShapeBox> boxes, std::int32_t width,
                              std::int32_t height) {
    std::vector<Rect> out;
    if (width <= 0 || height <= 0) return out;
    // The axes stretch independently, but the corner radius below follows the horizontal factor
    // alone.
    const double sx = width / kCanvasWidth, sy = height / kCanvasHeight;
    for (const auto& b : boxes) {
        if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) ||
            !std::isfinite(b.height) || b.width <= 0 || b.height <= 0)
            continue;
        const double left = b.x * sx, top = b.y * sy;
        const double right = left + b.width * sx, bottom = top + b.height * sy;
        // Only rows and columns of the window: nothing else is cast or walked.
        if (!std::isfinite(right) || !std::isfinite(bottom) || left >= width || top >= height ||
            right <= 0 || bottom <= 0)
            continue;
        // A corner cannot exceed half the shorter side; a larger radius gives fully round ends.
        const double limit = std::min(right - left, bottom - top) / 2.0;
        const double r =
            std::isfinite(b.radius) && b.radius > 0 ? std::min(b.radius * sx, limit) : 0.0;
        // Rounding outwards includes rows the box covers only in part, clipped to the window's
        // height.
        const auto row_top = static_cast<std::int32_t>(std::max(0.0, std::floor(top)));
        const auto row_end = static_cast<std::int32_t>(std::min<double>(height, std::ceil(bottom)));
        // One rectangle per run of rows whose span is the same: the straight
        // sides are one rectangle, each rounded corner a few.
        for (std::int32_t y = row_top; y < row_end; ++y) {
            // Each row is measured at its pixel centre.
            const double cy = y + 0.5;
            double inset = 0.0;
            const double dy =
                cy < top + r ? top + r - cy : (cy > bottom - r ? cy - (bottom - r) : 0);
            // `dy` is how far the row's centre reaches into a corner, and the circle equation
            // turns it into an inset. With radius 10 and top 0, row 0 has dy 9.5 and inset 6.88,
            // and row 5 has dy 4.5 and inset 1.07. Clamping at 0 keeps rounding error from giving
            // a negative root.
            if (r > 0 && dy > 0) inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
            const auto l = static_cast<std::int32_t>(
                std::clamp(std::round(left + inset), 0.0, static_cast<double>(width)));
            const auto rr = static_cast<std::int32_t>(
                std::clamp(std::round(right - inset), 0.0, static_cast<double>(width)));
            if (rr <= l) continue;
            // Grows the previous rectangle only when this row lies directly below it with the same
            // span. `out` carries over between boxes, so a box that continues the one before it
            // joins on as well.
            if (!out.empty() && out.back().bottom == y && out.back().left == l &&
                out.back().right == rr) {
                out.back().bottom = y + 1;
                continue;
            }
            out.push_back(Rect{l, y, rr, y + 1});
        }
    }
    return out;
}

int hit_test_period_ms(std::optional<Point> pointer, const Rect& rect) {
    // Without a pointer position or a real rectangle there is no distance to judge, so the middle
    // period is used.
    if (!pointer || rect.empty()) return 33;
    auto outside = [](std::int64_t v, std::int64_t lo, std::int64_t hi) -> std::int64_t {
        if (v < lo) return lo - v;
        // `hi` is exclusive, so a pointer exactly on it is already 1 px outside.
        if (v >= hi) return v - hi + 1;
        return 0;
    };
    const auto dx = outside(pointer->x, rect.left, rect.right);
    const auto dy = outside(pointer->y, rect.top, rect.bottom);
    // Each axis is compared separately, so the near zone is a rectangle grown by 100 px, corners
    // included. With a right edge of 990, x 1089 is 100 away and may poll at 16 ms, while 1090 is
    // 101 away and gets 33 at best.
    if (dx <= 100 && dy <= 100) return 16;
    if (dx <= 250 && dy <= 250) return 33;
    return 100;
}

std::uint64_t topology_fingerprint(std::span<const Monitor> monitors) {
    SipHash13 h;
    // Hashed as 8 bytes whatever the width of size_t. The monitors follow in list order, so the
    // same displays listed differently give another fingerprint.
    put_le<std::uint64_t>(h, monitors.size());
    for (const auto& m : monitors) {
        put_le<std::int32_t>(h, m.work_area.x);
        put_le<std::int32_t>(h, m.work_area.y);
        put_le<std::uint32_t>(h, m.work_area.width);
        put_le<std::uint32_t>(h, m.work_area.height);
        // The scale enters as its exact bit pattern, with no rounding or tolerance.
        put_le<std::uint64_t>(h, std::bit_cast<std::uint64_t>(m.scale));
    }
    return h.finish();
}

}  // namespace orvel::overlay
