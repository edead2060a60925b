/*
 * Builds the panel button: the chip, drawn from the model and the time passed in, inside a button
 * that sends ChipClicked, inside an autosize container with a fixed id. Only the button's size
 * across the panel is set, height on a horizontal panel and width on a vertical one.
 */
#include <algorithm>

#include "app/views.hpp"
#include "chip/chip.hpp"

namespace orvel::panel_cosmic::app {

toolkit::Element view(const AppModel& model, MonoTime now) {
    const auto& panel = model.core.panel;
    const auto sizes = toolkit::suggested_sizes(panel);
    float S = static_cast<float>(sizes.icon);
    if (panel.fixed) S = panel.horizontal() ? panel.fixed->height : panel.fixed->width;
    const float P1 = static_cast<float>(sizes.pad1);
    const float P2 = static_cast<float>(sizes.pad2);

    chip::ChipInput in{model.snapshot,     model.online, model.level, model.phase,
                       model.record_start, now,          panel};
    toolkit::Button button;
    button.child.push_back(chip::chip_view(in));
    button.on_press = Message{msg::ChipClicked{}};
    button.look = toolkit::ButtonLook::AppletIcon;
    if (panel.horizontal()) {
        float suggested = S + P1;
        if (panel.suggested && panel.suggested->height > 0) suggested = panel.suggested->height;
        // The button takes 2 less than the suggestion but never less than S: S 24 and P1 8 with no
        // panel suggestion give 30, a suggested 20 gives 24.
        button.height = std::max(suggested - 2.0f, S);
        button.padding = {0, P2, 0, P2};
    } else {
        float suggested = S + P1;
        if (panel.suggested && panel.suggested->width > 0) suggested = panel.suggested->width;
        button.width = std::max(suggested - 2.0f, S);
        button.padding = {P2, 0, P2, 0};
    }
    toolkit::Autosize autosize;
    autosize.child.push_back(std::move(button));
    autosize.id = kAutosizeId;
    return autosize;
}

}  // namespace orvel::panel_cosmic::app
