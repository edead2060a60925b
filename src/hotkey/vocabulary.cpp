/*
 * Maps between lower-cased key words, KeyName values and two output spellings. Letters, digits and
 * function keys are computed as offsets within the enum and looked up in name arrays; the
 * remaining keys come from one table that serves all three directions. The data is constant, so
 * calls need no order or locking.
 */
#include "hotkey/vocabulary.hpp"

#include <array>
#include <charconv>

namespace orvel::hotkey {
namespace {

// One row of the table. Lower-casing stored must give one of words, as "Page_Up" gives "page_up",
// or a written hotkey would not read back as the same key. There is room for four words.
struct Spelled {
    KeyName key;
    std::string_view stored;
    std::string_view keysym;
    std::array<std::string_view, 4> words;  // lower case; empty slots unused
};

// Keys that are neither letters, digits nor function keys.
constexpr std::array<Spelled, 17> kSpelled = {{
    {KeyName::Escape, "Escape", "Escape", {"esc", "escape"}},
    {KeyName::Tab, "Tab", "Tab", {"tab"}},
    {KeyName::Delete, "Delete", "Delete", {"del", "delete"}},
    {KeyName::Insert, "Insert", "Insert", {"ins", "insert"}},
    {KeyName::Home, "Home", "Home", {"home"}},
    {KeyName::End, "End", "End", {"end"}},
    {KeyName::PageUp, "Page_Up", "Page_Up", {"pageup", "page_up", "pgup"}},
    {KeyName::PageDown, "Page_Down", "Page_Down", {"pagedown", "page_down", "pgdn"}},
    {KeyName::UpArrow, "Up", "Up", {"up", "arrowup", "\u2191"}},
    {KeyName::DownArrow, "Down", "Down", {"down", "arrowdown", "\u2193"}},
    {KeyName::LeftArrow, "Left", "Left", {"left", "arrowleft", "\u2190"}},
    {KeyName::RightArrow, "Right", "Right", {"right", "arrowright", "\u2192"}},
    {KeyName::Return, "Return", "Return", {"enter", "return"}},
    {KeyName::Space, "Space", "space", {"space", "spacebar"}},
    {KeyName::Backspace, "BackSpace", "BackSpace", {"backspace"}},
    {KeyName::PrintScreen, "Print", "Print", {"print", "prtsc", "printscreen"}},
    {KeyName::BackQuote, "grave", "grave", {"backquote", "`", "~", "grave"}},
}};

constexpr std::array<std::string_view, 26> kUpper = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                     "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                                     "S", "T", "U", "V", "W", "X", "Y", "Z"};
constexpr std::array<std::string_view, 26> kLower = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                                     "j", "k", "l", "m", "n", "o", "p", "q", "r",
                                                     "s", "t", "u", "v", "w", "x", "y", "z"};
constexpr std::array<std::string_view, 10> kDigits = {"0", "1", "2", "3", "4",
                                                      "5", "6", "7", "8", "9"};
constexpr std::array<std::string_view, 24> kFunction = {
    "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

// Relies on KeyName listing A to Z, Num0 to Num9 and F1 to F24 each in order and without gaps; a
// value put in between would shift the results.
KeyName offset(KeyName first, unsigned by) {
    return static_cast<KeyName>(static_cast<unsigned>(first) + by);
}
unsigned index_from(KeyName key, KeyName first) {
    return static_cast<unsigned>(key) - static_cast<unsigned>(first);
}

const Spelled* spelled(KeyName key) {
    for (const auto& s : kSpelled)
        if (s.key == key) return &s;
    return nullptr;
}

}  // namespace

std::optional<KeyName> key_from_word(std::string_view w) {
    if (w.size() == 1 && w[0] >= 'a' && w[0] <= 'z')
        return offset(KeyName::A, static_cast<unsigned>(w[0] - 'a'));
    if (w.size() == 1 && w[0] >= '0' && w[0] <= '9')
        return offset(KeyName::Num0, static_cast<unsigned>(w[0] - '0'));
    // A lone "f" was already taken as a letter. "f13" gives n = 13 and offset 12 from F1; "f0",
    // "f25" and "f5x" fall through to the table, match nothing and give no key.
    if (w.size() >= 2 && w[0] == 'f') {
        const auto digits = w.substr(1);
        unsigned n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 24)
            return offset(KeyName::F1, n - 1);
    }
    // Unused slots are empty strings, so without the empty check an empty word would match the
    // first row and come back as Escape.
    for (const auto& s : kSpelled)
        for (auto word : s.words)
            if (!word.empty() && word == w) return s.key;
    return std::nullopt;
}

std::string_view stored_key_name(KeyName key) {
    // There is no lower bound, so this relies on A being the lowest KeyName; a value placed before
    // it would index outside kUpper.
    if (key <= KeyName::Z) return kUpper[index_from(key, KeyName::A)];
    if (key >= KeyName::Num0 && key <= KeyName::Num9)
        return kDigits[index_from(key, KeyName::Num0)];
    if (key >= KeyName::F1 && key <= KeyName::F24) return kFunction[index_from(key, KeyName::F1)];
    const Spelled* s = spelled(key);
    return s ? s->stored : std::string_view{};
}

// Differs from stored_key_name for letters and Space: "a" and "space" instead of "A" and "Space".
std::string_view keysym_key_name(KeyName key) {
    if (key <= KeyName::Z) return kLower[index_from(key, KeyName::A)];
    if (key >= KeyName::Num0 && key <= KeyName::Num9)
        return kDigits[index_from(key, KeyName::Num0)];
    if (key >= KeyName::F1 && key <= KeyName::F24) return kFunction[index_from(key, KeyName::F1)];
    const Spelled* s = spelled(key);
    return s ? s->keysym : std::string_view{};
}

}  // namespace orvel::hotkey
