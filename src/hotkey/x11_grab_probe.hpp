#pragma once
// Whether another X11 client already holds a passive grab on a hotkey. The
// program hears hotkeys through RECORD, so such a key still reaches it, but
// the other program reacts to every press too. The program's own grabs of its
// installed hotkeys (x11_grab.hpp) are not counted as another's.
#include <optional>

#include "hotkey/parse.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::hotkey {

// True when grabbing the combination on the root window is refused because a
// client holds it; false when it is free; nothing when this cannot be told
// (no X display or a Wayland session in `session`, a modifier-only chord, a
// key the keyboard map lacks).
std::optional<bool> x11_hotkey_grabbed_elsewhere(const ParsedHotkey& hotkey,
                                                 const platform::DesktopSession& session);

}  // namespace orvel::hotkey
