#pragma once
// Hotkey edges that arrive by action id rather than by key: the portal's
// Activated/Deactivated signals, a panel applet watching modifier-only chords,
// and the program's own focused window reporting the hold hotkey. Releases get
// a 60 ms grace (a press of the same id within it keeps the hold), and the ids
// the portal or an applet delivers are kept apart so the key listener does
// not deliver them twice.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hotkey/registry.hpp"

namespace orvel::hotkey {

inline constexpr int kEdgeReleaseGraceMs = 60;

// Replaces PORTAL_OWNED (empty: the key listener handles every hotkey again).
void set_portal_owned_ids(std::vector<std::string> ids);
std::set<std::string> portal_owned_ids_snapshot();

// The registration's id is portal-owned, or it has no main key while an
// applet watches modifier-only chords. Takes PORTAL_OWNED's lock: callers that
// hold HOTKEY_REGISTRATIONS take it second.
bool externally_owned(const HotkeyRegistration& registration);

// A press (released false) or release from the portal or an applet. While
// hotkeys are paused presses are ignored; releases still end what was held,
// so no id stays held across a pause.
void dispatch_portal_shortcut(std::string_view id, bool released);
// Applies one edge at once (the toggle-during-hold rule, PORTAL_HELD, the
// registration's callback).
void apply_portal_edge(std::string_view id, bool released);
// The ids currently held through the portal or an applet.
std::set<std::string> portal_held_snapshot();

// The ui_hold_edge command: the program's window reports the hold hotkey
// (down true for a press) while it has the keyboard focus.
void focused_window_hold_edge(bool down);

}  // namespace orvel::hotkey
