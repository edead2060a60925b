// Recovery: a monitor unplugged or rearranged, a compositor that hid the
// window, a page that stopped rendering or lost its pill. A watchdog looks
// every 30 s while idle; a recovery re-places and re-shows the window, asks
// the page to start over and, if it still does not answer, reloads it at most
// twice an hour before telling the user.
#include <fmt/format.h>

#include "app_state/app_state.hpp"
#include "app_state/notice.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "overlay/core.hpp"
#include "overlay/trace.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::overlay {
namespace {

constexpr std::string_view kRecoveryLog = "orvel_voice::overlay_core";
using namespace std::chrono_literals;
using config::OverlayIdleBehavior;

// Counted from the end of one check to the start of the next, so a fault can stand for about this
// long before the watchdog sees it.
constexpr auto kWatchdogPeriod = 30s;
// Far longer than the 1.8 s a peek lasts, so only a peek whose normal end never came is reaped.
constexpr auto kPeekReap = 10s;
constexpr auto kHeartbeatStale = 5s;
constexpr auto kPillMissing = 4s;
constexpr auto kReshowGap = 50ms;
constexpr auto kSettle = 5s;
constexpr auto kPageSettle = 500ms;
constexpr auto kReloadWindow = 3600s;
constexpr std::uint32_t kReloadLimit = 2;

bool recording(app_state::AppState& s) {
    return s.is_recording && s.is_recording->load();
}

// Recording, or a session that is visibly not Idle.
bool busy(app_state::AppState& s) {
    if (recording(s)) return true;
    if (!s.audio_state) return false;
    auto guard = s.audio_state->try_lock();
    return guard && **guard != audio::AudioState::Idle;
}

std::uint64_t whole_seconds(Clock::duration d) {
    const auto n = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// False until the first heartbeat has arrived: a page that has never reported is not taken for one
// that stopped.
bool heartbeat_stale(OverlayState& o) {
    const auto at = o.last_heartbeat_at.get();
    return at && o.time().now() - *at > kHeartbeatStale;
}

std::uint64_t ms_since(OverlayState& o, TimePoint start) {
    const auto d = o.time().now() - start;
    const auto n = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Takes its arguments by value, because the coroutine outlives the call that made it. The shared
// pointer in its frame keeps the references s and o valid across each sleep. The steps go from
// mild to drastic: re-show, ask the page to start over, hide and show again, reload, then a notice
// to the user.
runtime::Task<void> recovery_task(std::shared_ptr<app_state::AppState> state, std::string reason,
                                  std::uint64_t generation) {
    auto& s = *state;
    auto& o = *s.overlay;
    const auto start = o.time().now();
    // A newer recovery raises the counter, so an older one stops here if it has not begun, and
    // later skips its escalation and its reload.
    auto current = [&] { return o.recovery_generation.load() == generation; };
    if (!current()) co_return;
    const bool pre = overlay_is_visible(s);
    // Read once, so that the whole run follows one branch even if dictation starts or ends during
    // the sleep below.
    const bool was_busy = busy(s);
    if (!was_busy) cancel_overlay_idle_peek(s);

    if (auto fp = current_display_topology_fingerprint(s)) {
        // The new fingerprint has to be stored as well as compared: the watchdog checks against it
        // and would otherwise schedule a recovery on each pass. With none stored yet, the
        // comparison also differs and the cache is cleared.
        const auto last = o.last_topology_fingerprint.exchange(*fp);
        if (last != fp) reset_overlay_topology_cache(s);
    }
    (void)show_overlay_inner(s, true);
    // Showing was not enough, so the window is hidden first and shown again after 50 ms.
    if (!overlay_is_visible(s)) {
        overlay_trace::trace("hide", "recovery-not-visible");
        (void)o.window().hide();
        co_await o.time().sleep_for(kReshowGap);
        (void)show_overlay_inner(s, true);
    }
    (void)resize_overlay_inner(s, o.size_tier.load());

    // During dictation only the window is repaired. Going on would put the overlay back to idle
    // and tell the page to start over in the middle of a take.
    if (was_busy) {
        log::info(kRecoveryLog,
                  "overlay_recovery trigger={} recording_guard=true pre_visible={} "
                  "post_visible={} duration_ms={}",
                  reason, pre, overlay_is_visible(s), ms_since(o, start));
        co_return;
    }
    reset_overlay_state(s);
    emit_overlay_recover_event(s, generation);
    co_await o.time().sleep_for(kSettle);

    // The 5 s wait matches kHeartbeatStale, so a last heartbeat from before the recover event has
    // aged out by now. The state is read again because dictation may have started or a newer
    // recovery taken over meanwhile.
    if (current() && !recording(s) && audio_state_is_idle(s) && overlay_is_visible(s) &&
        heartbeat_stale(o)) {
        log::info(kRecoveryLog, "overlay_recovery_escalation reason=heartbeat_stale generation={}",
                  generation);
        overlay_trace::trace("hide", "recovery-escalation");
        (void)o.window().hide();
        co_await o.time().sleep_for(kReshowGap);
        (void)show_overlay_inner(s, true);
        (void)resize_overlay_inner(s, o.size_tier.load());
        emit_overlay_recover_event(s, generation);
        co_await o.time().sleep_for(kSettle);

        // The page still does not answer: reload it, at most twice an hour.
        if (current() && heartbeat_stale(o) && overlay_is_visible(s) && !recording(s) &&
            audio_state_is_idle(s)) {
            const auto now = o.time().now();
            // On cooldown nothing more happens: no reload, no counted attempt and no notice.
            if (!overlay_reload_on_cooldown(o.last_reload_at.get(), now)) {
                o.last_reload_at.set(now);
                // The count starts again once an hour has passed since the window opened. With
                // reloads at 0 and 10 minutes, a third try at 20 minutes gets n = 3 and posts the
                // notice instead of reloading.
                if (now - o.reload_window_started.get() >= kReloadWindow) {
                    o.reload_window_started.set(now);
                    o.reload_attempts.store(0);
                }
                const auto n = o.reload_attempts.fetch_add(1) + 1;
                if (n <= kReloadLimit) {
                    log::warn(kRecoveryLog, "overlay_recovery tier=reload_webview attempt={}", n);
                    auto reloaded = o.window().evaluate_script("location.reload()");
                    if (reloaded) {
                        // Gives the reloaded page time to start listening before the idle state
                        // and the recover event are sent; the reload discarded what the page held
                        // before.
                        co_await o.time().sleep_for(kPageSettle);
                        reset_overlay_state(s);
                        // Sends the newest generation, which may have moved past this task's own
                        // during the wait.
                        emit_overlay_recover_event(s, o.recovery_generation.load());
                    } else {
                        log::warn(kRecoveryLog, "overlay webview reload failed: {}",
                                  reloaded.error().to_string());
                    }
                } else {
                    app_state::post_notice(
                        s.notifications, "Dictation pill could not restore. Please restart Orvel.");
                    log::error(kRecoveryLog, "overlay_recovery_failed reason=max_reload_attempts");
                }
            }
        }
    }
    log::info(kRecoveryLog,
              "overlay_recovery trigger={} pre_visible={} post_visible={} duration_ms={}", reason,
              pre, overlay_is_visible(s), ms_since(o, start));
}

// One pass: reap a stuck peek, then look for a changed monitor layout or a hidden window, a silent
// page and a lost pill. Repairs are only scheduled here, except for the peek, which is ended on
// the spot.
void watchdog_check(const std::shared_ptr<app_state::AppState>& state) {
    auto& s = *state;
    auto& o = *s.overlay;
    if (busy(s)) return;
    bool onboarding = false, enabled = false;
    auto behaviour = OverlayIdleBehavior::Visible;
    {
        // Copies the three settings and releases the lock at the end of this block, since the
        // overlay calls below read the settings themselves. If the lock is taken, the pass is
        // skipped and the next one tries again.
        if (!s.config) return;
        auto guard = s.config->try_lock();
        if (!guard) return;
        const auto& c = (*guard)->config();
        onboarding = c.onboarding_complete;
        enabled = c.dictation_enabled;
        behaviour = c.overlay_idle_behavior;
    }
    const bool peek = o.idle_peek_active.load();
    const bool hides = behaviour == OverlayIdleBehavior::Hidden ||
                       behaviour == OverlayIdleBehavior::HiddenWithPeek;
    if (hides && peek) {
        const auto since = o.idle_peek_started_at.get();
        if (since && o.time().now() - *since >= kPeekReap) {
            log::warn(kRecoveryLog, "overlay_idle_peek stuck past {}s \u2014 reaping",
                      whole_seconds(kPeekReap));
            cancel_overlay_idle_peek(s);
            std::optional<config::AppConfig> copy;
            // A full copy is needed to build the idle event, and the lock is gone again before the
            // event is emitted. If the settings are busy, the peek is still cancelled but no event
            // goes out.
            if (auto guard = s.config->try_lock()) copy = (*guard)->snapshot();
            if (copy)
                emit_overlay_event(
                    s, overlay_idle_event(
                           s, *copy, s.sensitive_app_active && s.sensitive_app_active->load()));
            return;
        }
    }
    // With a hiding behaviour the window is expected on screen only during a peek; without this
    // test the watchdog would bring back a window that is meant to be hidden.
    const bool should_show = behaviour == OverlayIdleBehavior::Visible ||
                             behaviour == OverlayIdleBehavior::Faded || peek;
    if (!(onboarding && enabled && should_show)) return;
    const auto fp = current_display_topology_fingerprint(s);
    // An unreadable fingerprint is not a change; visibility alone then decides.
    if ((fp && fp != o.last_topology_fingerprint.get()) || !overlay_is_visible(s)) {
        schedule_recover_overlay_after_display_change(state, "watchdog");
        return;
    }
    if (const auto at = o.last_heartbeat_at.get(); at && o.time().now() - *at > kHeartbeatStale) {
        log::warn(kRecoveryLog, "overlay_recovery_watchdog reason=heartbeat_stale elapsed_secs={}",
                  whole_seconds(o.time().now() - *at));
        schedule_recover_overlay_after_display_change(state, "heartbeat_stale");
    }
    if (const auto since = o.pill_absent_since.get();
        since && o.time().now() - *since >= kPillMissing) {
        log::warn(kRecoveryLog, "overlay_recovery_watchdog reason=pill_dom_lost");
        // Cleared so that the next recovery for this reason needs a new report of absence and
        // another 4 s.
        o.pill_absent_since.set(std::nullopt);
        schedule_recover_overlay_after_display_change(state, "pill_dom_lost");
    }
}

// Sleeps before it checks, so the first look comes 30 s after start-up.
runtime::Task<void> watchdog(std::shared_ptr<app_state::AppState> state) {
    for (;;) {
        co_await state->overlay->time().sleep_for(kWatchdogPeriod);
        watchdog_check(state);
    }
}

}  // namespace

void spawn_overlay_recovery_watchdog(std::shared_ptr<app_state::AppState> state) {
    if (!state || !state->overlay) return;
    // Stores the layout at start-up as the baseline, so the first pass does not take it for a
    // change. This must come before the pointer is moved into the task.
    if (auto fp = current_display_topology_fingerprint(*state))
        state->overlay->last_topology_fingerprint.set(*fp);
    runtime::spawn(watchdog(std::move(state)), "overlay recovery watchdog");
}

void schedule_recover_overlay_after_display_change(std::shared_ptr<app_state::AppState> state,
                                                   std::string reason) {
    if (!state || !state->overlay) return;
    // fetch_add returns the old value, so adding 1 gives this recovery its own number: from 4 the
    // counter goes to 5 and the task holds 5, which makes task 4 outdated.
    const auto generation = state->overlay->recovery_generation.fetch_add(1) + 1;
    runtime::spawn(recovery_task(std::move(state), std::move(reason), generation),
                   "overlay recovery");
}

std::optional<std::uint64_t> current_display_topology_fingerprint(app_state::AppState& state) {
    const auto facts = state.overlay->window().facts();
    // None means the layout is unknown, and callers then leave the stored fingerprint alone.
    if (!facts.exists || !facts.monitors) return std::nullopt;
    return topology_fingerprint(*facts.monitors);
}

void reset_overlay_topology_cache(app_state::AppState& state) {
    state.overlay->pinned_monitor.set(std::nullopt);
    state.overlay->last_anchor_point.set(std::nullopt);
}

void record_overlay_heartbeat(app_state::AppState& state) {
    state.overlay->last_heartbeat_at.set(state.overlay->time().now());
}

void record_overlay_pill_presence(app_state::AppState& state, std::optional<bool> present) {
    if (!present) return;
    auto& o = *state.overlay;
    if (*present) {
        o.pill_absent_since.set(std::nullopt);
        return;
    }
    const auto now = o.time().now();
    // Keeps the first moment of an unbroken absence. Reports at 10, 12 and 14 s leave it at 10, so
    // the 4 s limit is reached at 14; restarting it on each report could put that off for ever.
    o.pill_absent_since.with([&](std::optional<TimePoint>& since) {
        if (!since) since = now;
    });
}

bool overlay_reload_on_cooldown(std::optional<std::chrono::steady_clock::time_point> last_reload,
                                std::chrono::steady_clock::time_point now) {
    if (!last_reload) return false;
    // Whole seconds, rounded down: 29.9 s counts as 29 and is still on cooldown, 30 s is not.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *last_reload).count();
    return secs < 30;
}

// Unknown visibility counts as hidden, which leads to a recovery rather than to a missed one.
bool overlay_is_visible(app_state::AppState& state) {
    const auto facts = state.overlay->window().facts();
    return facts.exists && facts.visible.value_or(false);
}

bool audio_state_is_idle(app_state::AppState& state) {
    if (!state.audio_state) return true;
    auto guard = state.audio_state->try_lock();
    return !guard || **guard == audio::AudioState::Idle;
}

void emit_overlay_recover_event(app_state::AppState& state, std::uint64_t generation) {
    if (state.app) state.app->emit_to(kOverlayLabel, "overlay-recover", nlohmann::json(generation));
}

}  // namespace orvel::overlay
