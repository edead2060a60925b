#pragma once
// Passive key grabs that make the installed hotkeys the program's alone on
// X11. The RECORD listener only hears keys, so without a grab the window in
// front gets every hotkey press too (an xterm types the chord, a shell or an
// editor may act on it). While a hotkey with a main key is installed, not
// owned by the desktop portal (under Wayland, Xwayland's grabs take the
// portal's keys too: the compositor may hand them on to the X11 window in
// front) and hotkeys are not paused, its key is grabbed
// on the root window with each combination of the lock modifiers (Caps Lock,
// Num Lock, Scroll Lock), so the X server sends its presses, repeats and
// release to this program alone; the listener still hears them through
// RECORD. A modifier-only chord (Ctrl+Meta) has no key to grab: its modifier
// presses keep reaching the window in front, where a modifier alone types
// nothing. The grabs live on a thread of their own ("orvel-hotkey-grab")
// with its own display connection, which also drops the grabbed events.
#include <cstdint>
#include <optional>
#include <vector>

#include "hotkey/key.hpp"
#include "hotkey/parse.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::hotkey {

// Starts the grab thread once where there is an X display (an X11 session,
// or Xwayland under a Wayland one; nothing elsewhere) and grabs what is
// installed now.
void start_x11_hotkey_grabs(const platform::DesktopSession& session);
// The installed list, portal ownership or the pause changed: the grab thread
// takes the new set of keys. Nothing when it does not run. Any thread.
void resync_x11_hotkey_grabs();

// What the grab thread made of a chord: held by this program, refused
// because another client holds it, or none (not a chord it grabs).
enum class OwnGrab : std::uint8_t { Held, Refused };
std::optional<OwnGrab> own_x11_grab(const ParsedHotkey& hotkey);

// The keysym of a named key, for the grabs and the conflict probe.
std::optional<std::uint32_t> x11_keysym_of(KeyName key);

}  // namespace orvel::hotkey
