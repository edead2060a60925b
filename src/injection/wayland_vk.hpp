#pragma once
// Short key bursts on a temporary Wayland virtual keyboard (Ctrl+V for a
// paste; Return, Ctrl+Z and BackSpace for the pipeline's edit steps).
#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace orvel::injection::vk {

// Linux evdev key codes.
inline constexpr std::uint32_t kKeyLeftCtrl = 29;
inline constexpr std::uint32_t kKeyV = 47;
inline constexpr std::uint32_t kKeyEnter = 28;
inline constexpr std::uint32_t kKeyZ = 44;
inline constexpr std::uint32_t kKeyBackspace = 14;
inline constexpr std::uint32_t kControlMask = 4;

// The US keymap every burst announces: 181 bytes including the final NUL.
std::string_view burst_keymap();

// Presses `key` `count` times (press, release, roundtrip each), with Control
// held around the burst when asked. Opens and closes its own connection.
Result<void> tap_key(std::uint32_t key, bool control, std::uint32_t count);

}  // namespace orvel::injection::vk
