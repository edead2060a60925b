#pragma once
// The dictation session's progress: one shared byte read by the start, stop,
// cancel and toggle operations, the processing task, the tray and the overlay.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvel::audio {

enum class AudioState : std::uint8_t { Idle = 0, Starting = 1, Recording = 2, Processing = 3 };

// "Idle", "Starting", "Recording", "Processing" (the form used in log lines).
std::string_view audio_state_name(AudioState state);

// The state stored as a byte; none for a byte that names no state.
std::optional<AudioState> audio_state_from_byte(std::uint8_t value);

}  // namespace orvel::audio
