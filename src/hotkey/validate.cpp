/*
 * Judges a typed shortcut: validate_hotkey_for_os splits the text, sorts the pieces into four
 * modifier flags and a list of main keys, then runs its checks in order and returns the first
 * complaint. Main keys go through canonical_main_key first, so the duplicate test, the vocabulary
 * lookup and the reserved table all see one spelling. The last step rebuilds the chord in a fixed
 * modifier order for linux_reserved_reason. Nothing is kept between calls.
 */
#include "hotkey/validate.hpp"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "hotkey/text_util.hpp"
#include "hotkey/vocabulary.hpp"

namespace orvel::hotkey {
namespace {

// Leading zeros pass, so "007" counts as 7. A number too big for unsigned makes from_chars report
// an error and gives false instead of wrapping into the range.
bool decimal_in(std::string_view digits, unsigned low, unsigned high) {
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc() && end == digits.data() + digits.size() && n >= low && n <= high;
}

bool is_function_key(std::string_view key) {
    return key.size() >= 2 && key[0] == 'f' && decimal_in(key.substr(1), 1, 24);
}

bool is_meta_word(std::string_view lowered) {
    return lowered == "meta" || lowered == "super" || lowered == "win" || lowered == "cmd" ||
           lowered == "command";
}

}  // namespace

// The spellings on the right are those the reserved table uses: "del" becomes "delete", so
// "ctrl+alt+del" is found there as "ctrl+alt+delete". Each of them except "caps" must also be a
// word key_from_word knows, or the validator would refuse that key.
std::string canonical_main_key(std::string_view k) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 35> kAliases = {{
        {"enter", "enter"},
        {"return", "enter"},
        {"esc", "esc"},
        {"escape", "esc"},
        {"del", "delete"},
        {"delete", "delete"},
        {"ins", "insert"},
        {"insert", "insert"},
        {"space", "space"},
        {"spacebar", "space"},
        {"caps", "caps"},
        {"capslock", "caps"},
        {"pageup", "pageup"},
        {"pgup", "pageup"},
        {"page_up", "pageup"},
        {"pagedown", "pagedown"},
        {"pgdn", "pagedown"},
        {"page_down", "pagedown"},
        {"up", "up"},
        {"arrowup", "up"},
        {"\u2191", "up"},
        {"down", "down"},
        {"arrowdown", "down"},
        {"\u2193", "down"},
        {"left", "left"},
        {"arrowleft", "left"},
        {"\u2190", "left"},
        {"right", "right"},
        {"arrowright", "right"},
        {"\u2192", "right"},
        {"backquote", "backquote"},
        {"`", "backquote"},
        {"~", "backquote"},
        {"print", "printscreen"},
        {"prtsc", "printscreen"},
    }};
    if (k == "printscreen") return "printscreen";
    for (const auto& [typed, canonical] : kAliases)
        if (typed == k) return std::string(canonical);
    return std::string(k);
}

// Compares the chord exactly, so it must be lower case with its modifiers in the order ctrl, alt,
// shift, meta: "shift+meta+tab" is found, "meta+shift+tab" is not.
std::optional<std::string_view> linux_reserved_reason(std::string_view c) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kReserved = {{
        {"alt+tab", "switch windows"},
        {"alt+shift+tab", "switch windows"},
        {"alt+esc", "switch windows"},
        {"alt+shift+esc", "switch windows"},
        {"meta+tab", "switch windows"},
        {"shift+meta+tab", "switch windows"},
        {"alt+f4", "close window"},
        {"alt+f2", "run command"},
        {"alt+space", "window menu"},
        {"meta+a", "app launcher"},
        {"meta+d", "minimize windows"},
        {"ctrl+alt+d", "minimize windows"},
        {"ctrl+meta+d", "minimize windows"},
        {"meta+h", "minimize window"},
        {"meta+l", "lock screen"},
        {"ctrl+alt+l", "lock screen"},
        {"meta+m", "notifications"},
        {"meta+v", "notifications"},
        {"meta+p", "display mode"},
        {"meta+s", "quick settings"},
        {"meta+space", "input source"},
        {"shift+meta+space", "input source"},
        {"meta+up", "window tiling"},
        {"meta+down", "window tiling"},
        {"meta+left", "window tiling"},
        {"meta+right", "window tiling"},
        {"ctrl+alt+t", "open terminal"},
        {"ctrl+alt+delete", "log out"},
        {"shift+meta+esc", "system escape"},
        {"meta+1", "app switch"},
        {"meta+2", "app switch"},
        {"meta+3", "app switch"},
    }};
    for (const auto& [chord, reason] : kReserved)
        if (chord == c) return reason;
    if (c.size() == 6 && c.starts_with("meta+") && c[5] >= '4' && c[5] <= '9') return "app switch";
    // The prefix is 10 characters long, so for "ctrl+alt+f7" the digits start at index 10 and read
    // 7. F13 and above are not reserved.
    if (c.starts_with("ctrl+alt+f") && decimal_in(c.substr(10), 1, 12))
        return "switch virtual console";
    return std::nullopt;
}

std::optional<std::string> validate_hotkey_for_os(std::string_view hotkey, std::string_view os) {
    (void)os;  // only the Linux rules are built
    const std::string_view trimmed = text::trim(hotkey);
    // Blank text raises no complaint, whereas a lone "+" yields no pieces and ends at "Choose a
    // key combination."
    if (trimmed.empty()) return std::nullopt;

    const auto pieces = split_pieces(trimmed);

    std::string display;
    bool ctrl = false, alt = false, shift = false, meta = false;
    std::vector<std::string> keys;
    for (auto piece : pieces) {
        const std::string lowered = text::to_ascii_lower(piece);
        if (!display.empty()) display += '+';
        display += is_meta_word(lowered) ? std::string_view("Super") : piece;
        if (lowered == "ctrl" || lowered == "control") {
            ctrl = true;
        } else if (lowered == "alt" || lowered == "opt" || lowered == "option") {
            alt = true;
        } else if (lowered == "shift") {
            shift = true;
        } else if (is_meta_word(lowered)) {
            meta = true;
        } else {
            std::string key = canonical_main_key(lowered);
            // Compared after canonical_main_key, so "ctrl+esc+escape" counts as one key, not two.
            bool seen = false;
            for (const auto& k : keys) seen = seen || k == key;
            if (!seen) keys.push_back(std::move(key));
        }
    }

    // Runs before the count checks so that caps, alone or beside another key, gets this sentence;
    // key_from_word does not know "caps" and would lead to a vaguer one.
    for (const auto& k : keys)
        if (k == "caps") return "Caps Lock cannot be used in a shortcut. Choose another key.";

    // Counts kinds of modifier, not pieces: "ctrl+control" gives 1 and is refused, "ctrl+alt"
    // gives 2 and passes without a main key.
    const int flags = int(ctrl) + int(alt) + int(shift) + int(meta);
    if (keys.empty()) {
        if (flags == 0) return "Choose a key combination.";
        if (flags == 1) {
            if (meta) return display + " opens the system menu. Hold two modifiers or add a key.";
            return display + " cannot be used by itself. Hold two modifiers or add a key.";
        }
        return std::nullopt;
    }
    if (keys.size() > 1) return "Use one key with modifiers, or hold two modifiers together.";

    const std::string& key = keys.front();
    // Shift does not count here, since a shifted key still types: "shift+a" is refused, "shift+f5"
    // goes on.
    if (!ctrl && !alt && !meta && !is_function_key(key))
        return display + " is used while typing. Add Ctrl, Alt, or Super, or use F1\u2013F12.";

    // Only keys the listener and the desktop can deliver: anything else would
    // be stored and then never parse.
    if (!key_from_word(key))
        return display + " uses a key that cannot be part of a shortcut. Choose another key.";

    // With Alt or Super held the chord is not treated as an editing one, so "ctrl+alt+c" skips
    // this. With Shift only z is barred: "ctrl+shift+z" is refused, "ctrl+shift+c" passes.
    if (ctrl && !alt && !meta) {
        const bool editing = shift ? key == "z"
                                   : (key == "c" || key == "v" || key == "x" || key == "z" ||
                                      key == "y" || key == "a");
        if (editing)
            return display + " is used for editing and clipboard actions. Choose another shortcut.";
    }

    // This order has to match the table in linux_reserved_reason: "Super+Shift+Space" becomes
    // "shift+meta+space" and is refused as input source.
    std::string chord;
    for (auto [set, name] : {std::pair{ctrl, "ctrl"}, std::pair{alt, "alt"},
                             std::pair{shift, "shift"}, std::pair{meta, "meta"}}) {
        if (!set) continue;
        chord += name;
        chord += '+';
    }
    chord += key;
    if (auto reason = linux_reserved_reason(chord))
        return display + " is reserved by Linux (" + std::string(*reason) +
               "). Choose another shortcut.";
    return std::nullopt;
}

}  // namespace orvel::hotkey
