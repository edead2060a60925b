/*
 * Keeps colours as float channels, opaque by default; `rgb8` maps 51 to 0.2 but passes alpha
 * through unscaled.
 */
#pragma once
#include <array>

namespace orvel::panel_cosmic::toolkit {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Rgba&) const = default;
};

// 8-bit channels divided by 255.
constexpr Rgba rgb8(int r, int g, int b, float a = 1.0f) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
            static_cast<float>(b) / 255.0f, a};
}

}  // namespace orvel::panel_cosmic::toolkit
