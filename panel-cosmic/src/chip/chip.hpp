#pragma once
// The chip's content: which elements stand in its row for every State, with
// their sizes, texts and colours.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bus/snapshot.hpp"
#include "toolkit/core.hpp"
#include "toolkit/element.hpp"

namespace orvel::panel_cosmic::chip {

using MonoTime = std::chrono::steady_clock::time_point;

// What the chip reads of the model and of the panel.
struct ChipInput {
    const bus::AppletSnapshot& snapshot;
    bool online = false;
    double level = 0;
    float phase = 0;
    std::optional<MonoTime> record_start;
    MonoTime now;
    const toolkit::PanelInfo& panel;
};

toolkit::Element chip_view(const ChipInput& in);

// "Recording" and "Listening", whole and case-sensitive.
bool is_recording_state(std::string_view state);
bool is_command_session(const bus::AppletSnapshot& s);

// S, k and H of the chip.
struct ChipMetrics {
    float icon;         // S
    float scale;        // k
    float wave_height;  // H
};
ChipMetrics chip_metrics(const toolkit::PanelInfo& panel, double pill_scale);

// The accent of the waveform and the pill, alpha 1.
toolkit::Rgba accent_color(const bus::AppletSnapshot& s);

std::string capture_name(const bus::AppletSnapshot& s);
// m:ss of the whole seconds since `start`; 0:00 without one or in the future.
std::string clock_text(std::optional<MonoTime> start, MonoTime now);

struct Tinted {
    std::string text;
    toolkit::Rgba color;
};
// The text and colour beside the ring while "Processing".
Tinted processing_text(const bus::AppletSnapshot& s);
std::string success_text(const bus::AppletSnapshot& s);

}  // namespace orvel::panel_cosmic::chip
