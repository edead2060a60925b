#include "hotkey/key.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace orvel::hotkey {
namespace {

constexpr std::array<std::string_view, 26> kLetters = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
    "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
    "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};

std::string_view other_name(KeyName n) {
    switch (n) {
        case KeyName::Escape: return "Escape";
        case KeyName::Tab: return "Tab";
        case KeyName::Delete: return "Delete";
        case KeyName::Insert: return "Insert";
        case KeyName::Home: return "Home";
        case KeyName::End: return "End";
        case KeyName::PageUp: return "PageUp";
        case KeyName::PageDown: return "PageDown";
        case KeyName::UpArrow: return "UpArrow";
        case KeyName::DownArrow: return "DownArrow";
        case KeyName::LeftArrow: return "LeftArrow";
        case KeyName::RightArrow: return "RightArrow";
        case KeyName::Return: return "Return";
        case KeyName::Space: return "Space";
        case KeyName::Backspace: return "Backspace";
        case KeyName::PrintScreen: return "PrintScreen";
        case KeyName::BackQuote: return "BackQuote";
        case KeyName::CapsLock: return "CapsLock";
        case KeyName::ControlLeft: return "ControlLeft";
        case KeyName::ControlRight: return "ControlRight";
        case KeyName::ShiftLeft: return "ShiftLeft";
        case KeyName::ShiftRight: return "ShiftRight";
        case KeyName::MetaLeft: return "MetaLeft";
        case KeyName::MetaRight: return "MetaRight";
        case KeyName::Alt: return "Alt";
        case KeyName::AltGr: return "AltGr";
        default: return {};
    }
}

}  // namespace

bool is_modifier_key(const Key& key) {
    switch (key.name) {
        case KeyName::ControlLeft:
        case KeyName::ControlRight:
        case KeyName::ShiftLeft:
        case KeyName::ShiftRight:
        case KeyName::MetaLeft:
        case KeyName::MetaRight:
        case KeyName::Alt:
        case KeyName::AltGr: return true;
        default: return false;
    }
}

std::string key_debug(const Key& key) {
    const auto n = static_cast<unsigned>(key.name);
    if (key.name == KeyName::Code) return fmt::format("Unknown({})", key.code);
    if (n <= static_cast<unsigned>(KeyName::Z)) return std::string(kLetters[n]);
    if (key.name >= KeyName::Num0 && key.name <= KeyName::Num9)
        return fmt::format("Num{}", n - static_cast<unsigned>(KeyName::Num0));
    if (key.name >= KeyName::F1 && key.name <= KeyName::F24)
        return fmt::format("F{}", n - static_cast<unsigned>(KeyName::F1) + 1);
    return std::string(other_name(key.name));
}

}  // namespace orvel::hotkey
