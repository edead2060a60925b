// Click-through: the overlay window is much larger than its pill, so clicks
// on its transparent part must reach the window below. On X11 a loop polls
// the pointer and switches the window's input shape off while the pointer is
// away from the pill; on Wayland (no global pointer) the window's input region
// is kept on the pill instead.
#include "app_state/app_state.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "overlay/core.hpp"
#include "overlay/pointer_probe.hpp"
#include "overlay/trace.hpp"
#include "runtime/polling.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::overlay {
namespace {

using namespace std::chrono_literals;

bool in_force(const Guarded<std::optional<TimePoint>>& until, TimePoint now) {
    const auto at = until.get();
    return at && now < *at;
}

// The rectangle clicks must reach: the whole canvas while a menu, the command
// answer or the Full tier is up, else the pill.
Rect test_rect(app_state::AppState& state, bool wide) {
    if (wide) return overlay_full_canvas_screen_hit_rect(state).value_or(Rect{});
    return state.overlay->pill_hit_rect.get();
}

bool last_event_hidden(OverlayState& o) {
    const auto last = o.last_event.get();
    return !last || last->is<ev::Hidden>();
}

runtime::Task<void> hit_test_loop(std::shared_ptr<app_state::AppState> state) {
    auto& o = *state->overlay;
    bool ignoring = true;
    bool applied_once = false;
    bool held_before = false;
    std::optional<std::optional<Rect>> region_applied;  // Wayland: what the window holds
    if (o.window().facts().exists) overlay_set_ignore_cursor_events(*state, true);
    co_await o.time().sleep_for(16ms);
    for (;;) {
        // The loop's own facts are read together with the pointer: a pass
        // costs one trip to the GTK thread and, on X11, one to the server.
        const auto probe = probe_pointer(o.window());
        if (!probe.exists) {
            co_await o.time().sleep_for(33ms);
            continue;
        }
        if (!probe.visible.value_or(false)) {
            o.pill_hit_rect.set(Rect{});
            ignoring = true;
            applied_once = false;
            region_applied.reset();
            co_await o.time().sleep_for(100ms);
            continue;
        }
        const auto now = o.time().now();
        const bool held =
            in_force(o.hit_test_hold_until, now) || in_force(o.hit_test_settle_until, now);
        // The rectangle emptied while the window was hidden, and one stored
        // right after a move (read before the window manager placed the
        // window), would leave the pill unclickable until the next event:
        // recompute it once the window is up and once it has settled.
        if ((!applied_once || (held_before && !held)) && !last_event_hidden(o))
            refresh_overlay_pill_hit_rect(*state, current_vertical_align(*state));
        held_before = held;
        const bool menu = o.menu_open.load();
        const bool notch = state->command_notch_open && state->command_notch_open->load();
        const bool wide = menu || notch || o.size_tier.load() == 2;
        const Rect rect = test_rect(*state, wide);

        if (o.window().input_region_only()) {
            // The whole window takes clicks while something is open or the
            // window has just moved; otherwise only the pill does.
            std::optional<Rect> region;
            if (!(wide || held)) region = rect;
            if (!region_applied || *region_applied != region) {
                (void)o.window().set_input_region(region);
                overlay_trace::trace("set_input_region", region ? "rect" : "whole");
                region_applied = region;
            }
            co_await o.time().sleep_for(50ms);
            continue;
        }

        const auto& pointer = probe.pointer;
        const bool outside = !pointer || !rect.contains(pointer->x, pointer->y);
        const bool want = outside && !menu && !notch && !held;
        if (!applied_once || want != ignoring) {
            overlay_set_ignore_cursor_events(*state, want);
            if (want && applied_once && !ignoring && state->app)
                state->app->emit("cursor-left-pill", nullptr);
            ignoring = want;
        }
        applied_once = true;
        const auto period = std::chrono::milliseconds(hit_test_period_ms(pointer, rect));
        co_await o.time().sleep_for(period);
    }
}

}  // namespace

void overlay_set_ignore_cursor_events(app_state::AppState& state, bool ignore) {
    auto& window = state.overlay->window();
    const auto facts = window.facts();
    if (!facts.visible.value_or(false)) return;
    (void)window.set_ignore_cursor_events(ignore);
    overlay_trace::trace("set_ignore_cursor_events", ignore ? "true" : "false");
}

std::optional<Rect> overlay_full_canvas_screen_hit_rect(app_state::AppState& state) {
    const auto facts = state.overlay->window().facts();
    if (!facts.exists || !facts.inner_size) return std::nullopt;
    const auto position = facts.inner_position ? facts.inner_position : facts.outer_position;
    if (!position) return std::nullopt;
    return full_canvas_rect(*position, *facts.inner_size,
                            overlay_window_scale_triplet(facts).effective);
}

void spawn_overlay_cursor_hit_test_loop(std::shared_ptr<app_state::AppState> state) {
    if (!state || !state->overlay) return;
    runtime::spawn_polling(hit_test_loop(std::move(state)), "overlay hit-test loop");
}

}  // namespace orvel::overlay
