#pragma once
// The chip's four drawn elements: the live waveform, the processing ring,
// the check mark and the warning sign. Pure functions of their records.
#include "toolkit/canvas.hpp"
#include "waveform.hpp"

namespace orvel::panel_cosmic::chip {

using toolkit::Frame;
using toolkit::Rgba;
using WaveStyle = orvel::panel::WaveStyle;

struct WaveformCanvas final : toolkit::CanvasProgram {
    float width = 0, height = 0;
    double level = 0;
    Rgba color;
    float phase = 0;
    WaveStyle style = WaveStyle::Ribbon;
    void draw(Frame& frame, float w, float h) const override;
};

struct ProcessingRing final : toolkit::CanvasProgram {
    float width = 0, height = 0;
    Rgba color;
    float phase = 0;
    void draw(Frame& frame, float w, float h) const override;
};

struct CheckGlyph final : toolkit::CanvasProgram {
    float width = 0, height = 0;
    Rgba color;
    void draw(Frame& frame, float w, float h) const override;
};

struct WarningGlyph final : toolkit::CanvasProgram {
    float width = 0, height = 0;
    Rgba color;
    void draw(Frame& frame, float w, float h) const override;
};

// The ring's stroke width and radius for a frame.
struct RingGeometry {
    float line_width;
    float radius;
};
RingGeometry ring_geometry(float w, float h);

}  // namespace orvel::panel_cosmic::chip
