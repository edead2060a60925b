/*
 * Carries out the requests of panel applets: handle_panel_command sends each to a direct call, a
 * post to the UI thread, a spawned task or the settings queue. A single drain task empties that
 * queue in order, while the other tasks run independently of it. The tasks read the shared state
 * through its async locks and act on copies. Nothing is returned to the applet, so the outcomes
 * that are checked end up in the log.
 */
#include "panel_bus/execute.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "app/action_hooks.hpp"
#include "app/app_state.hpp"
#include "app/later_services.hpp"
#include "app/tray.hpp"
#include "commands/modes.hpp"
#include "common/text.hpp"
#include "focus/clipboard.hpp"
#include "hotkey/edges.hpp"
#include "hotkey/registry.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "panel_bus/flags.hpp"
#include "panel_bus/mirror.hpp"
#include "runtime/runtime.hpp"
#include "session/session.hpp"
#include "session/session_hooks.hpp"
#include "shell/ui_thread.hpp"

// g++ 12 flags asio's coroutine-frame allocator pair as mismatched: a false alarm.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::panel_bus {
namespace {

constexpr std::string_view kTarget = "orvel_voice";

using StatePtr = std::shared_ptr<app::AppState>;

// Leaves the success notice on screen for 1.6 seconds before the overlay is reset. It is a task of
// its own so that the copy command does not have to wait for it.
runtime::Task<void> reset_overlay_later() {
    co_await runtime::sleep_for(std::chrono::milliseconds(1600));
    session::session_hooks()->reset_overlay_state();
}

// The lock is held just long enough to copy the value, so the session may have moved on by the
// time the caller acts on the answer.
runtime::Task<audio::AudioState> session_state(StatePtr state) {
    auto guard = co_await state->audio_state->lock();
    co_return *guard;
}

// Working on a snapshot lets the caller edit and save without holding the settings lock, but
// whatever changes in between is not in the copy.
runtime::Task<config::AppConfig> settings_copy(StatePtr state) {
    auto guard = co_await state->config->lock();
    co_return guard->snapshot();
}

runtime::Task<void> stop_recording(StatePtr state) {
    auto now = co_await session_state(state);
    // Only a take that is starting or recording can be stopped; in other states the request is
    // dropped without a message.
    if (now != audio::AudioState::Starting && now != audio::AudioState::Recording) co_return;
    auto hooks = app::action_hooks();  // named: no temporaries inside co_await
    co_await hooks->stop_dictation(state, state->is_recording);
}

runtime::Task<void> set_dictation_enabled(ipc::AppHandle* app, StatePtr state, bool enabled) {
    auto copy = co_await settings_copy(state);
    // Asking for the value already in force saves nothing.
    if (copy.dictation_enabled == enabled) co_return;
    copy.dictation_enabled = enabled;
    auto saved = co_await app::later_services().save_settings(*app, std::move(copy));
    if (!saved)
        log::warn(kTarget, "panel applet: set dictation failed: {}", saved.error().message());
}

runtime::Task<void> set_option(ipc::AppHandle* app, StatePtr state, std::string id, bool on) {
    auto copy = co_await settings_copy(state);
    // A refusal by apply_option ends the edit before the save, so the settings stay as they were.
    if (!apply_option(copy, id, on)) {
        log::warn(kTarget, "panel applet: option {} could not be set", id);
        co_return;
    }
    auto saved = co_await app::later_services().save_settings(*app, std::move(copy));
    if (!saved)
        log::warn(kTarget, "panel applet: set option {} failed: {}", id, saved.error().message());
}

// The settings window's own choice of mode: readiness check, default mode,
// automatic activation and announcements included.
runtime::Task<void> set_active_mode(ipc::AppHandle* app, StatePtr state, std::string mode_id) {
    auto selected =
        co_await commands::select_active_mode(app, std::move(state), std::move(mode_id));
    if (!selected)
        log::warn(kTarget, "panel applet: set active mode failed: {}", selected.error().message());
}

// The applets' settings edits apply one at a time, in the order they came:
// each copies the whole live settings, changes one value and saves the copy,
// so two running at once could end on the older one (on, off quickly: on).
using SettingsEdit = std::function<runtime::Task<void>()>;

// The mutex guards both fields. While draining is true, a drain task is running or about to be
// spawned, and whoever adds an edit must not start another.
struct SettingsEdits {
    std::mutex mutex;
    std::deque<SettingsEdit> waiting;
    bool draining = false;
};

SettingsEdits& settings_edits() {
    static SettingsEdits edits;
    return edits;
}

runtime::Task<void> drain_settings_edits() {
    auto& edits = settings_edits();
    for (;;) {
        SettingsEdit next;
        {
            std::lock_guard lock(edits.mutex);
            // The empty check and the clearing of the flag share one lock. An edit added before it
            // is seen here, and one added after it finds draining false and starts a new drain;
            // split in two, an edit could be left waiting with no task to run it.
            if (edits.waiting.empty()) {
                edits.draining = false;
                co_return;
            }
            // The edit is moved out so that the mutex is free while it runs and applets can go on
            // queueing.
            next = std::move(edits.waiting.front());
            edits.waiting.pop_front();
        }
        // One edit that fails must not stall the ones behind it.
        try {
            auto edit = next();
            // Waiting here is what keeps the edits in order. With dictation off, a quick on and
            // off run together could have the second still read off, find nothing to change and
            // leave dictation on.
            co_await std::move(edit);
        } catch (const std::exception& e) {
            log::warn(kTarget, "panel applet: settings change failed: {}", e.what());
        }
    }
}

void queue_settings_edit(SettingsEdit edit) {
    auto& edits = settings_edits();
    bool start = false;
    {
        std::lock_guard lock(edits.mutex);
        edits.waiting.push_back(std::move(edit));
        // The exchange returns the old flag, so start is true just for the edit that found no
        // drain at work. Three edits in quick succession therefore spawn one task, which takes
        // them one after another.
        start = !std::exchange(edits.draining, true);
    }
    if (start) runtime::spawn(drain_settings_edits(), "panel settings edits");
}

// This runs from the settings queue too, so a toggle does not overlap with another applet edit.
runtime::Task<void> toggle_from_tray(ipc::AppHandle* app) {
    auto r = co_await app::toggle_dictation_from_tray(*app);
    if (!r) log::warn(kTarget, "panel applet: toggle dictation failed: {}", r.error().message());
}

runtime::Task<void> quit(ipc::AppHandle* app, StatePtr state) {
    const auto now = co_await session_state(state);
    // Quitting is refused in every state but Idle, so a request from the panel does not cut off a
    // take that is still being recorded or processed.
    if (now != audio::AudioState::Idle) {
        log::warn(kTarget, "panel applet: Quit ignored while dictation is in progress");
        co_return;
    }
    shell::post_to_ui([app] { app->exit(0); });
}

// The work is posted and runs after this call has returned, so the lambda takes the page text with
// it. Failing to open "main" is passed over without a log line.
void show_page(ipc::AppHandle* app, std::string page) {
    shell::post_to_ui([app, page = std::move(page)] {
        auto r = app::show_window(*app, page);
        if (!r && page != "main")
            log::warn(kTarget, "panel applet: open {} failed: {}", page, r.error().message());
    });
}

// A spoken change to the open command answer: the next take refines it.
runtime::Task<void> start_refine_review(StatePtr state) {
    // A missing flag counts as closed. An open flag alone is not enough either: the answer itself
    // must still be stored, or there would be nothing to refine.
    bool open = state->command_notch_open && state->command_notch_open->load();
    if (open) {
        auto review = co_await state->command_review.lock();
        open = review->has_value();
    }
    if (!open) {
        log::info(kTarget, "Refine ignored: no command answer is open");
        co_return;
    }
    const auto now = co_await session_state(state);
    if (now != audio::AudioState::Idle) {
        log::info(kTarget, "Refine ignored: Orvel is busy");
        co_return;
    }
    // The mark is set after both refusals, so an ignored request leaves none behind for a later
    // ordinary take, and before the start, so the take can find it from its beginning.
    state->refine_requested->store(true);
    auto hooks = app::action_hooks();  // named: no temporaries inside co_await
    co_await hooks->start_dictation(state, state->is_recording);
}

// Copies the open answer, or failing that the text waiting to be pasted, then closes the answer
// and shows a success notice. Nothing is cleared until the clipboard has taken the text, so after
// a failed copy the user can try again.
runtime::Task<Result<void>> copy_command_review(ipc::AppHandle* app, StatePtr state) {
    std::optional<std::string> text;
    {
        auto review = co_await state->command_review.lock();
        if (review->has_value()) {
            text = (*review)->answer;
        } else {
            // The waiting paste is consulted only when no review is stored. A review whose answer
            // is blank does not fall back to it and ends in the error below.
            auto pending = co_await state->pending_paste->lock();
            if (pending->has_value()) text = (*pending)->text;
        }
    }
    if (!text || text::is_blank(*text)) co_return fail("No command answer to copy");
    if (auto copied = focus::copy_text_to_clipboard_linux_wait(*text); !copied)
        co_return fail(copied.error());
    // The open state is kept in two places, here and on the hotkey side, and both must be told or
    // they would disagree about whether an answer is open.
    state->command_notch_open->store(false);
    hotkey::set_command_notch_open(false);
    {
        auto review = co_await state->command_review.lock();
        review->reset();
    }
    {
        auto pending = co_await state->pending_paste->lock();
        // Both stores are emptied whichever one supplied the text; otherwise a second copy request
        // would find the leftover and report success again.
        pending->reset();
    }
    app->emit("command-notch-dismissed", nullptr);
    const auto words = text::split_white_space(*text).size();
    // Three words are sent as 3, while a count of zero would be sent as null.
    nlohmann::json success{{"word_count", words == 0 ? nlohmann::json() : nlohmann::json(words)},
                           {"copied", true},
                           {"context_active", false},
                           {"context_label", nullptr},
                           {"context_sources", nlohmann::json::array()}};
    session::OverlayNotice notice{"Success", std::move(success)};
    session::session_hooks()->emit_overlay_event(notice);
    runtime::spawn(reset_overlay_later(), "panel overlay reset");
    co_return Result<void>{};
}

// A spawned task has no caller to hand its result to, so this wrapper turns a failure into a log
// line.
runtime::Task<void> copy_review_logged(ipc::AppHandle* app, StatePtr state) {
    auto r = co_await copy_command_review(app, state);
    if (!r) log::warn(kTarget, "panel applet: copy command review failed: {}", r.error().message());
}

// These commands run the overlay commands, which are built later.
void not_wired(std::string_view what) {
    // The request ends here with a debug line and changes nothing.
    log::debug(kTarget, "panel applet: {}: not present yet (overlay commands)", what);
}

}  // namespace

// Returns without waiting for spawned tasks, queued edits or posted UI work. The command is taken
// by value so that its texts can be moved into whatever runs later.
void handle_panel_command(ipc::AppHandle& app_ref, PanelCommand command) {
    ipc::AppHandle* app = &app_ref;  // lives as long as the program
    // Commands that act at once need no state.
    if (auto* p = std::get_if<cmd::AppletPresence>(&command)) {
        (void)app::TrayManager::set_applet_connected(*app, applet_menu_ready_flag().load());
        app->emit("panel-applet-presence", p->connected);
        return;
    }
    if (auto* p = std::get_if<cmd::ModifierChordEdge>(&command)) {
        // The second argument is the opposite of down: a pressed chord passes false and a released
        // one true.
        hotkey::dispatch_portal_shortcut(p->id, !p->down);
        return;
    }
    if (std::holds_alternative<cmd::OpenMainWindow>(command)) return show_page(app, "main");
    if (auto* p = std::get_if<cmd::OpenPage>(&command)) return show_page(app, std::move(p->page));

    StatePtr state = app->state();
    // Without a state the remaining commands are dropped silently; the window, presence and chord
    // commands above have already been handled.
    if (!state) return;
    auto hooks = app::action_hooks();
    // The chain has no final else: a type added to PanelCommand without a branch here still
    // compiles and does nothing. The four commands handled above match no branch either, but they
    // have returned by now.
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::ToggleRecording>)
                runtime::spawn(hooks->toggle_dictation(state, state->is_recording), "panel toggle");
            else if constexpr (std::is_same_v<C, cmd::StopRecording>)
                runtime::spawn(stop_recording(state), "panel stop");
            else if constexpr (std::is_same_v<C, cmd::Cancel>)
                runtime::spawn(session::request_cancel(state), "panel cancel");
            else if constexpr (std::is_same_v<C, cmd::ToggleDictation>)
                queue_settings_edit([app] { return toggle_from_tray(app); });
            else if constexpr (std::is_same_v<C, cmd::SetDictationEnabled>)
                queue_settings_edit([app, state, enabled = c.enabled] {
                    // The lambda is no coroutine itself; it passes its captures by value, and the
                    // task it returns keeps its own copies and does not depend on the lambda
                    // staying alive.
                    return set_dictation_enabled(app, state, enabled);
                });
            else if constexpr (std::is_same_v<C, cmd::SetActiveMode>)
                queue_settings_edit([app, state, mode_id = std::move(c.mode_id)] {
                    return set_active_mode(app, state, mode_id);
                });
            else if constexpr (std::is_same_v<C, cmd::SetOption>)
                queue_settings_edit([app, state, id = std::move(c.id), on = c.on] {
                    return set_option(app, state, id, on);
                });
            else if constexpr (std::is_same_v<C, cmd::AskOrvel>)
                runtime::spawn(hooks->start_ask_orvel(state), "panel ask");
            else if constexpr (std::is_same_v<C, cmd::Quit>)
                runtime::spawn(quit(app, state), "panel quit");
            else if constexpr (std::is_same_v<C, cmd::CopyLastTranscription>)
                not_wired("copying the last transcription");
            else if constexpr (std::is_same_v<C, cmd::RefineCommandReview>)
                runtime::spawn(start_refine_review(state), "panel refine");
            else if constexpr (std::is_same_v<C, cmd::AcceptCommandReview> ||
                               std::is_same_v<C, cmd::RetryPendingInjection>)
                not_wired("retrying a pending insertion");
            else if constexpr (std::is_same_v<C, cmd::CopyCommandReview>)
                runtime::spawn(copy_review_logged(app, state), "panel copy review");
            else if constexpr (std::is_same_v<C, cmd::DismissCommandReview>)
                not_wired("dismissing a command answer");
            else if constexpr (std::is_same_v<C, cmd::RetranscribeLast>)
                not_wired("transcribing the last recording again");
            else if constexpr (std::is_same_v<C, cmd::OpenHealthFix>)
                show_page(app, "main");
        },
        command);
}

}  // namespace orvel::panel_bus
