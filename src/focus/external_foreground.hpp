#pragma once
// The last foreground window of another application, kept so that a
// dictation started while this program's own window is in front still knows
// where the text is meant to go. Refreshed whenever a reader asks; never
// expired (only a stale warning marks its age).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "focus/active_window.hpp"
#include "focus/foreground.hpp"
#include "platform/desktop_session.hpp"

namespace orvel {
template <class T>
class Guarded;
}  // namespace orvel

namespace orvel::focus {

inline constexpr const char* kExternalForegroundLog = "orvel_voice::external_foreground";

struct ExternalForegroundCache {
    std::optional<std::uint64_t> window;  // as parsed from the active-window id text
    std::string process_name;
    std::string title;
    std::chrono::steady_clock::time_point captured_at{};
};

// The state's slot: at most one entry, replaced as a whole.
using ForegroundSlot = Guarded<std::optional<ExternalForegroundCache>>;

// "123", " 0x1a00007 ", "Window(0x10)", "+5"; none for anything else.
std::optional<std::uint64_t> parse_active_win_window_id(std::string_view text);

// Reads the foreground once and keeps it in the slot, with its window,
// unless it is this program; gives what it read. What it found (a window,
// or none) is watched from then on (x11_active_window_changes).
std::optional<ForegroundPair> refresh_unix_cache(ForegroundSlot& slot);
// The cached entry is known to be current still (nothing it was read from
// has changed): it counts as read now.
void touch_unix_cache(ForegroundSlot& slot);
std::optional<ForegroundPair> cached_name_title(ForegroundSlot& slot);
std::optional<ForegroundPair> capture_and_resolve_external_foreground(ForegroundSlot& slot);
// Under Wayland the compositor's activated toplevel; else the live window,
// refreshing the slot.
std::optional<ForegroundPair> foreground_for_auto_activate(ForegroundSlot& slot,
                                                           const platform::DesktopSession& session);

}  // namespace orvel::focus
