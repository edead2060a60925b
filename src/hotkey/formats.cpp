/*
 * Converts chords by way of a small middle form: modifier words become one of four values that
 * index a table of spellings, and the key is named separately. The two conversions towards the
 * desktop keep the modifiers in typed order. Reading an accelerator and labelling a modifier-only
 * chord collect flags instead, which is what gives them a fixed order and drops repeats. No state
 * is kept between calls.
 */
#include "hotkey/formats.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "common/text.hpp"
#include "hotkey/text_util.hpp"
#include "hotkey/vocabulary.hpp"

namespace orvel::hotkey {
namespace {

// The values index kPortal, kGtk, kLabel and the four-flag arrays, and hotkey_from_gtk_accelerator
// also writes them as plain 0 to 3. A change of order must be made in all of these together.
enum class Mod { Ctrl, Alt, Shift, Super };

// ASCII case is ignored. A word that is not listed counts as a key in split_chord, so "hyper+a"
// has two keys and is refused.
std::optional<Mod> modifier_word(std::string_view word) {
    const std::string w = text::to_ascii_lower(word);
    if (w == "ctrl" || w == "control") return Mod::Ctrl;
    if (w == "alt" || w == "opt" || w == "option") return Mod::Alt;
    if (w == "shift") return Mod::Shift;
    if (w == "super" || w == "meta" || w == "win" || w == "cmd" || w == "command")
        return Mod::Super;
    return std::nullopt;
}

std::vector<std::string_view> pieces(std::string_view hotkey) {
    return split_pieces(hotkey);
}

// The typed modifiers (first occurrence order) and the single key, or none.
struct Split {
    std::vector<Mod> mods;
    std::string key;
};
// "Ctrl+control+Space" gives one Ctrl and the key "space": the second spelling maps to the same
// value and is skipped.
std::optional<Split> split_chord(std::string_view hotkey) {
    Split out;
    bool have_key = false;
    for (auto piece : pieces(hotkey)) {
        if (auto m = modifier_word(piece)) {
            bool seen = false;
            for (auto x : out.mods) seen = seen || x == *m;
            if (!seen) out.mods.push_back(*m);
            continue;
        }
        // A second key refuses the whole chord, even when it repeats the first.
        if (have_key) return std::nullopt;
        have_key = true;
        out.key = portal_keysym(piece);
    }
    if (!have_key) return std::nullopt;
    return out;
}

constexpr std::array<std::string_view, 4> kPortal = {"CTRL", "ALT", "SHIFT", "LOGO"};
constexpr std::array<std::string_view, 4> kGtk = {"<Control>", "<Alt>", "<Shift>", "<Super>"};
constexpr std::array<std::string_view, 4> kLabel = {"Ctrl", "Alt", "Shift", "Super"};

// Digits only, with no sign or spaces. A number too large for `unsigned` makes from_chars report
// an error and so returns false.
bool decimal(std::string_view digits, unsigned& value) {
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
}

// Gives a keysym name the spelling used in the program's own hotkey text; a longer name without a
// rule here comes back in lower case.
std::string read_back_key(std::string_view key) {
    const std::string k = text::to_ascii_lower(key);
    if (k == "space" || k == "spacebar") return "Space";
    if (k == "enter" || k == "return" || k == "kp_enter") return "Return";
    if (k == "esc" || k == "escape") return "Escape";
    if (k == "backspace") return "BackSpace";
    if (k == "tab") return "Tab";
    unsigned n = 0;
    // "f13" becomes "F13", while "f300" is above 255 and stays as it is. A lone "f" is too short
    // for this test and becomes the letter "F" below.
    if (k.size() >= 2 && k[0] == 'f' && decimal(std::string_view(k).substr(1), n) && n <= 255)
        return "F" + k.substr(1);
    if (k.size() == 1) {
        char c = k[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return std::string(1, c);
    }
    return k;
}

}  // namespace

std::optional<std::string> portal_modifier_token(std::string_view word) {
    if (auto m = modifier_word(word)) return std::string(kPortal[static_cast<int>(*m)]);
    return std::nullopt;
}

std::string portal_keysym(std::string_view key) {
    const std::string k = text::to_ascii_lower(key);
    if (auto known = key_from_word(k)) return std::string(keysym_key_name(*known));
    return k;
}

std::optional<std::string> portal_preferred_trigger(std::string_view hotkey) {
    auto split = split_chord(hotkey);
    if (!split) return std::nullopt;
    std::string out;
    for (auto m : split->mods) {
        out += kPortal[static_cast<int>(m)];
        out += '+';
    }
    return out + split->key;
}

std::optional<std::string> gtk_accelerator(std::string_view hotkey) {
    auto split = split_chord(hotkey);
    if (!split) return std::nullopt;
    std::string out;
    for (auto m : split->mods) out += kGtk[static_cast<int>(m)];
    return out + split->key;
}

std::optional<std::string> hotkey_from_gtk_accelerator(std::string_view accelerator) {
    std::string_view rest = text::trim(accelerator);
    if (rest.empty()) return std::nullopt;
    std::array<bool, 4> mods{};
    // Each pass takes one bracketed name off the front. "<Alt><Control>x" sets flag 1, then flag
    // 0, and leaves "x", which comes out as "Ctrl+Alt+X". A '<' that is not closed gives none.
    while (!rest.empty() && rest.front() == '<') {
        const auto close = rest.find('>');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string name = text::to_ascii_lower(rest.substr(1, close - 1));
        if (name == "control" || name == "primary" || name == "ctrl") mods[0] = true;
        if (name == "alt" || name == "mod1") mods[1] = true;
        if (name == "shift") mods[2] = true;
        if (name == "super" || name == "meta" || name == "mod4") mods[3] = true;
        rest = text::trim_start(rest.substr(close + 1));
    }
    // Modifiers without a key are no accelerator.
    if (rest.empty()) return std::nullopt;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        if (!mods[static_cast<std::size_t>(i)]) continue;
        out += kLabel[static_cast<std::size_t>(i)];
        out += '+';
    }
    return out + read_back_key(rest);
}

std::optional<std::string> modifier_only_chord(std::string_view hotkey) {
    const auto all = pieces(hotkey);
    if (all.empty()) return std::nullopt;
    std::array<bool, 4> mods{};
    for (auto piece : all) {
        auto m = modifier_word(piece);
        if (!m) return std::nullopt;
        // Setting a flag twice changes nothing, so "alt+ctrl+alt" still reads "Ctrl+Alt".
        mods[static_cast<std::size_t>(*m)] = true;
    }
    std::string out;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!mods[i]) continue;
        if (!out.empty()) out += '+';
        out += kLabel[i];
    }
    return out;
}

}  // namespace orvel::hotkey
