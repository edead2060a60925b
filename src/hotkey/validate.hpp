#pragma once
// The check a new hotkey passes before the settings store it: no Caps Lock,
// no lone modifier, no plain typing key, no editing or clipboard chord, no
// chord a Linux desktop keeps for itself, and only keys the hotkey roads can
// deliver. The answer is one user-facing sentence, or none when acceptable.
#include <optional>
#include <string>
#include <string_view>

namespace orvel::hotkey {

std::optional<std::string> validate_hotkey_for_os(std::string_view hotkey, std::string_view os);

// "return" -> "enter", "pgup" -> "pageup", "↑" -> "up", …; others unchanged.
std::string canonical_main_key(std::string_view lowered);

// "ctrl+alt+t" -> "open terminal"; none when no desktop reserves the chord.
std::optional<std::string_view> linux_reserved_reason(std::string_view chord);

}  // namespace orvel::hotkey
