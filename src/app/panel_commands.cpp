/*
 * Turns commands from the panel applet into work in the main program. handle_panel_command first
 * deals with those that need no application state, then takes the state and sorts the rest by
 * type, either queueing a settings edit or spawning a coroutine. The coroutines here take the
 * state as a shared pointer by value, so it stays alive until they finish, and they read the audio
 * state or settings under a lock when they run, because things may have moved on since the click.
 * A spawned task has no caller to answer, so the logging wrappers turn a failed result into a
 * warning.
 */
#include "app/panel_commands.hpp"

#include <utility>

#include "app/action_hooks.hpp"
#include "app/settings_edits.hpp"
#include "app/tray.hpp"
#include "app_state/app_state.hpp"
#include "commands/modes.hpp"
#include "commands/overlay_cmds.hpp"
#include "commands/settings_cmds.hpp"
#include "common/text.hpp"
#include "hotkey/edges.hpp"
#include "hotkey/registry.hpp"
#include "injection/paste_clipboard.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "panel_bus/flags.hpp"
#include "panel_bus/mirror.hpp"
#include "pipeline/session_hooks.hpp"
#include "runtime/runtime.hpp"
#include "session/session.hpp"
#include "shell/ui_thread.hpp"
#include "voice/mode_health.hpp"

// g++ 12 flags asio's coroutine-frame allocator pair as mismatched: a false alarm.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {
namespace {

constexpr std::string_view kExecuteLog = "orvel_voice";

using StatePtr = std::shared_ptr<app_state::AppState>;

// Gives a snapshot: the lock is released when this coroutine returns, so the session may already
// have moved on when the caller compares the value.
runtime::Task<audio::AudioState> session_state(StatePtr state) {
    auto guard = co_await state->audio_state->lock();
    co_return *guard;
}

// Copies the settings out, so the configuration lock is not held while the caller works with them.
runtime::Task<config::AppConfig> settings_copy(StatePtr state) {
    auto guard = co_await state->config->lock();
    co_return guard->snapshot();
}

runtime::Task<void> stop_recording(StatePtr state) {
    auto now = co_await session_state(state);
    // Only a take that is starting or running can be stopped; in the other states Stop does
    // nothing, without a log line.
    if (now != audio::AudioState::Starting && now != audio::AudioState::Recording) co_return;
    auto hooks = state->actions;  // named: no temporaries inside co_await
    co_await hooks->stop_dictation(state, state->is_recording);
}

runtime::Task<void> quit(ipc::AppHandle* app, StatePtr state) {
    const auto now = co_await session_state(state);
    if (now != audio::AudioState::Idle) {
        log::warn(kExecuteLog, "panel applet: Quit ignored while dictation is in progress");
        co_return;
    }
    // This coroutine need not be on the GUI thread, so the exit is posted there. The raw pointer
    // is good for that long because the handle lives as long as the program.
    shell::post_to_ui([app] { app->exit(0); });
}

// The page name is taken by value and moved into the closure, since the caller's string is gone by
// the time the GUI thread runs it.
void show_page(ipc::AppHandle* app, std::string page) {
    shell::post_to_ui([app, page = std::move(page)] {
        auto r = show_window(*app, page);
        // A failure to open "main" is passed over; the warning is for the other pages.
        if (!r && page != "main")
            log::warn(kExecuteLog, "panel applet: open {} failed: {}", page, r.error().message());
    });
}

// A spoken change to the open command answer: the next take refines it.
runtime::Task<void> start_refine_review(StatePtr state) {
    // The flag pointer may be null, which counts as no open answer.
    bool open = state->command_notch_open && state->command_notch_open->load();
    if (open) {
        // The open flag alone is not enough: a review must also be held. The guard ends with this
        // block, so the review is unlocked before the dictation starts.
        auto review = co_await state->command_review.lock();
        open = review->has_value();
    }
    if (!open) {
        log::info(kExecuteLog, "Refine ignored: no command answer is open");
        co_return;
    }
    const auto now = co_await session_state(state);
    if (now != audio::AudioState::Idle) {
        log::info(kExecuteLog, "Refine ignored: Orvel is busy");
        co_return;
    }
    // Set after both checks, so an ignored Refine does not touch the flag, and before the start,
    // so the new take can already see it.
    state->refine_requested->store(true);
    auto hooks = state->actions;  // named: no temporaries inside co_await
    co_await hooks->start_dictation(state, state->is_recording);
}

runtime::Task<void> copy_review_logged(StatePtr state) {
    auto r = co_await commands::copy_command_review(state);
    if (!r)
        log::warn(kExecuteLog, "panel applet: copy command review failed: {}", r.error().message());
}

runtime::Task<void> copy_last_logged(StatePtr state) {
    auto copying = commands::copy_last_transcription(state->desktop);
    auto r = co_await std::move(copying);
    // Two layers: the outer result tells whether the copy failed, the inner value whether there
    // was something to copy. An empty history is therefore information, not a warning.
    if (!r)
        log::warn(kExecuteLog, "panel applet: copy last transcription failed: {}",
                  r.error().message());
    else if (!*r)
        log::info(kExecuteLog, "panel applet: nothing to copy (no history yet)");
}

// The applet's menu closes first; the paste then reaches the window below it.
runtime::Task<void> retry_pending_logged(StatePtr state) {
    // A fixed quarter of a second, not a signal that the menu has closed. It suspends this task
    // without blocking a thread.
    co_await runtime::sleep_for(std::chrono::milliseconds(250));
    auto r = co_await commands::retry_pending_injection(state);
    if (!r)
        log::warn(kExecuteLog, "panel applet: retry pending injection failed: {}",
                  r.error().message());
}

runtime::Task<void> retranscribe_logged(StatePtr state) {
    auto r = co_await commands::retranscribe_last(state);
    if (!r)
        log::warn(kExecuteLog, "panel applet: retranscribe last failed: {}", r.error().message());
}

runtime::Task<void> open_health_fix(StatePtr state) {
    auto settings = co_await settings_copy(state);
    // Judges the idle state from the copied settings and the readiness already kept. Without a
    // problem the click still has an effect: the main window is focused.
    auto problem = voice::idle_needs_fix(
        settings, voice::kept_readiness(app_state::input_devices_seen(*state)));
    if (!problem) {
        commands::focus_main_window(*state);
        co_return;
    }
    auto opened =
        commands::open_health_fix_in_main(state, std::move(problem->code), problem->mode_id);
    (void)co_await std::move(opened);
}

}  // namespace

void handle_panel_command(ipc::AppHandle& app_ref, panel_bus::PanelCommand command) {
    ipc::AppHandle* app = &app_ref;  // lives as long as the program
    // Commands that act at once need no state.
    if (auto* p = std::get_if<panel_bus::cmd::AppletPresence>(&command)) {
        (void)TrayManager::set_applet_connected(*app, panel_bus::applet_menu_ready_flag().load());
        app->emit("panel-applet-presence", p->connected);
        return;
    }
    // The second argument is the edge inverted: a press (down = true) is passed as false, a
    // release as true.
    if (auto* p = std::get_if<panel_bus::cmd::ModifierChordEdge>(&command)) {
        hotkey::dispatch_portal_shortcut(p->id, !p->down);
        return;
    }
    if (std::holds_alternative<panel_bus::cmd::OpenMainWindow>(command))
        return show_page(app, "main");
    if (auto* p = std::get_if<panel_bus::cmd::OpenPage>(&command))
        return show_page(app, std::move(p->page));

    // Until the handle has a state, the commands below are dropped silently.
    StatePtr state = app->state();
    if (!state) return;
    auto hooks = state->actions;
    // The visit ends before this function returns, so capturing by reference is sound; the spawned
    // tasks get their own copy of the state pointer. The command was passed by value, so its
    // strings may be moved out.
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            // A command type without a branch compiles to nothing, with no compile error to point
            // it out, so a new command needs its own branch here or a check above.
            if constexpr (std::is_same_v<C, panel_bus::cmd::ToggleRecording>)
                runtime::spawn(hooks->toggle_dictation(state, state->is_recording), "panel toggle");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::StopRecording>)
                runtime::spawn(stop_recording(state), "panel stop");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::Cancel>)
                runtime::spawn(commands::cancel_transcription(state), "panel cancel");
            // The settings edits wait per setting, the last value winning,
            // and are saved one batch at a time (app/settings_edits).
            else if constexpr (std::is_same_v<C, panel_bus::cmd::ToggleDictation>)
                toggle_dictation_from_tray(*app, app_state::EditSource::panel);
            else if constexpr (std::is_same_v<C, panel_bus::cmd::SetDictationEnabled>)
                queue_settings_edit(*app, app_state::DictationSwitchRequest{
                                              c.enabled, app_state::EditSource::panel});
            else if constexpr (std::is_same_v<C, panel_bus::cmd::SetActiveMode>)
                queue_settings_edit(*app, app_state::ModeRequest{std::move(c.mode_id)});
            else if constexpr (std::is_same_v<C, panel_bus::cmd::SetOption>)
                queue_settings_edit(*app, app_state::OptionRequest{std::move(c.id), c.on});
            else if constexpr (std::is_same_v<C, panel_bus::cmd::AskOrvel>)
                runtime::spawn(hooks->start_ask_orvel(state), "panel ask");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::Quit>)
                runtime::spawn(quit(app, state), "panel quit");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::CopyLastTranscription>)
                runtime::spawn(copy_last_logged(state), "panel copy last");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::RefineCommandReview>)
                runtime::spawn(start_refine_review(state), "panel refine");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::AcceptCommandReview> ||
                               std::is_same_v<C, panel_bus::cmd::RetryPendingInjection>)
                runtime::spawn(retry_pending_logged(state), "panel retry paste");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::CopyCommandReview>)
                runtime::spawn(copy_review_logged(state), "panel copy review");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::DismissCommandReview>)
                runtime::spawn(commands::dismiss_command_review(state), "panel dismiss review");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::RetranscribeLast>)
                runtime::spawn(retranscribe_logged(state), "panel retranscribe");
            else if constexpr (std::is_same_v<C, panel_bus::cmd::OpenHealthFix>)
                runtime::spawn(open_health_fix(state), "panel health fix");
        },
        command);
}

}  // namespace orvel::app
