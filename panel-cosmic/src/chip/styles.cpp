/*
 * Builds each look from its arguments and fixed colours alone, and a field left unset keeps what
 * the container inherits.
 */
#include "chip/styles.hpp"

namespace orvel::panel_cosmic::chip {

using toolkit::Appearance;
using toolkit::rgb8;

Appearance chip_container_style(bool is_command, bool dimmed) {
    Appearance a;
    a.background = rgb8(23, 21, 15, 0.88f);
    // The renderer cuts a radius down to half the shorter side, so 999 gives fully round ends at
    // the chip's size.
    a.radii = {999, 999, 999, 999};
    a.border_width = 1;
    a.border_color = is_command ? rgb8(167, 139, 250, 0.38f) : rgb8(255, 255, 255, 0.14f);
    a.text_color = rgb8(244, 239, 230, dimmed ? 0.55f : 0.95f);
    return a;
}

Appearance accent_pill_style(float red, float green, float blue, float alpha, float height,
                             bool dictation_off) {
    Appearance a;
    // Dictation being off scales the caller's alpha instead of replacing it: 0.8 becomes 0.44.
    a.background = toolkit::Rgba{red, green, blue, dictation_off ? alpha * 0.55f : alpha};
    const float r = height / 2.0f;
    a.radii = {r, r, r, r};
    a.border_width = 0;
    a.border_color = {0, 0, 0, 0};
    return a;
}

Appearance command_text_style() {
    Appearance a;
    a.text_color = rgb8(167, 139, 250);
    return a;
}

Appearance tinted_text_style(toolkit::Rgba color) {
    Appearance a;
    a.text_color = color;
    return a;
}

}  // namespace orvel::panel_cosmic::chip
