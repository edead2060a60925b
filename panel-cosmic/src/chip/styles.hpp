#pragma once
// The chip's container looks. None reads the theme.
#include "toolkit/element.hpp"

namespace orvel::panel_cosmic::chip {

toolkit::Appearance chip_container_style(bool is_command, bool dimmed);
toolkit::Appearance accent_pill_style(float red, float green, float blue, float alpha, float height,
                                      bool dictation_off);
toolkit::Appearance command_text_style();
toolkit::Appearance tinted_text_style(toolkit::Rgba color);

// The look as a style function for a container.
inline toolkit::StyleFn fixed_style(toolkit::Appearance a) {
    return [a](const toolkit::Theme&) { return a; };
}

}  // namespace orvel::panel_cosmic::chip
