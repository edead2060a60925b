#pragma once
// Paths written into the "Exec" lines that desktop programs and the session
// bus split into an argument vector: quoted so that no character of the path
// changes the arguments. Paths come from the environment, so each quoting
// refuses a control character, which no such line can carry.
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// One argument of a desktop entry's Exec value: double-quoted where the
// Desktop Entry rules reserve a character, '%' doubled (it would start a
// field code). None when the path holds a control character.
std::optional<std::string> desktop_exec_argument(std::string_view path);

// One argument of a D-Bus service file's Exec value, which the bus reads
// with the desktop-entry escapes ("\\" is one backslash) and then splits with
// shell rules (no shell runs): single-quoted unless every character is
// plainly safe. None when the path holds a control character.
std::optional<std::string> dbus_exec_argument(std::string_view path);

// Whether the text holds a byte below 0x20 or DEL.
bool has_control_character(std::string_view text);

}  // namespace orvel
