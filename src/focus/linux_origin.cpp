/*
 * Records which window had the focus when a dictation began and decides, before the text goes in,
 * whether that window is still in front. Capturing turns the foreground query, the active window
 * and the desktop's own answer into an X11 or a Wayland target. The gate takes a fresh snapshot of
 * the same sources, compares it with the target and either returns a route at once, refuses, or
 * activates the target and keeps comparing until it matches or the looks run out. No state is kept
 * here between calls; the foreground cache and the desktop answer come from the caller.
 */
#include "focus/linux_origin.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/guarded.hpp"
#include "common/text.hpp"
#include "focus/context_label.hpp"
#include "focus/focus_linux.hpp"
#include "platform/desktop_session.hpp"
#include "platform/insert_plan.hpp"

namespace orvel::focus {
namespace {

// Window id 0 names no window, so it is folded into "unknown" before anything compares it.
std::optional<std::uint64_t> nonzero(std::optional<std::uint64_t> id) {
    if (id && *id == 0) return std::nullopt;
    return id;
}

// The same window id settles it. Otherwise an equal, known process id is weaker proof: if another
// window id is in front, the program has several windows and the result is Ambiguous; if no id is
// known, the process alone is enough.
OriginMatch match_x11(const X11Target& origin, const LinuxCurrent& current) {
    if (current.x11_window && *current.x11_window == origin.window) return OriginMatch::Matches;
    if (origin.pid != 0 && origin.pid == current.pid && !current.own_process)
        return current.x11_window ? OriginMatch::Ambiguous : OriginMatch::Matches;
    return OriginMatch::Differs;
}

// Goes from the strongest evidence to the weakest: the desktop's handle, app id with title,
// process id, then the bare name. A name alone never gives Matches, at best Ambiguous.
OriginMatch match_wayland(const WaylandTarget& origin, const LinuxCurrent& current) {
    if (origin.cookie && current.cookie) {
        // The desktop's own name of the window outlives a changed title.
        if (!origin.cookie->handle.empty() && !current.cookie->handle.empty())
            return origin.cookie->handle == current.cookie->handle ? OriginMatch::Matches
                                                                   : OriginMatch::Differs;
        // Without handles on both sides, app id and title must both be equal, so a window that
        // changed its title reads as Differs.
        return origin.cookie->app_id == current.cookie->app_id &&
                       origin.cookie->title == current.cookie->title
                   ? OriginMatch::Matches
                   : OriginMatch::Differs;
    }
    // The target has a cookie but the desktop names no native window now. This program's own
    // window in front still counts as a match.
    if (origin.cookie) {
        if (current.own_process) return OriginMatch::Matches;
        if (origin.pid != 0 && origin.pid == current.pid) return OriginMatch::Matches;
        if (origin.app_id.empty()) return OriginMatch::Differs;
        if (!text::eq_ignore_ascii_case(origin.app_id, current.app_name))
            return OriginMatch::Differs;
        // The names agree but the process id did not. A known id proves another process, so
        // Differs; with id 0 nothing can decide, so Ambiguous.
        return focus::is_orvel_process(origin.app_id) || origin.pid != 0 ? OriginMatch::Differs
                                                                         : OriginMatch::Ambiguous;
    }
    // No cookie was captured, so a cookie in the snapshot is ignored. This test comes first so
    // that even a target with an empty app_id matches while the program's own window is in front.
    if (current.own_process) return OriginMatch::Matches;
    if (origin.app_id.empty()) return OriginMatch::Differs;
    if (focus::is_orvel_process(origin.app_id)) return OriginMatch::Differs;
    if (origin.pid != 0 && origin.pid == current.pid) return OriginMatch::Matches;
    if (!text::eq_ignore_ascii_case(origin.app_id, current.app_name)) return OriginMatch::Differs;
    // Same name with ids 500 and 700 gives Differs; same name with a target id of 0 gives
    // Ambiguous.
    return origin.pid != 0 ? OriginMatch::Differs : OriginMatch::Ambiguous;
}

OriginRoute route_unchanged(platform::LinuxInsertPlan plan) {
    using P = platform::LinuxInsertPlan;
    return plan == P::WaylandVirtualKeyboard || plan == P::WaylandLibei ? OriginRoute::Compositor
                                                                        : OriginRoute::Injector;
}

// Differs from route_unchanged in one plan: the virtual keyboard goes by Compositor when the focus
// never moved, but by InputMethod after a restore.
OriginRoute route_after_restore(platform::LinuxInsertPlan plan) {
    using P = platform::LinuxInsertPlan;
    switch (plan) {
        case P::WaylandVirtualKeyboard: return OriginRoute::InputMethod;
        case P::WaylandLibei: return OriginRoute::Compositor;
        case P::X11Xtest:
        case P::WaylandUnsupported: break;
    }
    return OriginRoute::Injector;
}

std::unexpected<std::string> gate_error() {
    return std::unexpected(std::string(kOriginRestoreError));
}

}  // namespace

std::string_view to_string(OriginRoute route) {
    switch (route) {
        case OriginRoute::Compositor: return "Compositor";
        case OriginRoute::InputMethod: return "InputMethod";
        case OriginRoute::Injector: return "Injector";
    }
    return "Injector";
}

// On Wayland the order is cookie, own window, X11 window, then plain names, so a target always
// comes back. On X11 there is none without a usable window id.
std::optional<LinuxFocusTarget> capture_linux_focus(
    const std::optional<ForegroundPair>& foreground,
    const std::optional<ExternalForegroundCache>& external_cache, bool foreground_is_self,
    bool is_wayland, std::string_view desktop, std::optional<std::uint64_t> x11_window,
    std::uint32_t pid, std::optional<identity::WaylandCookie> cosmic_cookie) {
    const std::string fg_name = foreground ? foreground->first : std::string();
    const std::string fg_title = foreground ? foreground->second : std::string();
    x11_window = nonzero(x11_window);
    if (is_wayland) {
        if (cosmic_cookie) {
            WaylandTarget t;
            t.desktop = std::string(desktop);
            // An empty cookie field is filled from the foreground query. These copies must be made
            // before the cookie is moved into the target below.
            t.app_id = !cosmic_cookie->app_id.empty() ? cosmic_cookie->app_id : fg_name;
            t.title = !cosmic_cookie->title.empty() ? cosmic_cookie->title : fg_title;
            t.cookie = std::move(cosmic_cookie);
            return t;
        }
        // The target then carries the program's own name and process id 0: match_wayland accepts
        // it while the own window is in front and answers Differs once another program is.
        if (foreground_is_self)
            return WaylandTarget{std::string(desktop), fg_name, fg_title, {}, 0};
        if (x11_window) return X11Target{*x11_window, pid};
        return WaylandTarget{std::string(desktop), fg_name, fg_title, {}, pid};
    }
    if (!foreground_is_self) {
        if (x11_window) return X11Target{*x11_window, pid};
        return std::nullopt;
    }
    // The program's own window is in front, so the last outside window from the cache is taken.
    // Process id 0 leaves the window id as the one thing match_x11 can compare.
    if (external_cache && nonzero(external_cache->window))
        return X11Target{*external_cache->window, 0};
    return std::nullopt;
}

std::optional<identity::WaylandCookie> native_front_cookie(FocusAnswer* answer) {
    if (!answer) return std::nullopt;
    auto front = answer->front_window();
    if (!front || front->x11_window != 0) return std::nullopt;
    // Recognises an own window by process id even when its app id does not say so; a reported id
    // of 0 is unknown and falls through to the name test.
    if (front->pid != 0 && front->pid == static_cast<std::uint32_t>(::getpid()))
        return std::nullopt;
    // A cookie with three empty fields would equal any other empty one, so it is not made.
    if (front->app_id.empty() && front->title.empty() && front->handle.empty()) return std::nullopt;
    if (!front->app_id.empty() && focus::is_orvel_process(front->app_id)) return std::nullopt;
    return identity::WaylandCookie{std::move(front->app_id), std::move(front->title),
                                   std::move(front->handle)};
}

std::optional<LinuxFocusTarget> capture_linux_focus_now(ForegroundSlot& slot,
                                                        const platform::DesktopSession& session,
                                                        FocusAnswer* answer) {
    const auto foreground = focus::get_foreground_app();
    const bool is_self = foreground && focus::is_orvel_process(foreground->first);
    const auto cache = slot.get();
    const auto active = query_active_window();
    std::optional<std::uint64_t> x11_window;
    std::uint32_t pid = 0;
    if (active) {
        x11_window = parse_active_win_window_id(active->window_id);
        pid = active->pid;
    }
    const std::string& desktop = session.desktop;
    const bool is_wayland = session.wayland;
    // An X11 client in front is named by the X server itself; the desktop is
    // asked only about the windows the X server cannot see.
    std::optional<identity::WaylandCookie> cookie;
    if (is_wayland && !nonzero(x11_window)) cookie = native_front_cookie(answer);
    return capture_linux_focus(foreground, cache, is_self, is_wayland, desktop, x11_window, pid,
                               std::move(cookie));
}

// A query that fails leaves its fields at their defaults, which the matchers read as unknown. The
// caller supplies the cookie because asking the desktop needs its FocusAnswer.
LinuxCurrent snapshot_linux_current(std::optional<identity::WaylandCookie> cookie) {
    LinuxCurrent current;
    if (auto fg = focus::get_foreground_app()) {
        current.app_name = std::move(fg->first);
        current.title = std::move(fg->second);
    }
    if (auto active = query_active_window()) {
        current.x11_window = nonzero(parse_active_win_window_id(active->window_id));
        current.pid = active->pid;
    }
    current.cookie = std::move(cookie);
    current.own_process = !current.app_name.empty() && focus::is_orvel_process(current.app_name);
    return current;
}

OriginMatch origin_matches_current(const LinuxFocusTarget& origin, const LinuxCurrent& current) {
    if (const auto* x11 = std::get_if<X11Target>(&origin)) return match_x11(*x11, current);
    return match_wayland(std::get<WaylandTarget>(origin), current);
}

// Blocks for the queries and the settle. A match needs no permission; restore_allowed matters just
// when the window in front differs.
std::expected<OriginRoute, std::string> prepare_linux_origin(
    const std::optional<LinuxFocusTarget>& origin, bool restore_allowed,
    const platform::DesktopSession& session, FocusAnswer* answer) {
    const std::string& desktop = session.desktop;
    const bool is_wayland = session.wayland;
    const auto plan = platform::plan_linux_insert(desktop, is_wayland);
    // Called again for each snapshot, since a kept cookie would compare the window from before the
    // restore.
    auto fresh_cookie = [&]() -> std::optional<identity::WaylandCookie> {
        return is_wayland ? native_front_cookie(answer) : std::nullopt;
    };

    auto current = snapshot_linux_current(fresh_cookie());
    if (!origin) return gate_error();
    const auto verdict = origin_matches_current(*origin, current);
    if (verdict == OriginMatch::Matches) return route_unchanged(plan);

    // Refused even when restoring is allowed: the evidence cannot tell whether this is the target.
    if (verdict == OriginMatch::Ambiguous) return gate_error();
    if (!restore_allowed) return gate_error();

    bool restored = false;
    if (const auto* x11 = std::get_if<X11Target>(&*origin)) {
        if (!is_wayland) {
            restored = restore_x11_ewmh(x11->window);
        } else {
            // Under Wayland only the compositor can raise an Xwayland window;
            // the second snapshot below tells whether it did.
            if (!answer) return gate_error();
            // With the handle left empty, KwinFocusAnswer::activate searches by the X11 id.
            FrontWindow w;
            w.x11_window = x11->window;
            restored = answer->activate(w);
        }
    } else {
        const auto& wl = std::get<WaylandTarget>(*origin);
        // Without a cookie there is nothing by which the desktop could find the window.
        if (!wl.cookie || !answer) return gate_error();
        FrontWindow w;
        w.app_id = wl.cookie->app_id;
        w.title = wl.cookie->title;
        w.handle = wl.cookie->handle;
        restored = answer->activate(w);
    }
    if (!restored) return gate_error();

    // Blocking pool only: the window manager needs a moment to settle, and a
    // busy desktop (one that just closed its consent dialog) needs more.
    for (int look = 0; look < 20; ++look) {
        // Sleeps 60 ms, then up to 19 times 50 ms, so at most 1010 ms plus the queries themselves.
        // The loop ends at the first full match; Ambiguous is not enough.
        std::this_thread::sleep_for(std::chrono::milliseconds(look == 0 ? 60 : 50));
        current = snapshot_linux_current(fresh_cookie());
        if (origin_matches_current(*origin, current) == OriginMatch::Matches)
            return route_after_restore(plan);
    }
    return gate_error();
}

std::optional<std::string> context_label_from_wayland_cookie(
    const identity::WaylandCookie& cookie) {
    const auto app_id = text::trim(cookie.app_id);
    const auto title = text::trim(cookie.title);
    if (app_id.empty() && title.empty()) return std::nullopt;
    // The part after the last dot is tested too: "org.example.App" is checked whole and as "App".
    // An id without a dot is tested whole both times.
    std::string_view segment = cookie.app_id;
    if (const auto dot = segment.rfind('.'); dot != std::string_view::npos)
        segment = segment.substr(dot + 1);
    if (focus::is_orvel_process(cookie.app_id) || focus::is_orvel_process(segment))
        return std::nullopt;
    return focus::format_context_app_label(
        app_id.empty() ? std::nullopt : std::optional<std::string_view>(app_id),
        title.empty() ? std::nullopt : std::optional<std::string_view>(title));
}

std::optional<std::string> cached_cosmic_context_label() {
    auto cookie = identity::cached_activated_toplevel();
    if (!cookie) return std::nullopt;
    return context_label_from_wayland_cookie(*cookie);
}

}  // namespace orvel::focus
