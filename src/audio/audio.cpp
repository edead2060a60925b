/*
 * Turns a session state into its log name and a raw byte back into a state; 3 gives Processing,
 * while 4 and above give none.
 */
#include "audio/audio.hpp"

namespace orvel::audio {

std::string_view audio_state_name(AudioState state) {
    switch (state) {
        case AudioState::Idle: return "Idle";
        case AudioState::Starting: return "Starting";
        case AudioState::Recording: return "Recording";
        case AudioState::Processing: return "Processing";
    }
    return "Idle";
}

std::optional<AudioState> audio_state_from_byte(std::uint8_t value) {
    if (value > static_cast<std::uint8_t>(AudioState::Processing)) return std::nullopt;
    return static_cast<AudioState>(value);
}

}  // namespace orvel::audio
