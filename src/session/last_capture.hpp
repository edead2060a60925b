#pragma once
// The most recent recording with the context its dictation began with, kept
// in memory so it can be processed a second time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "focus/linux_origin.hpp"

namespace orvel::session {

struct LastCapture {
    std::shared_ptr<const std::vector<float>> samples;  // shared by copies
    std::uint32_t sample_rate = 16000;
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
};

}  // namespace orvel::session
