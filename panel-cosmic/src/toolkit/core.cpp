/*
 * Reads the panel's description from environment variables into a `PanelInfo` and derives icon
 * size and paddings from it. Each variable is matched on its own, so one unreadable size or anchor
 * leaves the other fields untouched. `suggested_sizes` works on the record alone and reads no
 * environment.
 */
#include "toolkit/core.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace orvel::panel_cosmic::toolkit {
namespace {

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Accepts a text only when all of it is one decimal int: "12px", " 12", an empty text and an
// overflowing number all give nothing.
std::optional<int> number(std::string_view s) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

PanelInfo panel_from_environment() {
    PanelInfo p;
    const std::string size = env_text("COSMIC_PANEL_SIZE");
    if (size == "XS") p.size = PanelSize::XS;
    if (size == "S") p.size = PanelSize::S;
    if (size == "M") p.size = PanelSize::M;
    if (size == "L") p.size = PanelSize::L;
    if (size == "XL") p.size = PanelSize::XL;
    if (size.starts_with("Custom(") && size.ends_with(")")) {
        // The prefix "Custom(" is 7 characters and the brackets and word take 8, so "Custom(48)"
        // yields "48". Zero and negative sizes keep the default.
        if (auto v = number(std::string_view(size).substr(7, size.size() - 8)); v && *v > 0) {
            p.size = PanelSize::Custom;
            p.custom = *v;
        }
    }
    const std::string anchor = env_text("COSMIC_PANEL_ANCHOR");
    if (anchor == "Left") p.anchor = Anchor::Left;
    if (anchor == "Right") p.anchor = Anchor::Right;
    if (anchor == "Top") p.anchor = Anchor::Top;
    if (anchor == "Bottom") p.anchor = Anchor::Bottom;
    if (auto v = number(env_text("COSMIC_PANEL_SPACING"))) p.spacing = *v;
    p.background = env_text("COSMIC_PANEL_BACKGROUND");
    p.output = env_text("COSMIC_PANEL_OUTPUT");
    p.name = env_text("COSMIC_PANEL_NAME");
    p.padding_overlap = env_text("COSMIC_PANEL_PADDING_OVERLAP") == "true";
    return p;
}

Suggested suggested_sizes(const PanelInfo& panel) {
    if (panel.fixed) {
        // The chip's icon size is the width; the button takes the side
        // across the panel (see the panel view).
        return {static_cast<int>(panel.fixed->width), 16, 12};
    }
    switch (panel.size) {
        case PanelSize::XS: return {16, 16, 12};
        case PanelSize::S: return {20, 20, 14};
        case PanelSize::M: return {28, 28, 18};
        case PanelSize::L: return {32, 32, 20};
        case PanelSize::XL: return {48, 32, 20};
        case PanelSize::Custom: break;
    }
    // Sizes below 16 count as 16. The integer divisions keep the icon and first padding even: 50
    // gives icon 24, paddings 24 and 16.
    const int u = std::max(panel.custom, 16);
    return {(u / 2) / 2 * 2, 2 * (u / 4), u / 4 + 4};
}

}  // namespace orvel::panel_cosmic::toolkit
