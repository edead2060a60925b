#pragma once
// The theme values the views use: spacing and the text styles' sizes.
namespace orvel::panel_cosmic::toolkit {

struct Theme {
    float space_xxs = 8;
    float space_s = 16;
    float body_size = 14, body_line = 21;
    float caption_size = 12, caption_line = 17;
};

}  // namespace orvel::panel_cosmic::toolkit
