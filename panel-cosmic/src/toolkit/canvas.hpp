#pragma once
// The 2-D vector canvas: a program builds paths and fills or strokes them
// (strokes are solid with round caps and joins) into a frame of W x H.
#include <vector>

#include "toolkit/color.hpp"

namespace orvel::panel_cosmic::toolkit {

struct PathOp {
    enum Kind { Move, Line, Close, Circle, RoundedRect } kind;
    float a = 0, b = 0, c = 0, d = 0, r = 0;  // point, circle (a, b, r) or rect (a, b, c, d, r)
};

struct Path {
    std::vector<PathOp> ops;
    void move_to(float x, float y) { ops.push_back({PathOp::Move, x, y}); }
    void line_to(float x, float y) { ops.push_back({PathOp::Line, x, y}); }
    void close() { ops.push_back({PathOp::Close}); }
    void circle(float cx, float cy, float radius) {
        ops.push_back({PathOp::Circle, cx, cy, 0, 0, radius});
    }
    void rounded_rect(float x, float y, float w, float h, float radius) {
        ops.push_back({PathOp::RoundedRect, x, y, w, h, radius});
    }
};

class Frame {
public:
    virtual ~Frame() = default;
    virtual void fill(const Path& path, Rgba color) = 0;
    virtual void stroke(const Path& path, Rgba color, float width) = 0;
};

// Draws into a frame of its current size; keeps no state between redraws.
class CanvasProgram {
public:
    virtual ~CanvasProgram() = default;
    virtual void draw(Frame& frame, float width, float height) const = 0;
};

}  // namespace orvel::panel_cosmic::toolkit
