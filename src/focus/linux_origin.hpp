#pragma once
// The dictation target: the window that had the focus when a dictation
// began, how it is captured, how the window in front is compared with it,
// and the gate that runs before the text goes in (re-activating the target
// when the user moved elsewhere). Copying a target copies every text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "focus/active_window.hpp"
#include "focus/external_foreground.hpp"
#include "focus/focus_answer.hpp"
#include "identity/toplevel_cache.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::focus {

struct X11Target {
    std::uint64_t window = 0;  // never 0 in a captured target
    std::uint32_t pid = 0;     // 0: no process id
    bool operator==(const X11Target&) const = default;
};

struct WaylandTarget {
    std::string desktop;
    std::string app_id;  // compared with the foreground process name; may be empty
    std::string title;   // may be empty
    // The native window the desktop reported in front, when it reports one.
    std::optional<identity::WaylandCookie> cookie;
    std::uint32_t pid = 0;  // 0 when a cookie is present
    bool operator==(const WaylandTarget&) const = default;
};

using LinuxFocusTarget = std::variant<X11Target, WaylandTarget>;

// What is in front now.
struct LinuxCurrent {
    std::optional<std::uint64_t> x11_window;  // present and not 0 when known
    std::string app_name;
    std::string title;
    std::optional<identity::WaylandCookie> cookie;
    std::uint32_t pid = 0;
    bool own_process = false;
};

enum class OriginMatch { Matches, Differs, Ambiguous };
enum class OriginRoute { Compositor, InputMethod, Injector };
std::string_view to_string(OriginRoute route);

// Every failure of the gate gives this one text.
inline constexpr std::string_view kOriginRestoreError =
    "Could not restore focus to your app \u2014 click the window where dictation started";

std::optional<LinuxFocusTarget> capture_linux_focus(
    const std::optional<ForegroundPair>& foreground,
    const std::optional<ExternalForegroundCache>& external_cache, bool foreground_is_self,
    bool is_wayland, std::string_view desktop, std::optional<std::uint64_t> x11_window,
    std::uint32_t pid, std::optional<identity::WaylandCookie> cosmic_cookie);

// The native Wayland window `answer` reports in front, as a cookie; none for
// an X11 window (the X server names it), for this program's own windows, and
// when the desktop does not say.
std::optional<identity::WaylandCookie> native_front_cookie(FocusAnswer* answer);

// The inputs gathered the way the start of a dictation gathers them (the
// foreground query, a copy of the cache entry, the active window, the
// session's desktop and kind, the desktop's native window in front), then
// capture_linux_focus.
std::optional<LinuxFocusTarget> capture_linux_focus_now(ForegroundSlot& slot,
                                                        const platform::DesktopSession& session,
                                                        FocusAnswer* answer = nullptr);

LinuxCurrent snapshot_linux_current(std::optional<identity::WaylandCookie> cookie);
OriginMatch origin_matches_current(const LinuxFocusTarget& origin, const LinuxCurrent& current);

// Blocking: desktop queries, maybe a restore and a short settle. The road
// after it follows the session's insert plan. `answer` names the native
// window in front and brings the target back where the desktop allows it
// (null: the X server alone answers).
std::expected<OriginRoute, std::string> prepare_linux_origin(
    const std::optional<LinuxFocusTarget>& origin, bool restore_allowed,
    const platform::DesktopSession& session, FocusAnswer* answer = nullptr);

// Labels for polishing context and the overlay; none for this program itself.
std::optional<std::string> context_label_from_wayland_cookie(const identity::WaylandCookie& cookie);
std::optional<std::string> cached_cosmic_context_label();

}  // namespace orvel::focus
