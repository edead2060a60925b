#pragma once
// What the overlay needs of the desktop shell's window labelled "overlay".
// The program's port runs every call on the GTK thread (queries wait for it
// with a time-out; requests are posted); tests pass a recorder. A query that
// fails answers none, which the overlay treats as "cannot be read".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "overlay_model/geometry.hpp"

namespace orvel::overlay {

// One round trip's worth of facts about the window and its screen.
struct WindowFacts {
    bool exists = false;
    std::optional<bool> visible;
    std::optional<double> scale_factor;
    std::optional<Monitor> current_monitor;
    std::optional<Monitor> primary_monitor;
    std::optional<std::vector<Monitor>> monitors;
    std::optional<Point> inner_position, outer_position;
    std::optional<Size> inner_size, outer_size;
};

class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual WindowFacts facts() = 0;
    // The pointer in physical screen pixels; none where the platform gives no
    // global pointer (Wayland) or the query fails.
    virtual std::optional<Point> pointer_position() = 0;
    // Whether clicks outside the pill can only be passed through by giving
    // the window an input region (Wayland), not by polling the pointer.
    virtual bool input_region_only() const { return false; }

    // Requests; their failures are reported but mostly ignored by callers.
    virtual Result<void> set_position(Point physical) = 0;
    virtual Result<void> set_size(Size physical) = 0;
    virtual Result<void> set_always_on_top(bool on) = 0;
    virtual Result<void> set_transparent_background() = 0;
    // Click-through on (every click passes to the window below) or off.
    virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
    // Only the rectangle (screen pixels) takes clicks; none: the whole window.
    virtual Result<void> set_input_region(std::optional<Rect> screen_rect) = 0;
    // The drawn parts of the canvas; where nothing composites the window the
    // port shapes it to them, elsewhere it keeps them only.
    virtual Result<void> set_shape(std::vector<ShapeBox> /*canvas_boxes*/) { return {}; }
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> evaluate_script(const std::string& script) = 0;
};

// The stand-in while no overlay window exists: every query says missing.
class AbsentWindow final : public WindowPort {
public:
    WindowFacts facts() override { return {}; }
    std::optional<Point> pointer_position() override { return std::nullopt; }
    Result<void> set_position(Point) override { return missing(); }
    Result<void> set_size(Size) override { return missing(); }
    Result<void> set_always_on_top(bool) override { return missing(); }
    Result<void> set_transparent_background() override { return missing(); }
    Result<void> set_ignore_cursor_events(bool) override { return missing(); }
    Result<void> set_input_region(std::optional<Rect>) override { return missing(); }
    Result<void> set_shape(std::vector<ShapeBox>) override { return missing(); }
    Result<void> show() override { return missing(); }
    Result<void> hide() override { return missing(); }
    Result<void> evaluate_script(const std::string&) override { return missing(); }

private:
    static Result<void> missing() { return fail("Overlay window not found"); }
};

}  // namespace orvel::overlay
