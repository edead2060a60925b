#pragma once
// Hotkey texts such as "Ctrl+Alt+Space" and the key combination they name.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hotkey/key.hpp"

namespace orvel::hotkey {

struct ParsedHotkey {
    std::optional<Key> main_key;  // absent for a modifier-only chord such as Ctrl+Meta
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;

    friend bool operator==(const ParsedHotkey&, const ParsedHotkey&) = default;
};

// How many of the four modifiers the hotkey needs (0 to 4).
int modifier_count(const ParsedHotkey& hotkey);

// Splits at '+', trims each piece, reads modifier words (ctrl/control,
// alt/opt/option, shift, meta/super/win/cmd/command) and one main key (a
// later key replaces an earlier one). Errors: "Unknown key code: <piece>",
// "Hotkey must have at least one key or modifier".
std::expected<ParsedHotkey, std::string> parse_hotkey(std::string_view text);

// One key word of the shared vocabulary (case-insensitive), or the error
// "Unknown key code: " followed by the token.
std::expected<Key, std::string> parse_key_code(std::string_view token);

}  // namespace orvel::hotkey
