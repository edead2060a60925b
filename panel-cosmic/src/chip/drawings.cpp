/*
 * Paints the chip's waveform, processing ring, check mark and warning sign as vector paths. Each
 * draw call works only from its object's fields and the given width and height, and gives up on
 * areas under one unit. Coordinates are fractions of that area, so the shapes scale with it, while
 * lower limits on the ring, check and warning strokes keep small ones readable. The waveform's
 * geometry comes from orvel::panel; this code turns it into strokes and fills.
 */
#include "chip/drawings.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvel::panel_cosmic::chip {
namespace {

bool too_small(float w, float h) {
    return w < 1.0f || h < 1.0f;
}

// Joins the points in order and leaves the ends apart; a caller that wants an outline closes the
// path itself. No points give an empty path.
template <class Points>
toolkit::Path open_path(const Points& points) {
    toolkit::Path p;
    bool first = true;
    for (const auto& pt : points) {
        if (first)
            p.move_to(pt.x, pt.y);
        else
            p.line_to(pt.x, pt.y);
        first = false;
    }
    return p;
}

Rgba with_alpha(Rgba c, float a) {
    c.a = a;
    return c;
}

}  // namespace

void WaveformCanvas::draw(Frame& frame, float w, float h) const {
    if (too_small(w, h)) return;
    // The level is clamped once here, so all three styles work from the same limited value.
    const float l = orvel::panel::clamp_level<float>(level);
    switch (style) {
        case WaveStyle::Bars:
            for (const auto& bar : orvel::panel::wave_bars<float>(w, h, l, phase)) {
                toolkit::Path p;
                p.rounded_rect(bar.x, bar.y, bar.width, bar.height, bar.radius);
                frame.fill(p, color);
            }
            return;
        case WaveStyle::Line:
            frame.stroke(open_path(orvel::panel::wave_line<float>(w, h, l, phase)), color,
                         orvel::panel::wave_line_width<float>(h));
            return;
        case WaveStyle::Ribbon: {
            const auto strokes = orvel::panel::ribbon_strokes<float>(h, l);
            // The glow goes down first so that the body and its outline cover it. Its phase is
            // shifted by kRibbonGlowLead, which sets its shape apart from the body's.
            auto glow = open_path(orvel::panel::ribbon_points<float>(
                w, h, l, phase + orvel::panel::kRibbonGlowLead<float>));
            glow.close();
            frame.stroke(glow, with_alpha(color, strokes.glow_alpha), strokes.glow_width);
            auto body = open_path(orvel::panel::ribbon_points<float>(w, h, l, phase));
            body.close();
            frame.fill(body, with_alpha(color, strokes.body_alpha));
            frame.stroke(body, with_alpha(color, strokes.outline_alpha), strokes.outline_width);
            return;
        }
    }
}

RingGeometry ring_geometry(float w, float h) {
    const float half = std::min(w, h) / 2.0f;
    const float lw = std::min(std::max(0.22f * half, 1.75f), 0.45f * half);
    return {lw, std::max(half - lw, 0.5f)};
}

void ProcessingRing::draw(Frame& frame, float w, float h) const {
    if (too_small(w, h)) return;
    const auto g = ring_geometry(w, h);
    toolkit::Path p;
    // 48 straight segments need 49 points, so the bound is inclusive. They span three quarters of
    // a circle, 5.625 degrees each, and the gap left over makes the turning visible as `phase`
    // changes.
    for (int i = 0; i <= 48; ++i) {
        const float theta =
            phase + static_cast<float>(i) * (3.0f * std::numbers::pi_v<float> / 2.0f) / 48.0f;
        const float x = w / 2.0f + g.radius * std::cos(theta);
        const float y = h / 2.0f + g.radius * std::sin(theta);
        if (i == 0)
            p.move_to(x, y);
        else
            p.line_to(x, y);
    }
    frame.stroke(p, color, g.line_width);
}

void CheckGlyph::draw(Frame& frame, float w, float h) const {
    if (too_small(w, h)) return;
    toolkit::Path p;
    p.move_to(0.18f * w, 0.52f * h);
    p.line_to(0.40f * w, 0.76f * h);
    p.line_to(0.84f * w, 0.24f * h);
    frame.stroke(p, color, std::max(1.75f, 0.16f * std::min(w, h)));
}

// Triangle, bar and dot share one line width, so the sign keeps its proportions: at 16 by 16 it is
// 1.92, and the dot's radius is 1.056.
void WarningGlyph::draw(Frame& frame, float w, float h) const {
    if (too_small(w, h)) return;
    const float lw = std::max(1.5f, 0.12f * std::min(w, h));
    toolkit::Path triangle;
    triangle.move_to(0.5f * w, 0.1f * h);
    triangle.line_to(0.9f * w, 0.86f * h);
    triangle.line_to(0.1f * w, 0.86f * h);
    triangle.close();
    frame.stroke(triangle, color, lw);
    toolkit::Path bar;
    bar.move_to(0.5f * w, 0.38f * h);
    bar.line_to(0.5f * w, 0.62f * h);
    frame.stroke(bar, color, lw);
    toolkit::Path dot;
    // Centred below the bar's end at 0.62 and above the triangle's base at 0.86, and filled
    // because a dot this small has no room for an outline.
    dot.circle(0.5f * w, 0.74f * h, 0.55f * lw);
    frame.fill(dot, color);
}

}  // namespace orvel::panel_cosmic::chip
