#pragma once
// What the click-through loop reads on every pass: whether the overlay
// window exists and shows, and where the pointer is. A window port that can
// answer this more cheaply than facts() (which asks the display server for
// every monitor's work area and the window's frame, several round trips
// each) implements PointerProbing as well.
#include <optional>

#include "overlay_model/window_port.hpp"

namespace orvel::overlay {

struct PointerProbe {
    bool exists = false;
    std::optional<bool> visible;
    std::optional<Point> pointer;  // physical screen pixels; none as pointer_position()
};

class PointerProbing {
public:
    virtual ~PointerProbing() = default;
    // Existence, visibility and, when visible and not input_region_only(),
    // the pointer, in one trip to the GTK thread.
    virtual PointerProbe probe_pointer() = 0;
};

inline PointerProbe probe_pointer(WindowPort& window) {
    if (auto* cheap = dynamic_cast<PointerProbing*>(&window)) return cheap->probe_pointer();
    const auto f = window.facts();
    PointerProbe p{f.exists, f.visible, std::nullopt};
    if (f.exists && f.visible.value_or(false) && !window.input_region_only())
        p.pointer = window.pointer_position();
    return p;
}

}  // namespace orvel::overlay
