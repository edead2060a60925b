/*
 * Looks up the desktop's description of an action id in a fixed table, and builds a hotkey's text
 * by joining its set modifiers and main key with '+'.
 */
#include "hotkey/shortcut_text.hpp"

#include <array>
#include <utility>

#include "hotkey/vocabulary.hpp"

namespace orvel::hotkey {

std::optional<std::string_view> shortcut_description(std::string_view id) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kDescriptions = {{
        {"hold", "Hold to dictate"},
        {"toggle", "Start or stop dictation"},
        {"ask-orvel", "Ask Orvel"},
        {"mode-cycle", "Switch dictation profile"},
        {"voice-edit", "Voice edit"},
        {"language-toggle", "Swap recognition languages"},
    }};
    for (const auto& [key, text] : kDescriptions)
        if (key == id) return text;
    return std::nullopt;
}

std::string hotkey_stored(const ParsedHotkey& h) {
    std::string out;
    const auto add = [&out](std::string_view part) {
        // stored_key_name gives an empty name for a key it has no spelling for; skipping it keeps
        // Ctrl with such a key as "Ctrl" rather than "Ctrl+".
        if (part.empty()) return;
        if (!out.empty()) out += '+';
        out += part;
    };
    if (h.ctrl) add("Ctrl");
    if (h.alt) add("Alt");
    if (h.shift) add("Shift");
    if (h.meta) add("Super");
    if (h.main_key) add(stored_key_name(h.main_key->name));
    return out;
}

}  // namespace orvel::hotkey
