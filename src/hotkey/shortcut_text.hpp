#pragma once
// How the desktop is told about one action's hotkey: its description and the
// hotkey's text form.
#include <optional>
#include <string>
#include <string_view>

#include "hotkey/parse.hpp"

namespace orvel::hotkey {

// "hold" -> "Hold to dictate", …; none for ids never handed to the desktop.
std::optional<std::string_view> shortcut_description(std::string_view action_id);

// "Ctrl", "Alt", "Shift", "Super" (those set, in this order), then the key's
// name from the shared vocabulary, joined with '+': "Ctrl+Alt+Space",
// "Super+F13", "Ctrl+Shift+1". A key outside the vocabulary adds no part.
std::string hotkey_stored(const ParsedHotkey& hotkey);

}  // namespace orvel::hotkey
