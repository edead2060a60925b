/*
 * Switches the active dictation mode to suit the front application, and keeps the
 * sensitive-application flag and peek in step with it. A loop holding only a weak reference to the
 * state sleeps, then runs one tick; what must survive between ticks lives in the memory object it
 * owns. A tick moves from cheap checks to costly ones: audio state, a small settings copy, the
 * front window, then the rules, the restore of an earlier mode, and last the decide service.
 * Settings are taken with a try-lock, so a busy lock ends the tick and leaves the work to a later
 * one. A switch is saved under that lock and announced after its release. Foreground reads suspend
 * the tick, so the audio state is asked again after them.
 */
#include "app/auto_activate.hpp"

#include "app/action_hooks.hpp"
#include "app_state/app_state.hpp"
#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "config/privacy.hpp"
#include "focus/external_foreground.hpp"
#include "llm/decision_policy.hpp"
#include "llm/decision_questions.hpp"
#include "log/log.hpp"
#include "runtime/polling.hpp"
#include "voice/auto_activate_rules.hpp"
#include "voice/browser_url.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

namespace {

constexpr std::string_view kAutoActivateLog = "orvel_voice";
constexpr auto kTick = std::chrono::milliseconds(450);

using ConfigGuard = runtime::Mutex<config::ConfigManager>::Guard;

// An absent foreground counts as not sensitive, as do a switched-off detection and an empty
// pattern list; a failed read therefore clears the flag or the peek instead of keeping the last
// answer.
bool foreground_is_sensitive(const config::PrivacyConfig& privacy,
                             const std::optional<ForegroundApp>& fg) {
    return fg && privacy.sensitive_app_detection && !privacy.sensitive_app_patterns.empty() &&
           config::foreground_matches_sensitive_patterns(privacy.sensitive_app_patterns,
                                                         fg->process_name, fg->title);
}

bool decide_possible(const config::AppConfig& s, bool sensitive) {
    return s.decision_features.smart_auto_switch &&
           llm::decision::endpoint_and_auth_if_allowed(s, sensitive, "en").has_value();
}

// What an idle tick reads before it knows whether anything can happen: the
// common tick ends with these, so it copies them, not the whole settings.
struct IdleLook {
    bool dictation_enabled = false;
    // Copied whole because the front window is judged against it only after the settings lock is
    // given back and the foreground read has finished.
    config::PrivacyConfig privacy;
    bool any_rule = false;
    bool decide_unless_sensitive = false;  // a decide request is never made for one
};

// The front window is not known yet, so the decide question is asked here as if it were not
// sensitive; the tick combines the answer with the real sensitivity once it has read the window.
IdleLook idle_look(const config::AppConfig& s) {
    return {s.dictation_enabled, s.privacy, voice::any_applicable_rule(s),
            decide_possible(s, false)};
}

// The result points into the given settings: it dies with them and must not be used once they are
// moved into a save. Null means that no mode has this id, for instance after the mode was deleted.
const config::DictationMode* find_mode(const config::AppConfig& s, std::string_view id) {
    for (const auto& mode : s.modes)
        if (mode.id == id) return &mode;
    return nullptr;
}

// The announcements after a saved switch; the lock is already given back.
void announce_switch(app_state::AppState& state, const config::AppConfig& saved,
                     const std::optional<nlohmann::json>& switched_payload,
                     const std::string& peek) {
    auto hooks = state.actions;
    hooks->emit_settings_updated(state, saved);
    emit_to_windows(state, "mode-changed", saved.active_mode_id);
    // Only switches made or undone by a rule carry this payload; the class-based ones pass none
    // and are announced by the other events and the overlay peek alone.
    if (switched_payload) emit_to_windows(state, "auto-activate-switched", *switched_payload);
    // During a recording the overlay shows the take, so neither the reset nor the peek may touch
    // it; the mode events above go out regardless.
    if (!state.is_recording->load()) {
        hooks->reset_overlay_state(state);
        hooks->schedule_overlay_idle_peek(state, peek);
    }
}

// Forgets that a rule's mode is in force and which mode to return to. For a restore that needs
// saving, it runs only after the save succeeded: a failed save keeps the tracking, so the return
// is still owed.
void end_tracking(app_state::AppState& state) {
    state.auto_activate_applied->store(false);
    state.auto_activate_restore_mode_id->set(std::nullopt);
}

// Saves a switch of the active mode while the caller holds the lock; none
// when the save failed or this very switch failed before.
runtime::Task<std::optional<config::AppConfig>> save_switch(
    config::ConfigManager& manager, config::AppConfig settings,
    AutoActivateMemory::FailedSwitch attempt, AutoActivateMemory& memory) {
    // An empty memory equals no attempt. After a failed save of A to B for one application, the
    // same triple is refused here on later ticks, without a write or a log line; a different
    // source or target mode makes a new triple and is tried.
    if (memory.failed_switch == attempt) co_return std::nullopt;
    auto saving = config::save_held(manager, std::move(settings), config::SaveCause::upkeep);
    auto saved = co_await std::move(saving);
    if (!saved) {
        // The attempt is logged before it is moved into the memory, which leaves its strings
        // unusable.
        log::warn(kAutoActivateLog, "Failed to switch the dictation mode to {} for {}: {}",
                  attempt.to_mode_id, attempt.app_name, saved.error().message());
        memory.failed_switch = std::move(attempt);
        co_return std::nullopt;
    }
    memory.failed_switch.reset();
    co_return std::move(*saved);
}

// Returns a copy and gives the lock back, so the answer may be outdated as soon as it arrives.
// That is why the tick asks again after a foreground read instead of relying on its first answer.
runtime::Task<audio::AudioState> current_audio_state(app_state::AppState& state) {
    auto guard = co_await state.audio_state->lock();
    co_return *guard;
}

// The foreground reads ask the X server or the compositor, which may be slow
// or hung: they run on the blocking pool, so an io thread never waits for
// one, and no lock is held meanwhile.
enum class ForegroundRead : std::uint8_t { external, for_auto_activate };

runtime::Task<std::optional<ForegroundApp>> read_foreground(
    std::shared_ptr<app_state::AppState> state, std::shared_ptr<ActionHooks> hooks,
    ForegroundRead which) {
    // The job owns its references to the state and the hooks, so both outlive a read that is still
    // running on the blocking pool when other owners let go.
    auto read = [state, hooks, which] {
        return which == ForegroundRead::external
                   ? hooks->capture_and_resolve_external_foreground(*state)
                   : hooks->foreground_for_auto_activate(*state);
    };
    auto front = co_await runtime::blocking(std::move(read));
    co_return front;
}

// The window key of the cached external foreground when it is the same
// application; 0 otherwise.
std::uint64_t window_key_for(app_state::AppState& state, std::string_view process_name) {
    std::uint64_t window_id = 0;
    state.foreground_cache->with([&](const auto& cache) {
        // The cache may describe another application than the one just read. Comparing the names
        // keeps a foreign window's key from being paired with this application's browser address.
        if (cache && cache->window && cache->process_name == process_name)
            window_id = *cache->window;
    });
    return window_id;
}

// Builds a source that reads the address only when the rules call it. It holds a reference to the
// state and a view of the name, so neither may go away before the source's last use.
voice::BrowserUrlSource browser_url_of(app_state::AppState& state, std::string_view app_name,
                                       std::uint64_t window_id) {
    return [&state, app_name, window_id] {
        return voice::get_active_browser_url(app_name, window_id, *state.browser_url_cache);
    };
}

}  // namespace

std::optional<std::string> match_auto_activate_rules(const config::AppConfig& settings,
                                                     std::string_view app_name,
                                                     std::string_view window_title,
                                                     std::uint64_t window_id,
                                                     app_state::AppState& state) {
    return voice::match_auto_activate_rules(settings, app_name, window_title,
                                            browser_url_of(state, app_name, window_id));
}

// Runs synchronously: the foreground read happens on the calling thread, before the settings lock
// is tried. Without a front application there is nothing the rules could confirm, so the tracking
// is cleared.
void reconcile_auto_activate_after_manual_mode_change(app_state::AppState& state,
                                                      std::string_view new_mode_id) {
    auto hooks = state.actions;
    const auto foreground = hooks->capture_and_resolve_external_foreground(state);
    if (!foreground) {
        app_state::clear_auto_activate_tracking(state);
        return;
    }
    config::AppConfig settings;
    {
        // The guard ends with this block, so the rules, which may read a browser address, work on
        // the copy with the lock already free.
        auto guard = state.config->try_lock();
        if (!guard) return;
        settings = (*guard)->snapshot();
    }
    const std::uint64_t window_id = window_key_for(state, foreground->process_name);
    const auto picked = match_auto_activate_rules(settings, foreground->process_name,
                                                  foreground->title, window_id, state);
    // With a rule that picks "mail" for the front application, choosing "mail" by hand sets the
    // flag, so leaving the application later leads to the restore step. Choosing "notes" clears
    // it, and no restore follows from that choice.
    if (picked && *picked == new_mode_id)
        state.auto_activate_applied->exchange(true);
    else
        app_state::clear_auto_activate_tracking(state);
}

AppClassRequest default_app_class_request() {
    return [](config::AppConfig settings, std::string name, std::string title) {
        return llm::decision::classify_foreground(std::move(settings), std::move(name),
                                                  std::move(title));
    };
}

// Runs the steps in a fixed order and ends at the first that decides the tick: a running take, the
// idle look, a rule match, a restore, the end of a class-based mode, the class question. The
// memory and the request are taken by reference and must outlive the suspended tick; the loop's
// own frame provides that.
runtime::Task<void> auto_activate_tick(std::shared_ptr<app_state::AppState> state,
                                       AutoActivateMemory& memory,
                                       const AppClassRequest& ask_class) {
    auto hooks = state->actions;
    const auto audio_state = co_await current_audio_state(*state);

    if (audio_state != audio::AudioState::Idle) {
        config::PrivacyConfig privacy;
        {
            auto guard = state->config->try_lock();
            // A busy lock leaves the flag at its previous value until the next tick.
            if (!guard) co_return;
            privacy = (*guard)->config().privacy;
        }
        auto reading = read_foreground(state, hooks, ForegroundRead::external);
        const auto fg = co_await std::move(reading);
        // A take that ended during the read clears the flag itself.
        const auto after_read = co_await current_audio_state(*state);
        if (after_read == audio::AudioState::Idle) co_return;
        state->sensitive_app_active->store(foreground_is_sensitive(privacy, fg));
        co_return;
    }

    // The flag describes a take; with none under way it must not linger into
    // the next one.
    state->sensitive_app_active->store(false);

    IdleLook look;
    {
        auto guard = state->config->try_lock();
        if (!guard) co_return;
        look = idle_look((*guard)->config());
    }
    if (!look.dictation_enabled) co_return;

    // While no change to the front window is heard, the last reading stands:
    // an idle tick then asks nothing of the server and wakes no other thread.
    const auto heard = hooks->foreground_changes(*state);
    std::optional<ForegroundApp> fg;
    // The count was taken before the reading it is stored with. If it was 7 and the window changes
    // during the read, the next tick sees 8, finds a mismatch and reads again; a count taken
    // afterwards would hide that change. Without a count nothing is kept, and each idle tick reads
    // anew.
    if (heard && memory.idle_front && memory.idle_front->heard == *heard) {
        fg = memory.idle_front->front;
        focus::touch_unix_cache(*state->foreground_cache);
    } else {
        auto reading = read_foreground(state, hooks, ForegroundRead::external);
        fg = co_await std::move(reading);
        memory.idle_front =
            heard ? std::optional(AutoActivateMemory::IdleFront{*heard, fg}) : std::nullopt;
    }
    // A take that began during the read owns the overlay; the next tick sees it.
    const auto after_look = co_await current_audio_state(*state);
    if (after_look != audio::AudioState::Idle) co_return;
    const bool sensitive = foreground_is_sensitive(look.privacy, fg);
    // Acts only on the change between sensitive and not sensitive, so a sensitive application that
    // stays in front gets its peek once, not on every tick.
    if (sensitive && !memory.peek_shown) {
        if (hooks->any_local_stt_ready()) {
            hooks->emit_overlay_event(*state, overlay::ev::SensitiveAppPeek{});
        } else if (!state->is_recording->load()) {
            hooks->reset_overlay_state(*state);
        }
        memory.peek_shown = true;
    } else if (!sensitive && memory.peek_shown) {
        if (!state->is_recording->load()) hooks->reset_overlay_state(*state);
        memory.peek_shown = false;
    }

    // A mode still in force from a rule or a class must be followed even when nothing new can be
    // chosen: if the user deletes the last rule while its mode is active, the applied flag alone
    // carries the tick on to the restore.
    if (!look.any_rule && !state->auto_activate_applied->load() &&
        !(look.decide_unless_sensitive && !sensitive) && !memory.class_switch)
        co_return;

    // Read before the settings lock is taken, so a slow read never holds it.
    auto reading_front = read_foreground(state, hooks, ForegroundRead::for_auto_activate);
    const auto front = co_await std::move(reading_front);
    if (!front) co_return;
    const auto after_front = co_await current_audio_state(*state);
    if (after_front != audio::AudioState::Idle) co_return;

    // Held in an optional so that each path can give it back early: it stays across the save, and
    // is released before the announcements and before the class question.
    std::optional<ConfigGuard> guard = state->config->try_lock();
    if (!guard) co_return;
    auto settings = (*guard)->snapshot();
    // Checked again because the settings may have changed since the idle look, while the
    // foreground reads were suspended.
    if (!settings.dictation_enabled) co_return;
    // Another application in front lifts the block on a failed switch, so coming back to the first
    // one earns a fresh attempt.
    if (memory.failed_switch && memory.failed_switch->app_name != front->process_name)
        memory.failed_switch.reset();

    const std::uint64_t window_id = window_key_for(*state, front->process_name);
    const auto verdict =
        voice::evaluate_auto_activate_rules(settings, front->process_name, front->title,
                                            browser_url_of(*state, front->process_name, window_id));
    const auto& matched = verdict.mode_id;
    const std::string current_id = settings.active_mode_id;
    const bool applied = state->auto_activate_applied->load();
    if (!applied && !matched) memory.browser_hold.reset();

    if (matched) {
        const auto* mode = find_mode(settings, *matched);
        // A matched mode that is missing or has a voice issue is not activated: the current mode
        // stays, and the tick ends without trying a restore or the decide service.
        if (!mode || hooks->validate_mode_voice_issue(settings, *mode)) {
            guard.reset();
            if (!state->is_recording->load()) hooks->reset_overlay_state(*state);
            co_return;
        }
        if (verdict.by_browser_url)
            memory.browser_hold =
                AutoActivateMemory::BrowserHold{front->process_name, window_id, *matched};
        else
            memory.browser_hold.reset();
        // A rule outranks a class-based choice. From here the applied flag governs the return, so
        // the class record must not start a second one.
        memory.class_switch.reset();
        // The rule's mode is already active, so nothing is saved or announced; the flag is still
        // set, so that leaving the application reaches the restore step.
        if (*matched == current_id) {
            if (!applied) state->auto_activate_applied->store(true);
            co_return;
        }
        // Copied now because the mode points into the settings, which are moved into the save
        // below.
        const std::string name = config::user_facing_mode_name(mode->id, mode->name);
        settings.active_mode_id = *matched;
        AutoActivateMemory::FailedSwitch attempt{front->process_name, current_id, *matched};
        auto saving = save_switch(guard->get(), std::move(settings), std::move(attempt), memory);
        auto saved = co_await std::move(saving);
        if (!saved) co_return;
        // Set only after a successful save and while the lock is still held; a failed save leaves
        // the flag as it was.
        state->auto_activate_applied->store(true);
        guard.reset();
        nlohmann::json payload = {
            {"mode_name", name}, {"triggered_by_app", front->process_name}, {"is_restore", false}};
        announce_switch(*state, *saved, payload, "Mode: " + name);
        co_return;
    }

    if (applied) {
        // The address that picked this mode cannot be read right now, but
        // the same browser window is still in front: nothing has changed.
        const auto& hold = memory.browser_hold;
        // All four conditions must hold. With a hold on window 42 and "mail", an unreadable
        // address keeps "mail" while window 42 is in front and "mail" is active; window 43, a
        // readable address that matches no rule, or a mode changed by hand drops the hold and goes
        // on to the restore.
        if (hold && verdict.browser_url_unknown && hold->app_name == front->process_name &&
            hold->window_id == window_id && hold->mode_id == current_id)
            co_return;
        memory.browser_hold.reset();
        const std::string target = voice::resolve_auto_activate_restore_mode_id(settings);
        const auto* mode = find_mode(settings, target);
        // A restore target that is gone or not ready for voice ends the tracking and keeps the
        // current mode; otherwise the same impossible restore would come up on every tick.
        if (!mode || !hooks->mode_voice_ready(settings, *mode)) {
            end_tracking(*state);
            guard.reset();
            if (!state->is_recording->load()) hooks->reset_overlay_state(*state);
            co_return;
        }
        // Already back in the target mode: only the tracking ends, with no save and no
        // announcement.
        if (target == current_id) {
            end_tracking(*state);
            co_return;
        }
        const std::string name = config::user_facing_mode_name(mode->id, mode->name);
        settings.active_mode_id = target;
        AutoActivateMemory::FailedSwitch attempt{front->process_name, current_id, target};
        auto saving = save_switch(guard->get(), std::move(settings), std::move(attempt), memory);
        auto saved = co_await std::move(saving);
        if (!saved) co_return;
        end_tracking(*state);
        guard.reset();
        nlohmann::json payload = {
            {"mode_name", name}, {"triggered_by_app", nullptr}, {"is_restore", true}};
        announce_switch(*state, *saved, payload, "Restored: " + name);
        co_return;
    }

    // A class-based mode ends when its application leaves the front, unless
    // the mode was changed meanwhile.
    if (memory.class_switch && memory.class_switch->app_name != front->process_name) {
        // The record is cleared before anything is checked, so the return is tried once, whatever
        // comes of it. If the class chose "code" and "code" is still active, the restore goes
        // ahead; if the user has moved to "notes", that choice stays. The new application is not
        // classified in this tick but in a later one.
        const auto ended = *std::exchange(memory.class_switch, std::nullopt);
        if (ended.mode_id != current_id) co_return;
        const std::string target = voice::resolve_auto_activate_restore_mode_id(settings);
        const auto* mode = find_mode(settings, target);
        if (!mode || target == current_id || !hooks->mode_voice_ready(settings, *mode)) co_return;
        const std::string name = config::user_facing_mode_name(mode->id, mode->name);
        settings.active_mode_id = target;
        AutoActivateMemory::FailedSwitch attempt{front->process_name, current_id, target};
        auto saving = save_switch(guard->get(), std::move(settings), std::move(attempt), memory);
        auto saved = co_await std::move(saving);
        if (!saved) co_return;
        guard.reset();
        announce_switch(*state, *saved, std::nullopt, "Restored: " + name);
        co_return;
    }

    std::pair<std::string, std::string> seen{front->process_name, front->title};
    if (memory.last_classified == seen) co_return;
    // Noted before the checks and the request, so an unanswered or skipped pair is not offered
    // again on the next tick. A new title in the same application makes a new pair and may be
    // asked about.
    memory.last_classified = seen;
    if (sensitive || !settings.decision_features.smart_auto_switch) co_return;

    auto question = (*guard)->snapshot();
    // The request may take long, so the lock is given back first and the question travels with its
    // own copies of the settings, name and title.
    guard.reset();
    std::string app_name = front->process_name;
    std::string title = front->title;
    const auto picked =
        co_await ask_class(std::move(question), std::move(app_name), std::move(title));
    if (!picked || *picked == current_id) co_return;

    guard = state->config->try_lock();
    if (!guard) co_return;
    // The settings may have changed while the answer was awaited. Saving the earlier copy would
    // undo those changes, so the switch is applied to a fresh one, and the source mode is read
    // from it too.
    auto fresh = (*guard)->snapshot();
    const auto* mode = find_mode(fresh, *picked);
    const std::string name =
        mode ? config::user_facing_mode_name(mode->id, mode->name) : std::string("Mode");
    const std::string from_id = fresh.active_mode_id;
    fresh.active_mode_id = *picked;
    AutoActivateMemory::FailedSwitch attempt{front->process_name, from_id, *picked};
    auto saving = save_switch(guard->get(), std::move(fresh), std::move(attempt), memory);
    auto saved = co_await std::move(saving);
    if (!saved) co_return;
    guard.reset();
    // Recorded only after the save succeeded. If the application left the front while the question
    // was open, a later tick finds another name there and, with no rule in play, takes the class
    // restore path.
    memory.class_switch = AutoActivateMemory::ClassSwitch{front->process_name, *picked};
    announce_switch(*state, *saved, std::nullopt, "Switched: " + name);
}

runtime::Task<void> auto_activate_task(std::weak_ptr<app_state::AppState> weak, Sleeper sleep,
                                       AppClassRequest ask_class) {
    // Lives in the loop's frame, outside the try block, so a tick that throws does not lose what
    // earlier ticks remembered.
    AutoActivateMemory memory;
    for (;;) {
        const std::chrono::steady_clock::duration tick = kTick;
        co_await sleep(tick);
        // A strong reference is taken only after the wait and moved into the tick, so the sleeping
        // loop never keeps the state alive and ends at the first wake after its last owner is
        // gone.
        auto state = weak.lock();
        if (!state) co_return;
        // An exception costs one tick: it is logged, and the loop goes on with the next wait.
        try {
            co_await auto_activate_tick(std::move(state), memory, ask_class);
        } catch (const std::exception& e) {
            log::error(kAutoActivateLog, "auto-activation tick failed: {}", e.what());
        }
    }
}

void spawn_auto_activate_task(const std::shared_ptr<app_state::AppState>& state) {
    // Its tick, twice a second for the life of the program, wakes one thread
    // there instead of both of the pool's (its foreground reads still go to
    // the blocking pool).
    runtime::spawn_polling(auto_activate_task(state, real_sleeper(), default_app_class_request()),
                           "auto-activate");
}

}  // namespace orvel::app
