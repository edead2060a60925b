#pragma once
// The one vocabulary of main keys that every hotkey road shares: the words
// the parser and the validator accept, the name written into hotkey texts for
// the desktop, and the keysym name that the portal and GTK read. Keeping them
// in one table means an accepted hotkey always parses and a name the program
// writes always comes back as the same key.
#include <optional>
#include <string_view>

#include "hotkey/key.hpp"

namespace orvel::hotkey {

// The key a lower-cased word names: "a"…"z", "0"…"9", "f1"…"f24" (leading
// zeros allowed) and the spelled-out keys with their aliases ("esc",
// "page_up", "arrowup", "return", "spacebar", "prtsc", "grave", …).
std::optional<KeyName> key_from_word(std::string_view lowered);

// The key's name in a hotkey text: "A", "1", "F13", "Escape", "Page_Up",
// "Up", "Return", "Space", "BackSpace", "Print", "grave". Empty for keys
// outside the vocabulary (modifiers, Caps Lock, keys known by code).
std::string_view stored_key_name(KeyName key);

// The key's X keysym name, as portal triggers and GTK accelerators spell it:
// "a", "1", "F13", "Escape", "Page_Up", "Up", "Return", "space". Empty
// outside the vocabulary.
std::string_view keysym_key_name(KeyName key);

}  // namespace orvel::hotkey
