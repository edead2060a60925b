/*
 * Decides when the overlay window is shown, hidden, placed and sized, and sends overlay events
 * out. An event goes through emit_overlay_event, which stores it, settles the window's visibility,
 * recomputes the pill's hit rectangle and then publishes the payload. Calls read settings and
 * audio state with try_lock and use a fallback when a lock is busy; peeks and resets that need the
 * real values wait in a task instead. Such a task compares a counter taken earlier (the peek
 * generation or the number of events sent) with the current one and gives up when it is stale.
 * Showing goes through placement first, and both placement and sizing end by refreshing the hit
 * rectangle the click-through loop reads.
 */
#include "overlay/core.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "app_state/app_state.hpp"
#include "common/text.hpp"
#include "config/latency_trace.hpp"
#include "config/mode_catalog.hpp"
#include "history/history.hpp"
#include "history/recording.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "overlay/trace.hpp"
#include "take/last_capture.hpp"

// g++ 12 flags asio's coroutine-frame allocator pair as mismatched: a false alarm.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::overlay {
namespace {

constexpr std::string_view kTarget = "orvel_voice::overlay_core";
using namespace std::chrono_literals;
using config::OverlayIdleBehavior;

// Log-once flags: exchange(true) returns false to the first caller alone, so concurrent calls
// still give one line per flag.
std::atomic<bool> OVERLAY_SIZE_MISMATCH_LOGGED{false};
std::atomic<bool> LINUX_OVERLAY_NATIVE_LOGGED{false};
std::atomic<bool> LINUX_OVERLAY_DPR_LOGGED{false};

// Precondition for the functions here: state.overlay is set, as it is dereferenced without a test.
OverlayState& ov(app_state::AppState& state) {
    return *state.overlay;
}

// The settings values the overlay reads, taken without waiting.
struct SettingsView {
    // try_settings fills this by position, so a field added or moved here must be added or moved
    // there too.
    bool onboarding_complete = false;
    bool dictation_enabled = true;
    OverlayIdleBehavior idle = OverlayIdleBehavior::Visible;
    PlacementSettings placement;
    double pill_scale = 1.0;
};

// Empty both when there is no config and when another holder has its lock; the caller picks the
// fallback.
std::optional<SettingsView> try_settings(app_state::AppState& state) {
    if (!state.config) return std::nullopt;
    auto guard = state.config->try_lock();
    if (!guard) return std::nullopt;
    const auto& c = (*guard)->config();
    return SettingsView{c.onboarding_complete,
                        c.dictation_enabled,
                        c.overlay_idle_behavior,
                        {c.overlay_position, c.overlay_offset_x, c.overlay_offset_y},
                        c.pill_scale};
}

// The full copy, for building an idle event, which needs the modes that SettingsView leaves out.
// The lock is released on return, so the event is built without it.
std::optional<config::AppConfig> try_settings_copy(app_state::AppState& state) {
    if (!state.config) return std::nullopt;
    auto guard = state.config->try_lock();
    if (!guard) return std::nullopt;
    return (*guard)->snapshot();
}

std::optional<audio::AudioState> try_audio_state(app_state::AppState& state) {
    if (!state.audio_state) return std::nullopt;
    auto guard = state.audio_state->try_lock();
    if (!guard) return std::nullopt;
    return **guard;
}

// These three flags are shared pointers that may be unset; an unset one reads as false.
bool recording_active(app_state::AppState& state) {
    return state.is_recording && state.is_recording->load();
}
bool notch_open(app_state::AppState& state) {
    return state.command_notch_open && state.command_notch_open->load();
}
bool sensitive_active(app_state::AppState& state) {
    return state.sensitive_app_active && state.sensitive_app_active->load();
}

// An owning pointer for tasks that outlive the call. It is null when there is no app or the app
// holds a different state object, and callers then spawn nothing.
std::shared_ptr<app_state::AppState> shared_of(app_state::AppState& state) {
    auto shared = state.app ? state.app->state() : nullptr;
    return shared.get() == &state ? shared : nullptr;
}

std::optional<double> monitor_scale(const WindowFacts& f) {
    if (f.current_monitor) return f.current_monitor->scale;
    if (f.primary_monitor) return f.primary_monitor->scale;
    return std::nullopt;
}

// NaN, infinity, zero and negative scales fail here, so placement falls back to the window's own
// scale factor.
bool usable(double s) {
    return std::isfinite(s) && s > 0.01;
}

// Reads the stored event, so an event must be stored before the hit rectangle is recomputed for
// it. With no event yet the pill counts as short.
LastKindHeight last_kind_height(OverlayState& o) {
    const auto last = o.last_event.get();
    if (last &&
        (last->is<ev::ClipboardFallback>() || last->is<ev::Error>() || last->is<ev::NeedsFix>()))
        return LastKindHeight::Tall;
    return LastKindHeight::Short;
}

void hide_with(app_state::AppState& state, std::string_view detail) {
    overlay_trace::trace("hide", detail);
    (void)ov(state).window().hide();
    // Emptied along with the hide so the rectangle of a pill no longer on screen is not kept.
    ov(state).pill_hit_rect.set(Rect{});
}

// `assume_visible` decides only when the window cannot tell whether it is visible; true then means
// no show call.
void show_when_hidden(app_state::AppState& state, std::string_view context, bool assume_visible) {
    if (overlay_reports_hidden(state, assume_visible, context))
        (void)show_overlay_inner(state, false);
}

void assert_topmost(OverlayState& o, std::string_view detail) {
    overlay_trace::trace("set_always_on_top", detail);
    (void)o.window().set_always_on_top(true);
    // Lets later placement passes that move nothing skip the call, until show_overlay_inner clears
    // the flag.
    o.topmost_asserted.store(true);
}

std::string optional_text(const std::optional<std::string>& v) {
    return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

// The peek's end waits for the locks it reads (a task, so no thread waits):
// a reader that holds one for a moment must not leave the peek's pill up.
runtime::Task<void> peek_task(std::shared_ptr<app_state::AppState> state,
                              std::uint64_t generation) {
    auto& o = ov(*state);
    co_await o.time().sleep_for(1800ms);
    // A cancel or a newer peek during the sleep changed the generation, and this task must not end
    // a peek that is not its own.
    if (o.idle_peek_generation.load() != generation || !state->audio_state || !state->config)
        co_return;
    audio::AudioState audio = audio::AudioState::Idle;
    {
        // The guard's scope ends before the config lock is awaited, so the two locks are not held
        // together.
        auto guard = co_await state->audio_state->lock();
        audio = *guard;
    }
    // Checked again after the wait, since a cancel may have run while this task was suspended.
    if (o.idle_peek_generation.load() != generation) co_return;
    const bool idle = audio == audio::AudioState::Idle && !recording_active(*state);
    // Must be cleared before the idle event goes out: under HiddenWithPeek a Dormant event keeps
    // the window up while this flag is set.
    o.idle_peek_active.store(false);
    o.idle_peek_started_at.set(std::nullopt);
    // A take has begun: the peek is over, but sending an idle event now would replace what the
    // take shows.
    if (!idle) co_return;
    config::AppConfig settings;
    {
        auto guard = co_await state->config->lock();
        settings = guard->snapshot();
    }
    if (o.idle_peek_generation.load() != generation) co_return;
    emit_overlay_event(*state, overlay_idle_event(*state, settings, sensitive_active(*state)));
}

}  // namespace

// A successful read refreshes the cache. When the lock is busy, the last value read or the one
// known at start answers, so a completed onboarding does not briefly look unfinished and hide the
// overlay.
bool overlay_onboarding_complete(app_state::AppState& state) {
    auto& o = ov(state);
    if (auto s = try_settings(state)) {
        o.onboarding_complete_cached.store(s->onboarding_complete);
        return s->onboarding_complete;
    }
    return o.onboarding_complete_cached.load() || o.onboarding_complete_at_start.load();
}

// ---- emitter ---------------------------------------------------------------

void emit_overlay_event(app_state::AppState& state, OverlayEvent event) {
    auto& o = ov(state);
    const auto kind = kind_name(event);
    overlay_trace::note_kind(kind);
    // A busy event ends a running peek; the raised generation also stops its sleeping task from
    // sending an idle event over this one.
    if (is_busy(event)) cancel_overlay_idle_peek(state);
    // Stored before the steps below, because both showing the window and refreshing the hit
    // rectangle take the pill's height from the last event.
    o.last_event.set(event);
    // reset_when_free compares this count to see whether another event went out while it waited.
    o.events_sent.fetch_add(1);
    apply_overlay_idle_visibility(state, event);
    if (event.is<ev::Hidden>())
        o.pill_hit_rect.set(Rect{});
    else
        refresh_overlay_pill_hit_rect(state, current_vertical_align(state));

    if (state.app) {
        const auto payload = to_json(event);
        if (auto spoken = announcement(event))
            state.app->emit("overlay-a11y-announce", nlohmann::json(*spoken));
        // The overlay window gets its own event name by label; the same payload goes out again
        // below under a second name without a target.
        state.app->emit_to(kOverlayLabel, "overlay-state", payload);
        o.ports.publish_to_panel(state, event);
        state.app->emit("overlay-state-broadcast", payload);
    } else {
        o.ports.publish_to_panel(state, event);
    }
    config::latency_trace_write("T5_after_nudge");
}

void emit_needs_fix(app_state::AppState& state, const voice::NeedsFixInfo& info) {
    // Before onboarding is complete nothing is stored or sent. After it, tier 1 is set ahead of
    // the event so that the hit rectangle computed while emitting already has the right tier.
    if (!overlay_onboarding_complete(state)) return;
    (void)resize_overlay_inner(state, 1);
    emit_overlay_event(state, ev::NeedsFix{info.code, info.label, info.mode_id});
}

// The order of the tests is the precedence: unfinished onboarding hides the window even with the
// notch open, and an open notch shows it even when the idle setting would hide it.
void apply_overlay_idle_visibility(app_state::AppState& state, const OverlayEvent& event) {
    auto& o = ov(state);
    if (!o.window().facts().exists) return;
    if (!overlay_onboarding_complete(state)) return hide_with(state, "onboarding");
    if (notch_open(state)) return show_when_hidden(state, "notch-open", false);
    const auto settings = try_settings(state);
    // A busy settings lock counts as Visible, so in doubt the window is shown, except for a Hidden
    // event.
    const auto behaviour = settings ? settings->idle : OverlayIdleBehavior::Visible;
    // NeedsFix is not an idle kind here, so a program that needs a fix stays on screen even with
    // the idle behaviour Hidden.
    const bool idle_kind = event.is<ev::Hidden>() || event.is<ev::Dormant>();
    switch (behaviour) {
        case OverlayIdleBehavior::Visible:
        case OverlayIdleBehavior::Faded:
            if (event.is<ev::Hidden>()) return hide_with(state, "idle-visible-hidden-event");
            // Passes true: when visibility is unknown the window is taken to be up already. The
            // other cases pass false and would show it again.
            return show_when_hidden(state, "idle-visible", true);
        case OverlayIdleBehavior::Hidden:
            if (idle_kind) return hide_with(state, "idle-hidden");
            return show_when_hidden(state, "idle-hidden", false);
        case OverlayIdleBehavior::HiddenWithPeek:
            if (idle_kind) {
                if (o.idle_peek_active.load()) return show_when_hidden(state, "idle-peek", false);
                return hide_with(state, "idle-peek-off");
            }
            return show_when_hidden(state, "idle-peek-active", false);
    }
}

// A known visibility is returned as it is, and `assume_visible` matters only for an unknown one:
// unknown with false gives true, so the caller shows the window. Traces are written only while
// recording.
bool overlay_reports_hidden(app_state::AppState& state, bool assume_visible,
                            std::string_view context) {
    const auto facts = ov(state).window().facts();
    if (facts.visible) {
        const bool hidden = !*facts.visible;
        if (hidden && recording_active(state)) overlay_trace::trace("is_visible_false", context);
        return hidden;
    }
    if (recording_active(state))
        overlay_trace::trace("is_visible_err",
                             fmt::format("{} {}", context, "the visibility query failed"));
    return !assume_visible;
}

void cancel_overlay_idle_peek(app_state::AppState& state) {
    auto& o = ov(state);
    // The new generation makes stale both a peek_task in its sleep and a peek_when_free still
    // waiting for locks.
    o.idle_peek_generation.fetch_add(1);
    o.idle_peek_active.store(false);
    o.idle_peek_started_at.set(std::nullopt);
}

// ---- idle event, peek and reset -------------------------------------------

OverlayEvent overlay_idle_event(const config::AppConfig& settings, bool sensitive,
                                const voice::MachineReadiness& machine) {
    // A needed fix takes the place of the ready pill, so neither the mode name nor the history is
    // looked up.
    if (auto fix = voice::idle_needs_fix(settings, machine))
        return ev::NeedsFix{fix->code, fix->label, fix->mode_id};
    const config::DictationMode mode = config::find_active_mode(settings);
    ev::Dormant d;
    d.mode_name = config::user_facing_mode_name(mode.id, mode.name);
    d.accent_color = text::is_blank(mode.accent_color) ? config::default_accent_for_mode_id(mode.id)
                                                       : mode.accent_color;
    d.sensitive_app = sensitive;
    // With a sensitive app active, the event carries no text of the last transcription and leaves
    // can_retranscribe at its default.
    if (!sensitive) {
        d.last_transcription_preview = history::peek_last_history_text_preview(100);
        // The flag is tested first; history is asked for a recording only when it is false.
        bool can = pipeline::last_capture::USABLE.load();
        if (!can) {
            if (auto id = history::peek_last_history_id()) can = history::recording::exists(*id);
        }
        d.can_retranscribe = can;
    }
    return d;
}

OverlayEvent overlay_idle_event(app_state::AppState& state, const config::AppConfig& settings,
                                bool sensitive) {
    return overlay_idle_event(settings, sensitive,
                              voice::kept_readiness(app_state::input_devices_seen(state)));
}

namespace {

// The peek itself, once its conditions hold.
void start_idle_peek(app_state::AppState& state, std::string message) {
    auto& o = ov(state);
    auto shared = shared_of(state);
    cancel_overlay_idle_peek(state);
    o.idle_peek_active.store(true);
    // The cancel above has already raised the generation once. From 7 it goes to 8, then fetch_add
    // returns 8 and leaves 9, so the + 1 gives this peek's own number, 9.
    const auto generation = o.idle_peek_generation.fetch_add(1) + 1;
    o.idle_peek_started_at.set(o.time().now());
    (void)show_overlay_inner(state, false);
    (void)resize_overlay_inner(state, 1);
    emit_overlay_event(state, ev::Status{std::move(message), std::nullopt});
    if (shared) runtime::spawn(peek_task(std::move(shared), generation), "overlay idle peek");
}

// A peek whose locks were busy at the call: it waits for them in a task
// instead of being lost. `asked` is the peek generation at the call: a newer
// peek or a cancel (a take began) meanwhile makes this one stale.
runtime::Task<void> peek_when_free(std::shared_ptr<app_state::AppState> state, std::string message,
                                   std::uint64_t asked) {
    OverlayIdleBehavior idle = OverlayIdleBehavior::Visible;
    {
        auto guard = co_await state->config->lock();
        idle = guard->config().overlay_idle_behavior;
    }
    audio::AudioState audio = audio::AudioState::Idle;
    {
        auto guard = co_await state->audio_state->lock();
        audio = *guard;
    }
    // Compared after both waits; from here to the start of the peek the task does not suspend
    // again.
    if (ov(*state).idle_peek_generation.load() != asked) co_return;
    // The caller's conditions are tested anew, because at the call at least one of them could not
    // be read.
    if (idle != OverlayIdleBehavior::HiddenWithPeek || audio != audio::AudioState::Idle ||
        recording_active(*state))
        co_return;
    start_idle_peek(*state, std::move(message));
}

}  // namespace

// A value that is known and wrong drops the peek at once; an unknown one does not. With idle
// Hidden and the audio lock busy the first test returns; with HiddenWithPeek and the audio lock
// busy the peek moves to a task.
void schedule_overlay_idle_peek(app_state::AppState& state, std::string message) {
    const auto settings = try_settings(state);
    if (settings && settings->idle != OverlayIdleBehavior::HiddenWithPeek) return;
    const auto audio = try_audio_state(state);
    if (audio && *audio != audio::AudioState::Idle) return;
    if (recording_active(state)) return;
    if (settings && audio) return start_idle_peek(state, std::move(message));
    // A reader held a lock at this moment (the windows read the settings as a
    // mode change is announced): the peek waits for it rather than being lost.
    auto shared = shared_of(state);
    // The generation is read now, at the call, so a cancel that comes before the task gets its
    // locks is noticed.
    if (shared && shared->config && shared->audio_state)
        runtime::spawn(peek_when_free(std::move(shared), std::move(message),
                                      ov(state).idle_peek_generation.load()),
                       "overlay idle peek");
}

namespace {

// Missing settings, unfinished onboarding and disabled dictation all end in tier 0 and a Hidden
// event. Otherwise the idle event picks the tier: 1 for NeedsFix, 0 for Dormant. The tier is set
// first, as emitting computes the hit rectangle from it.
void reset_with(app_state::AppState& state, const std::optional<config::AppConfig>& settings) {
    if (settings && settings->onboarding_complete && settings->dictation_enabled) {
        auto event = overlay_idle_event(state, *settings, sensitive_active(state));
        (void)resize_overlay_inner(state, event.is<ev::NeedsFix>() ? 1 : 0);
        emit_overlay_event(state, std::move(event));
        return;
    }
    (void)resize_overlay_inner(state, 0);
    emit_overlay_event(state, ev::Hidden{});
}

// A reset whose settings lock was busy (a save, a window reading them): sent
// at once it said "Hidden", and the page stood its ready dot in for it, so a
// program that needed a fix showed as ready until the next event. It waits
// for the lock instead, unless a newer event went out meanwhile.
runtime::Task<void> reset_when_free(std::shared_ptr<app_state::AppState> state,
                                    std::uint64_t sent) {
    std::optional<config::AppConfig> settings;
    {
        auto guard = co_await state->config->lock();
        settings = guard->snapshot();
    }
    // If the count was 41 at the reset and is 42 now, something newer is on screen and the reset
    // is dropped. A notch opened meanwhile also wins.
    if (ov(*state).events_sent.load() != sent || notch_open(*state)) co_return;
    reset_with(*state, settings);
}

}  // namespace

void reset_overlay_state(app_state::AppState& state) {
    if (notch_open(state)) {
        (void)resize_overlay_inner(state, 2);
        (void)show_overlay_inner(state, false);
        // Comes after the show, because overlay_set_ignore_cursor_events returns without effect
        // unless the window reports itself visible.
        overlay_set_ignore_cursor_events(state, false);
        return;
    }
    auto settings = try_settings_copy(state);
    if (!settings) {
        // Without a shared state or a config there is no lock to wait for; the reset then runs at
        // once with empty settings and sends Hidden.
        if (auto shared = shared_of(state); shared && shared->config) {
            runtime::spawn(reset_when_free(std::move(shared), ov(state).events_sent.load()),
                           "overlay reset");
            return;
        }
    }
    reset_with(state, settings);
}

// ---- placement, showing, sizing --------------------------------------------

double overlay_pill_scale(app_state::AppState& state) {
    // A busy lock gives scale 1.0 for this call, not the last scale read.
    const auto s = try_settings(state);
    return s ? clamp_pill_scale(s->pill_scale) : 1.0;
}

ScaleTriplet overlay_window_scale_triplet(const WindowFacts& facts) {
    return scale_triplet(facts.scale_factor, monitor_scale(facts));
}

VerticalAlign current_vertical_align(app_state::AppState& state) {
    const auto s = try_settings(state);
    return s ? vertical_align_of(s->placement.anchor) : VerticalAlign::Bottom;
}

// Places the window on the chosen monitor, moving it only when the anchor has shifted or `force`
// is set. The one failure reported is a missing window; with no monitor to choose, just the hit
// rectangle is refreshed.
Result<void> update_overlay_position_inner(app_state::AppState& state, bool force) {
    auto& o = ov(state);
    const auto facts = o.window().facts();
    if (!facts.exists) return fail("Overlay window not found");
    const double pill = overlay_pill_scale(state);
    // Display scale times the user's pill scale: an effective scale of 2.0 with a pill scale of
    // 0.5 asks for the canvas at 1.0.
    const Size expected = canvas_size(overlay_window_scale_triplet(facts).effective * pill);
    Size size = expected;
    // The real size is preferred so that the anchor fits the window as it stands; a size with a
    // zero side counts as unknown.
    if (facts.outer_size && facts.outer_size->width && facts.outer_size->height) {
        size = *facts.outer_size;
        if (size != expected && !OVERLAY_SIZE_MISMATCH_LOGGED.exchange(true))
            log::warn(kTarget, "overlay placement using real size {}x{} (computed canvas {}x{})",
                      size.width, size.height, expected.width, expected.height);
    }
    PlacementSettings placement;
    if (auto s = try_settings(state)) {
        placement = s->placement;
        o.placement_settings.set(placement);
    } else {
        // With the settings lock busy, the last placement read is reused, so the window does not
        // jump to a default corner.
        placement = o.placement_settings.get();
    }
    const auto align = vertical_align_of(placement.anchor);

    const std::vector<Monitor> monitors = facts.monitors.value_or(std::vector<Monitor>{});
    std::optional<Point> primary;
    if (facts.primary_monitor)
        primary = Point{facts.primary_monitor->work_area.x, facts.primary_monitor->work_area.y};
    const auto chosen = choose_monitor(monitors, o.pinned_monitor.get(), primary);
    if (chosen) {
        // The monitor is remembered by the corner of its work area and handed to choose_monitor on
        // the next pass.
        o.pinned_monitor.set(Point{chosen->work_area.x, chosen->work_area.y});
        const double base = usable(chosen->scale) ? chosen->scale
                            : facts.scale_factor  ? *facts.scale_factor
                                                  : 1.0;
        const double scale = base * pill;
        const auto placed =
            overlay_hud_position_in_area(chosen->work_area, placement.anchor, placement.offset_x,
                                         placement.offset_y, size.width, scale, size.height, align);
        const auto last = o.last_anchor_point.get();
        // Shifts of up to 2 pixels per axis are ignored: from x 100, 102 stays and 103 moves. The
        // subtraction is done in 64 bits so that far apart coordinates cannot overflow. A first
        // placement has no last anchor and counts as moved.
        const bool moved = !last || std::abs(std::int64_t{placed.anchor.x} - last->x) > 2 ||
                           std::abs(std::int64_t{placed.anchor.y} - last->y) > 2;
        bool move = false;
        if (moved) {
            log::debug(kTarget,
                       "overlay anchor changed: ({},{}) -> ({},{}) delta=({},{}), scale={}",
                       last ? last->x : kNoPoint, last ? last->y : kNoPoint, placed.anchor.x,
                       placed.anchor.y, last ? placed.anchor.x - last->x : 0,
                       last ? placed.anchor.y - last->y : 0, scale);
            move = true;
        } else if (force) {
            move = true;
        } else if (!o.topmost_asserted.load()) {
            assert_topmost(o, "position-unasserted");
        }
        if (move) {
            // Stored only on a move, so small shifts add up: two of 2 pixels each make 4 against
            // this anchor, and the window follows.
            o.last_anchor_point.set(placed.anchor);
            log::debug(kTarget,
                       "overlay set_position: ({},{}) size=({}x{}), anchor=({},{}) force={}",
                       placed.window.x, placed.window.y, size.width, size.height, placed.anchor.x,
                       placed.anchor.y, force);
            overlay_trace::trace("set_position",
                                 fmt::format("{},{} {}x{} force={}", placed.window.x,
                                             placed.window.y, size.width, size.height, force));
            (void)o.window().set_position(placed.window);
            // The hit-test loop lets the window take clicks while either time is ahead, here 500
            // ms, then recomputes the hit rectangle, as the position read just after a move may be
            // out of date.
            const auto now = o.time().now();
            o.hit_test_hold_until.set(now + 500ms);
            o.hit_test_settle_until.set(now + 460ms);
            assert_topmost(o, "position-moved");
        }
    }
    refresh_overlay_pill_hit_rect(state, align);
    return {};
}

Result<void> show_overlay_inner(app_state::AppState& state, bool force) {
    auto& o = ov(state);
    // Being blocked by onboarding is not an error: the window is hidden and the call succeeds.
    if (!overlay_onboarding_complete(state)) {
        if (o.window().facts().exists) {
            overlay_trace::trace("hide", "show-blocked-onboarding");
            (void)o.window().hide();
        }
        return {};
    }
    overlay_trace::trace("topmost_reset", force ? "show-force" : "show");
    // Cleared before placement, which then puts the window on top again even when it does not
    // move.
    o.topmost_asserted.store(false);
    (void)update_overlay_position_inner(state, force);
    // The result of the placement is dropped above, so a missing window is reported from here.
    if (!o.window().facts().exists) return fail("Overlay window not found");
    overlay_trace::trace("set_background_color", "0,0,0,0");
    (void)o.window().set_transparent_background();
    overlay_trace::trace("show", "show_overlay_inner");
    return o.window().show();
}

// Returns nothing on success and a message on failure. A missing window is no failure: the tier is
// still stored for later use.
std::optional<std::string> resize_overlay_inner(app_state::AppState& state, std::uint8_t tier,
                                                bool force_canvas) {
    auto& o = ov(state);
    const std::uint8_t t = std::min<std::uint8_t>(tier, 2);
    // Only a change of tier starts the 350 ms hold during which the whole window takes clicks;
    // repeating the same tier does not prolong it.
    if (o.size_tier.exchange(t) != t) o.hit_test_hold_until.set(o.time().now() + 350ms);
    const auto facts = o.window().facts();
    if (facts.exists) {
        if (!facts.inner_size) return std::string("the overlay window's size could not be read");
        // The tier has no part in the window's size. It changes the hit rectangle, so most tier
        // changes need no resize.
        const Size canvas =
            canvas_size(overlay_window_scale_triplet(facts).effective * overlay_pill_scale(state));
        if (needs_resize(*facts.inner_size, canvas, force_canvas)) {
            overlay_trace::trace("set_size",
                                 fmt::format("{}x{} tier={}", canvas.width, canvas.height, t));
            (void)o.window().set_size(canvas);
            overlay_trace::trace("set_always_on_top", "resize");
            (void)o.window().set_always_on_top(true);
            o.hit_test_settle_until.set(o.time().now() + 260ms);
        }
    }
    refresh_overlay_pill_hit_rect(state, current_vertical_align(state));
    return std::nullopt;
}

void refresh_overlay_pill_hit_rect(app_state::AppState& state, VerticalAlign align) {
    auto& o = ov(state);
    const auto facts = o.window().facts();
    // Without a window or a position the earlier rectangle stays as it was.
    if (!facts.exists) return;
    // The inner position is preferred, since the pill is drawn inside the window's content; the
    // outer one stands in when it is unknown.
    const auto position = facts.inner_position ? facts.inner_position : facts.outer_position;
    if (!position) return;
    const double effective = overlay_window_scale_triplet(facts).effective;
    o.pill_hit_rect.set(pill_hit_rect(*position, effective, overlay_pill_scale(state),
                                      o.size_tier.load(), last_kind_height(o), align));
}

nlohmann::ordered_json overlay_visual_metrics(const WindowFacts& facts) {
    const auto t = overlay_window_scale_triplet(facts);
    // An unknown size is reported as 0 by 0.
    const Size inner = facts.inner_size.value_or(Size{});
    const char* backend = std::getenv("GDK_BACKEND");
    nlohmann::ordered_json j;
    j["overlayScale"] = t.window;
    j["monitorScale"] = t.monitor;
    j["layoutScale"] = t.effective;
    j["innerWidth"] = inner.width;
    j["innerHeight"] = inner.height;
    j["canvasWidth"] = kCanvasWidth;
    j["canvasHeight"] = kCanvasHeight;
    // An unset variable and one that is not valid UTF-8 both become null, because the JSON library
    // cannot serialise invalid UTF-8 by default.
    j["gdkBackend"] = backend && text::is_valid_utf8(backend) ? nlohmann::ordered_json(backend)
                                                              : nlohmann::ordered_json(nullptr);
    j["pageZoomApplied"] = false;
    return j;
}

void log_linux_overlay_visual_metrics(const WindowFacts& facts,
                                      std::optional<double> device_pixel_ratio) {
    // Calls with and without a device pixel ratio have separate flags, so each kind is logged once
    // and neither uses up the other's line.
    auto& once = device_pixel_ratio ? LINUX_OVERLAY_DPR_LOGGED : LINUX_OVERLAY_NATIVE_LOGGED;
    if (once.exchange(true)) return;
    const auto t = overlay_window_scale_triplet(facts);
    const Size inner = facts.inner_size.value_or(Size{});
    const char* backend = std::getenv("GDK_BACKEND");
    std::optional<std::string> b;
    if (backend && text::is_valid_utf8(backend)) b = backend;
    log::info(
        kTarget,
        "overlay visual: overlay_scale={} monitor_scale={} layout_scale={} inner={}x{} "
        "canvas=408x208 gdk_backend={} devicePixelRatio={}",
        t.window, t.monitor, t.effective, inner.width, inner.height, optional_text(b),
        device_pixel_ratio ? fmt::format("Some({})", *device_pixel_ratio) : std::string("None"));
}

}  // namespace orvel::overlay
