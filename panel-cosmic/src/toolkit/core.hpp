#pragma once
// The applet's view of its panel, taken from the variables the COSMIC panel
// sets for its applets.
#include <optional>
#include <string>

namespace orvel::panel_cosmic::toolkit {

enum class PanelSize { XS, S, M, L, XL, Custom };
enum class Anchor { Left, Right, Top, Bottom };

struct Bounds {
    float width = 0, height = 0;
};

struct PanelInfo {
    PanelSize size = PanelSize::M;
    int custom = 0;  // pixels, for PanelSize::Custom
    Anchor anchor = Anchor::Top;
    std::optional<Bounds> fixed;      // a fixed width and height given by the panel
    std::optional<Bounds> suggested;  // bounds the panel offers the applet
    int spacing = 4;
    std::string background, output, name;
    bool padding_overlap = false;

    bool horizontal() const { return anchor == Anchor::Top || anchor == Anchor::Bottom; }
};

// COSMIC_PANEL_SIZE ("XS".."XL" or "Custom(N)"), COSMIC_PANEL_ANCHOR, ... ;
// a missing or unreadable variable keeps its default.
PanelInfo panel_from_environment();

// The icon size and the two paddings suggested for the panel size.
struct Suggested {
    int icon = 28;
    int pad1 = 28;
    int pad2 = 18;
};
Suggested suggested_sizes(const PanelInfo& panel);

// The toolkit's applet state handed to the model.
struct Core {
    PanelInfo panel;
    unsigned main_window = 1;
    unsigned next_window = 2;
    unsigned fresh_window_id() { return next_window++; }
};

}  // namespace orvel::panel_cosmic::toolkit
