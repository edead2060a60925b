// The chip waveform of both panel applets: the bars, the line and the ribbon,
// with their constants in one place. The COSMIC applet computes in single
// precision and the Xfce plug-in in double, so every routine is a template
// on the number type; callers turn the points into their own canvas paths.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <numbers>
#include <string_view>

namespace orvel::panel {

enum class WaveStyle { Bars, Line, Ribbon };

// Exact, case-sensitive: anything unknown (the service's "Ramp" included)
// draws the ribbon.
inline WaveStyle wave_style_from(std::string_view text) {
    if (text == "Bars" || text == "RoundedBars") return WaveStyle::Bars;
    if (text == "Line" || text == "Hairline") return WaveStyle::Line;
    return WaveStyle::Ribbon;
}

template <std::floating_point T>
struct WavePoint {
    T x{};
    T y{};
};

// One bar: its rectangle and the radius of all four corners.
template <std::floating_point T>
struct WaveBar {
    T x{};
    T y{};
    T width{};
    T height{};
    T radius{};
};

inline constexpr int kBarCount = 9;
inline constexpr int kLinePoints = 96;
inline constexpr int kRibbonPoints = 2 * kLinePoints;

template <std::floating_point T>
T clamp_level(double level) {
    return static_cast<T>(std::clamp(level, 0.0, 1.0));
}

template <std::floating_point T>
std::array<WaveBar<T>, kBarCount> wave_bars(T width, T height, T level, T phase) {
    const T gap = width / T(9) * T(0.45);
    const T bar = std::max((width - T(8) * gap) / T(9), T(1));
    const T pitch = gap + bar;
    std::array<WaveBar<T>, kBarCount> bars{};
    for (int i = 0; i < kBarCount; ++i) {
        const T weight = T(1) - T(0.55) * T(std::abs(i - 4)) / T(4);
        const T wobble = T(0.5) + T(0.5) * std::sin(T(1.7) * T(i) + phase);
        const T fraction =
            std::clamp(weight * level * (T(0.65) + T(0.35) * wobble) + T(0.12), T(0.08), T(1));
        const T h = std::max(fraction * height, bar);
        bars[static_cast<std::size_t>(i)] = {T(i) * pitch + gap / T(2), (height - h) / T(2), bar, h,
                                             bar / T(2)};
    }
    return bars;
}

template <std::floating_point T>
T wave_line_width(T height) {
    return std::max(T(1.75), T(0.1) * height);
}

template <std::floating_point T>
std::array<WavePoint<T>, kLinePoints> wave_line(T width, T height, T level, T phase) {
    const T amplitude = T(0.1) + T(0.36) * level;
    std::array<WavePoint<T>, kLinePoints> points{};
    for (int i = 0; i < kLinePoints; ++i) {
        const T t = T(i) / T(kLinePoints - 1);
        const T a = std::numbers::pi_v<T> * t;
        const T y = height / T(2) + height / T(2) *
                                        (amplitude * std::sin(T(2) * a + T(0.55) * phase) +
                                         T(0.22) * level * std::sin(T(4) * a - T(0.3) * phase));
        points[static_cast<std::size_t>(i)] = {t * width, y};
    }
    return points;
}

template <std::floating_point T>
T ribbon_half(T t, T height, T level, T phase) {
    t = std::clamp(t, T(0), T(1));
    level = std::clamp(level, T(0), T(1));
    const T a = std::numbers::pi_v<T> * t;
    const T envelope = T(0.22) + T(0.78) * std::sin(a);
    const T body = T(0.1) + T(0.32) * level + T(0.08) * std::sin(T(2) * a + T(0.55) * phase) +
                   T(0.22) * level * std::sin(T(3.2) * a - T(0.28) * phase);
    return std::clamp(envelope * body * height, T(0.04) * height, T(0.48) * height);
}

// The closed outline: upper edge left to right, lower edge right to left.
template <std::floating_point T>
std::array<WavePoint<T>, kRibbonPoints> ribbon_points(T width, T height, T level, T phase) {
    std::array<WavePoint<T>, kRibbonPoints> points{};
    for (int i = 0; i < kLinePoints; ++i) {
        const T t = T(i) / T(kLinePoints - 1);
        points[static_cast<std::size_t>(i)] = {
            t * width, height / T(2) - ribbon_half(t, height, level, phase)};
    }
    for (int i = kLinePoints - 1, k = kLinePoints; i >= 0; --i, ++k) {
        const T t = T(i) / T(kLinePoints - 1);
        points[static_cast<std::size_t>(k)] = {
            t * width, height / T(2) + ribbon_half(t, height, level, phase)};
    }
    return points;
}

// Glow, body and outline of the ribbon: alphas and widths by level and height.
template <std::floating_point T>
struct RibbonStrokes {
    T glow_alpha{};
    T glow_width{};
    T body_alpha{};
    T outline_alpha{};
    T outline_width{};
};

template <std::floating_point T>
RibbonStrokes<T> ribbon_strokes(T height, T level) {
    return {T(0.28) + T(0.22) * level, std::max(T(1.25), T(0.05) * height),
            T(0.62) + T(0.28) * level, T(0.95), std::max(T(1.25), T(0.055) * height)};
}

// The glow runs this far ahead of the body.
template <std::floating_point T>
inline constexpr T kRibbonGlowLead = T(1.4);

}  // namespace orvel::panel
