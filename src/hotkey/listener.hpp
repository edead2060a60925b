#pragma once
// Turns key presses and releases seen anywhere in the X session into the
// press, release and cancel callbacks of the installed hotkeys: modifier
// tracking, immediate or delayed (90 ms) activation of a modifier-only chord
// that a longer chord could still extend, a 60 ms grace against bouncing
// modifiers on release, and Escape for the command notch.
#include <string_view>

#include "hotkey/key.hpp"
#include "hotkey/parse.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::hotkey {

enum class KeyEventType { Press, Release };

// How long a modifier-only chord waits for a longer chord to form, and how
// long a broken modifier chord may bounce back before it counts as released.
inline constexpr int kDelayedActivationMs = 90;
inline constexpr int kReleaseGraceMs = 60;

// Sets CTRL/ALT/SHIFT/META_PRESSED for a modifier key; other keys change nothing.
void update_modifiers(const Key& key, bool pressed);
// The hotkey's four modifiers equal the four flags exactly.
bool modifiers_match(const ParsedHotkey& hotkey);
// Clears HOTKEY_ACTIVE unless Meta is still held (reason: "release" or "cancel").
void clear_hotkey_active_if_meta_released(const Key& key, std::string_view reason);

// The key listener's callback for one event; called on one thread, in order.
void handle_key_event(KeyEventType type, const Key& key);

// Asks for the platform hotkey roads of `session`: the X11 key-listener
// thread and the portal task, each started once per process, as soon as a
// non-empty list is installed (at once when one already is).
void spawn_platform_key_listener_once(const platform::DesktopSession& session);

namespace detail {
// Called by apply_registrations after each install.
void on_registrations_applied(bool non_empty);
}  // namespace detail

}  // namespace orvel::hotkey
