#pragma once
// The most recent recording with the context its dictation began with, kept
// in memory so it can be processed a second time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/live_prep.hpp"
#include "focus/linux_origin.hpp"

namespace orvel::pipeline {

struct LastCapture {
    std::shared_ptr<const std::vector<float>> samples;  // shared by copies
    std::uint32_t sample_rate = 16000;
    // The speech gate's work on `samples`, done while recording (optional).
    std::shared_ptr<const audio::PreparedAudio> prepared;
    bool capture_silent = false;
    std::optional<std::uint32_t> mic_open_ms;
    std::optional<focus::LinuxFocusTarget> focus_target;
    std::optional<std::string> target_app_name;
    std::optional<std::string> target_app_path;
    std::optional<std::string> selected_text;
    std::optional<std::string> clipboard_snapshot;
    std::optional<std::string> history_id;
    bool in_history = false;
    bool is_voice_edit = false;
    bool sensitive = false;
    bool mode_auto_activated = false;

    bool has_samples() const { return samples && !samples->empty(); }
    // Worth offering for re-transcription: not silent and not empty.
    bool usable() const { return !capture_silent && has_samples(); }
};

namespace last_capture {

// Whether the in-memory capture is worth offering (read by the overlay).
extern std::atomic<bool> USABLE;

// The newest history entry with its stored recording, decoded; none when
// there is no entry, no readable recording, or it has no samples.
std::optional<LastCapture> load_from_disk();

}  // namespace last_capture

}  // namespace orvel::pipeline
