#pragma once
// The spellings of one chord that outside parties want: the portal's
// preferred trigger (CTRL+ALT+space), GNOME's GTK accelerator
// (<Control><Alt>space) and back, and the fixed-order label of a chord made
// only of modifiers (Ctrl+Alt) for the panel applets. All pure; pieces are
// split at '+', trimmed, and empty pieces dropped.
#include <optional>
#include <string>
#include <string_view>

namespace orvel::hotkey {

// "ctrl"/"control" -> "CTRL", "alt"/"opt"/"option" -> "ALT", "shift" ->
// "SHIFT", "super"/"meta"/"win"/"cmd"/"command" -> "LOGO"; other words none.
std::optional<std::string> portal_modifier_token(std::string_view word);

// A key name as an X keysym name: the shared vocabulary's name ("Escape",
// "space", "Return", "F13", "Page_Up", "a"); any other word lower-cased.
std::string portal_keysym(std::string_view key);

// "ctrl+alt+space" -> "CTRL+ALT+space" (modifiers in typed order, once each);
// none without a key or with two keys.
std::optional<std::string> portal_preferred_trigger(std::string_view hotkey);

// "ctrl+alt+space" -> "<Control><Alt>space"; none without a key or with two.
std::optional<std::string> gtk_accelerator(std::string_view hotkey);

// "<Alt><Control>x" -> "Ctrl+Alt+X" (modifiers always Ctrl, Alt, Shift, Super).
std::optional<std::string> hotkey_from_gtk_accelerator(std::string_view accelerator);

// "alt+ctrl" -> "Ctrl+Alt"; none when any piece is not a modifier word.
std::optional<std::string> modifier_only_chord(std::string_view hotkey);

}  // namespace orvel::hotkey
