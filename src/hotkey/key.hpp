#pragma once
// Key identities as the key listener reports them: a named key, or a key it
// knows only by its X keycode.
#include <cstdint>
#include <string>

namespace orvel::hotkey {

enum class KeyName : std::uint8_t {
    // clang-format off
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    // clang-format on
    Escape,
    Tab,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    UpArrow,
    DownArrow,
    LeftArrow,
    RightArrow,
    Return,
    Space,
    Backspace,
    PrintScreen,
    BackQuote,
    CapsLock,
    ControlLeft,
    ControlRight,
    ShiftLeft,
    ShiftRight,
    MetaLeft,
    MetaRight,
    Alt,
    AltGr,
    // A key without a name: `code` holds its X keycode.
    Code,
};

struct Key {
    KeyName name = KeyName::Code;
    std::uint32_t code = 0;  // only for KeyName::Code; 0 for named keys

    static constexpr Key named(KeyName n) { return Key{n, 0}; }
    static constexpr Key by_code(std::uint32_t c) { return Key{KeyName::Code, c}; }
    friend constexpr bool operator==(const Key&, const Key&) = default;
};

// The eight keys that drive the modifier flags.
bool is_modifier_key(const Key& key);

// "KeyA", "ControlLeft", "Unknown(191)": the form written into log lines.
std::string key_debug(const Key& key);

}  // namespace orvel::hotkey
