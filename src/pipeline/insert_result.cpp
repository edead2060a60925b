/*
 * Delivers a finished text to the window it was meant for, or offers it on the clipboard when that
 * fails. insert_dictation_result hands the text to route_linux_insert first and turns to
 * TextInjector when that reports no error, no insertion and no clipboard offer;
 * inject_command_or_voice_edit_text picks its road by the kind of saved target. Both check whether
 * the clipboard may hold the text before copying it. Inserted dictations are recorded in
 * last_text, last_text_chars and last_text_place for later edit steps, while a command's text
 * clears the place.
 */
#include "pipeline/insert_result.hpp"

#include <exception>

#include "app_state/app_state.hpp"
#include "app_state/notice.hpp"
#include "common/text.hpp"
#include "config/privacy.hpp"
#include "focus/active_window.hpp"
#include "focus/foreground.hpp"
#include "focus/injection_focus.hpp"
#include "injection/linux_compositor.hpp"
#include "injection/linux_dictation.hpp"
#include "injection/paste_clipboard.hpp"
#include "injection/terminal_apps.hpp"
#include "log/log.hpp"
#include "logger/app_log.hpp"
#include "pipeline/save_dictation.hpp"
#include "pipeline/session_hooks.hpp"
#include "runtime/race.hpp"
#include "take/speech_gate.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::pipeline {
namespace {

using namespace std::chrono_literals;

// The first pause stands between an inserted text and its Return, the second after routing when
// return_to_origin is on.
constexpr auto kBeforeReturn = 40ms;
constexpr auto kAfterRestore = 60ms;

void overlay_error(pipeline::SessionHooks& hooks, std::string message) {
    hooks.emit_overlay_event(overlay::ev::Error{std::move(message), false});
}

runtime::Task<Result<void>> copy_to_clipboard(const std::string& text,
                                              const platform::DesktopSession& desktop) {
    // The job captures copies because it runs on another thread and should not lean on the
    // caller's references.
    auto work = [owned = text, desktop] {
        return injection::copy_text_to_clipboard_linux_wait(owned, desktop);
    };
    try {
        co_return co_await runtime::blocking(std::move(work));
    } catch (const std::exception& e) {
        // A thrown exception becomes a failed Result, so callers have one kind of failure to
        // check.
        co_return fail(std::string(e.what()));
    }
}

// Stores the pending insertion and shows the clipboard offer. A text that
// may be partly in the window already is marked so, and never typed again.
runtime::Task<void> show_clipboard_offer(app_state::AppState& state, pipeline::SessionHooks& hooks,
                                         const std::string& text,
                                         const std::optional<std::string>& app_name,
                                         bool maybe_inserted = false) {
    const std::string label = injection::friendly_injection_target_label(
        app_name ? std::optional<std::string_view>(*app_name) : std::nullopt);
    {
        // Stored before the event goes out, so the insertion is already in place when the overlay
        // reacts. The inner block releases the lock before the event is emitted.
        auto pending = co_await state.pending_paste->lock();
        *pending = app_state::PendingInjection{text, app_name, label, maybe_inserted};
    }
    // The page shows the byte length of the UTF-8 text, not its characters.
    hooks.emit_overlay_event(overlay::ev::ClipboardFallback{label, text.size()});
}

// The fallback of a blocked text: copied and offered, or the reason it was
// not. Returns the message to show when it was not offered (the caller
// decides whether it goes to the overlay); none when the offer is shown.
runtime::Task<std::optional<std::string>> offer_blocked_text(
    app_state::AppState& state, pipeline::SessionHooks& hooks, const std::string& text,
    const std::optional<std::string>& app_name, bool permitted, const std::string& block_message,
    std::string_view not_copied_message, bool maybe_inserted = false) {
    // With no text there is nothing to offer, so the reason for the block is the whole message.
    if (text.empty()) co_return block_message;
    // The privacy message replaces the block message here, and the text never reaches the
    // clipboard.
    if (!permitted) co_return std::string(kSensitiveBlockedMessage);
    auto copied = co_await copy_to_clipboard(text, state.desktop);
    if (!copied) {
        log::warn(PIPELINE_LOG_TARGET, "Clipboard fallback copy failed: {}",
                  copied.error().to_string());
        // No offer without a successful copy: the overlay would otherwise point to a clipboard
        // that does not hold the text.
        co_return std::string(not_copied_message);
    }
    co_await show_clipboard_offer(state, hooks, text, app_name, maybe_inserted);
    co_return std::nullopt;
}

// A failed Return is logged and goes no further, so it does not change what the caller reports
// about the text. Both a failed result and an exception end in the same log line.
runtime::Task<void> press_return_with_injector() {
    auto work = [] { return injection::TextInjector::inject_return(); };
    std::string error;
    try {
        auto r = co_await runtime::blocking(std::move(work));
        if (r) co_return;
        error = r.error().to_string();
    } catch (const std::exception& e) {
        error = e.what();
    }
    log::error(PIPELINE_LOG_TARGET, "Failed to inject Return: {}", error);
}

// The task is made before it is awaited: g++ 12 destroys a coroutine's
// by-value argument twice when it is built inside the co_await.
runtime::Task<void> press_return_with_compositor(const app_state::AppState& state) {
    auto pressing = injection::try_linux_compositor_return(state.insert_roads());
    auto r = co_await std::move(pressing);
    if (!r) log::error(PIPELINE_LOG_TARGET, "Failed to inject Return: {}", r.error());
}

// Needs both the user's setting and a notification service; without either it does nothing.
runtime::Task<void> notify_completion(app_state::AppState& state, const config::AppConfig& config,
                                      std::string_view body) {
    if (!config.notifications.show_completion || !state.notifications) co_return;
    // Not waited for: the take ends, and the next hotkey press starts a new
    // one, whatever the notification service does.
    app_state::post_notice(state.notifications, std::string(body));
}

// Passes on counts and the method, not the dictated text itself, so the text stays out of this log
// entry.
void log_success(const std::string& text, std::string_view method) {
    app_log::log_injection_success(text::char_count(text), count_words(text), method);
}

std::string_view method_label(config::InjectionMethod method) {
    switch (method) {
        case config::InjectionMethod::Keystrokes: return "Keystrokes";
        case config::InjectionMethod::Clipboard: return "Clipboard";
        case config::InjectionMethod::AccessibilityAPI: return "AccessibilityAPI";
        case config::InjectionMethod::Auto: return "Auto";
    }
    // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new method is added.
    return "Auto";
}

}  // namespace

// Decides whether a text may be put on the clipboard. The caller's sensitive flag wins over
// everything else. After that, detection switched off, an empty pattern list or an unknown
// application permits it, and a named application is refused when it matches a pattern.
bool clipboard_fallback_permitted(const config::AppConfig& config,
                                  const std::optional<std::string>& app_name, bool sensitive) {
    if (sensitive) return false;
    const auto& privacy = config.privacy;
    if (!privacy.sensitive_app_detection || privacy.sensitive_app_patterns.empty() || !app_name)
        return true;
    return !config::foreground_matches_sensitive_patterns(privacy.sensitive_app_patterns, *app_name,
                                                          "");
}

// Settles the injection method for one application: its own rules first, then privacy, then the
// choice for Auto. Auto does not leave this function: it becomes Keystrokes for a terminal and
// Clipboard for other applications, an unknown one included.
config::FormattingConfig effective_formatting(const config::AppConfig& config,
                                              const std::optional<std::string>& app_name,
                                              bool sensitive) {
    auto out = config.formatting.with_applied_app_rules(
        app_name ? std::optional<std::string_view>(*app_name) : std::nullopt);
    // Tested before Auto and regardless of the configured method, so a rule asking for Clipboard
    // in a sensitive application still ends as Keystrokes.
    if (!clipboard_fallback_permitted(config, app_name, sensitive))
        out.injection_method = config::InjectionMethod::Keystrokes;
    else if (out.injection_method == config::InjectionMethod::Auto)
        // A terminal hands Ctrl+V to its program as one byte: typing is the
        // one road every terminal takes as text.
        out.injection_method = app_name && injection::is_terminal_emulator(*app_name)
                                   ? config::InjectionMethod::Keystrokes
                                   : config::InjectionMethod::Clipboard;
    return out;
}

// Translates the configuration's method enum and timing values into the injector's own types. A
// method added to the configuration needs a case here, or the injector's default would be used.
injection::InjectionSettings injection_settings(const config::FormattingConfig& formatting) {
    injection::InjectionSettings s;
    switch (formatting.injection_method) {
        case config::InjectionMethod::Keystrokes:
            s.injection_method = injection::InjectionMethod::Keystrokes;
            break;
        case config::InjectionMethod::Clipboard:
            s.injection_method = injection::InjectionMethod::Clipboard;
            break;
        case config::InjectionMethod::AccessibilityAPI:
            s.injection_method = injection::InjectionMethod::AccessibilityAPI;
            break;
        case config::InjectionMethod::Auto: s.injection_method = injection::InjectionMethod::Auto;
    }
    s.keystroke_delay_ms = formatting.keystroke_delay_ms;
    s.retry_attempts = formatting.retry_attempts;
    s.retry_delay_ms = formatting.retry_delay_ms;
    return s;
}

// For a text that was copied and not typed. It becomes the last text, but the place is cleared
// because no window is known to hold it.
runtime::Task<void> remember_inserted_text(app_state::AppState& state, const std::string& text) {
    state.last_text_chars->exchange(text::char_count(text));
    {
        auto last = co_await state.last_text->lock();
        *last = text;
    }
    if (state.last_text_place) {
        auto place = co_await state.last_text_place->lock();
        place->reset();
    }
}

// For a text that went into a window: it also records the target, which may be absent, and the
// time, which later quick edits are measured from.
runtime::Task<void> remember_inserted_text(app_state::AppState& state, const std::string& text,
                                           const std::optional<focus::LinuxFocusTarget>& where) {
    state.last_text_chars->exchange(text::char_count(text));
    {
        auto last = co_await state.last_text->lock();
        *last = text;
    }
    if (state.last_text_place) {
        auto place = co_await state.last_text_place->lock();
        *place = app_state::InsertionPlace{where, app_state::Clock::now()};
    }
}

// Brings the remembered text in line with edit steps carried out without new text. Undo forgets
// the whole text; other kinds cut their count of characters off the end, so several steps in one
// request add up.
runtime::Task<void> remember_edit_actions(app_state::AppState& state,
                                          const std::vector<EditAction>& edits) {
    for (const auto& edit : edits) {
        auto last = co_await state.last_text->lock();
        if (edit.kind == EditAction::Kind::Undo) {
            state.last_text_chars->exchange(0);
            last->clear();
            continue;
        }
        const std::size_t have = text::char_count(*last);
        // Lengths are unsigned, so a count beyond the text must not be subtracted. Of 12
        // characters, deleting 5 keeps 7, and deleting 20 keeps 0 where 12 - 20 would wrap to a
        // huge number.
        const std::size_t keep = edit.count >= have ? 0 : have - edit.count;
        *last = std::string(text::first_chars(*last, keep));
        state.last_text_chars->exchange(keep);
    }
    // A further quick edit counts its time from this one.
    if (!edits.empty() && state.last_text_place) {
        auto place = co_await state.last_text_place->lock();
        // Only the time moves on; the target stays. A cleared place stays cleared, since an edit
        // step does not tell which window holds the text.
        if (*place) (*place)->at = app_state::Clock::now();
    }
}

// Runs in a fixed order: routing, edit steps, text, record, Return, completion notice. Cancelled
// and NotDelivered leave the remembered text untouched. The request is taken by value, so it lives
// in the coroutine frame and the references into it hold across every wait.
runtime::Task<InsertEnd> insert_dictation_result(app_state::AppState& state,
                                                 pipeline::SessionHooks& hooks,
                                                 InsertRequest request) {
    const std::string& text = request.text;
    const auto& app_name = request.target_app_name;

    if (!request.insert_result) {
        // A re-transcription of a saved entry is copied, never typed; the
        // text of a sensitive application is not left on the clipboard. The
        // saved entry holds the text either way, so a copy that could not be
        // made is only a warning.
        if (!text.empty()) {
            if (!clipboard_fallback_permitted(request.config, app_name, request.sensitive)) {
                log::warn(PIPELINE_LOG_TARGET,
                          "Retranscribe: not copied, the application is sensitive");
            } else if (auto copied = co_await copy_to_clipboard(text, state.desktop); !copied) {
                log::warn(PIPELINE_LOG_TARGET, "Retranscribe: copy to clipboard failed: {}",
                          copied.error().to_string());
            }
        }
        // Reached even when the copy was refused or failed: the result is still Delivered, and the
        // text counts as the last one.
        co_await remember_inserted_text(state, text);
        co_return InsertEnd::Delivered;
    }

    const bool permitted =
        clipboard_fallback_permitted(request.config, app_name, request.sensitive);
    const bool return_to_origin = request.config.return_to_origin;

    injection::LinuxInsertRequest road;
    road.text = text;
    road.edits = request.edit_actions;
    road.target = request.focus_target;
    road.restore_allowed = return_to_origin;
    // The router gets the same permission as the fallback below, so a text barred from the
    // clipboard is barred on both.
    road.clipboard_allowed = permitted;
    road.roads = state.insert_roads();
    road.token = request.token;
    auto routing = injection::route_linux_insert(std::move(road));
    auto routed = co_await std::move(routing);
    // Leaves before anything is offered, remembered or announced.
    if (routed.cancelled) co_return InsertEnd::Cancelled;

    if (routed.error) {
        // Nothing is typed anywhere, not even the edit steps or Return.
        log::error(PIPELINE_LOG_TARGET, "[injection-focus] injection blocked: {}", *routed.error);
        // The router's maybe_inserted goes along with the offer, so a text that may be partly in
        // the window is marked as such.
        auto refused =
            co_await offer_blocked_text(state, hooks, text, app_name, permitted, *routed.error,
                                        kCopyFailedMessage, routed.outcome.maybe_inserted);
        if (refused) overlay_error(hooks, *refused);
        co_return InsertEnd::NotDelivered;
    }

    // The compositor left the text on the clipboard itself: offered once,
    // never copied again.
    const bool offered = routed.outcome.clipboard_offered && !text.empty();
    if (offered) co_await show_clipboard_offer(state, hooks, text, app_name);

    // Waits whenever the setting is on, even if no window had to be brought back.
    if (return_to_origin) co_await runtime::sleep_for(kAfterRestore);

    const auto formatting = effective_formatting(request.config, app_name, request.sensitive);
    // Affects only the log. It compares the plain settings with the application's rules and stays
    // quiet when the router has already dealt with the text.
    if (!routed.outcome.inserted && !offered && app_name) {
        const auto ruled = request.config.formatting.with_applied_app_rules(*app_name);
        const auto& base = request.config.formatting;
        if (ruled.injection_method != base.injection_method ||
            ruled.keystroke_delay_ms != base.keystroke_delay_ms ||
            ruled.clipboard_threshold != base.clipboard_threshold)
            log::info(PIPELINE_LOG_TARGET,
                      "Applied per-app text injection overrides for process: {}", *app_name);
    }

    // The steps have to come before the new text, or they would delete from it. When the router
    // has done them, a second run would delete twice as much.
    if (!routed.edits_done) co_await injection::run_injector_edit_steps(request.edit_actions);

    if (text.empty()) {
        // Needed only without new text: otherwise remember_inserted_text replaces the whole
        // record, and the edits to the old one no longer matter.
        co_await remember_edit_actions(state, request.edit_actions);
        if (request.press_enter) {
            // Return follows the edit steps' road: on a compositor plan the
            // input simulator cannot reach a native Wayland window.
            if (routed.edits_done)
                co_await press_return_with_compositor(state);
            else
                co_await press_return_with_injector();
        }
        // A request of edit steps or Return alone ends here, with no completion notice and no
        // success entry in the log.
        co_return InsertEnd::Delivered;
    }

    // The text is on the clipboard and not in the window, so Return is not pressed and the text is
    // not recorded as inserted. This check stands after the edit steps, which run even when the
    // text is only offered.
    if (offered) co_return InsertEnd::NotDelivered;

    if (routed.outcome.inserted) {
        // The fallback label keeps the log entry from having an empty method.
        const std::string label =
            routed.outcome.label.empty() ? std::string("wayland-vk-paste") : routed.outcome.label;
        log_success(text, label);
        co_await remember_inserted_text(state, text, request.focus_target);
        if (request.press_enter) {
            // Gives the application time to take in the text, so that Return does not overtake it.
            co_await runtime::sleep_for(kBeforeReturn);
            co_await press_return_with_compositor(state);
        }
        co_await notify_completion(state, request.config, "Dictation complete");
        co_return InsertEnd::Delivered;
    }

    // The last road, reached when the router neither inserted, offered nor refused the text. It is
    // the one that uses the per-application method and delays.
    auto injecting = injection::TextInjector::inject_with_config(
        text, injection_settings(formatting), state.desktop);
    auto injected = co_await std::move(injecting);
    if (!injected) {
        const std::string error = injected.error().message;
        log::error(PIPELINE_LOG_TARGET, "Failed to inject text: {}", error);
        // Hides the outer variable of the same name, which is false by now because a true one has
        // returned above.
        bool offered = false;
        if (permitted) {
            auto copied = co_await copy_to_clipboard(text, state.desktop);
            if (copied) {
                co_await show_clipboard_offer(state, hooks, text, app_name,
                                              injected.error().maybe_inserted);
                offered = true;
            }
        }
        // Shown when the copy was not permitted or failed as well. It carries the injector's
        // error, so the user sees why the text is missing.
        if (!offered) overlay_error(hooks, "Could not insert text: " + error);
        co_return InsertEnd::NotDelivered;
    }
    // Logs the resolved method: a setting of Auto appears as Keystrokes or Clipboard, whichever
    // was chosen for this application.
    log_success(text, method_label(formatting.injection_method));
    co_await remember_inserted_text(state, text, request.focus_target);
    if (request.press_enter) {
        co_await runtime::sleep_for(kBeforeReturn);
        co_await press_return_with_injector();
    }
    co_await notify_completion(state, request.config, "Dictation complete");
    co_return InsertEnd::Delivered;
}

namespace {

// Ends a command whose text could not be placed. The result is true when the text was copied and
// offered, and an error with the message otherwise. Unlike the dictation path it sends no overlay
// error of its own, so showing that message is left to the caller.
runtime::Task<CommandInsertResult> block_command_result(app_state::AppState& state,
                                                        pipeline::SessionHooks& hooks,
                                                        const CommandInsertRequest& request,
                                                        bool permitted, std::string message,
                                                        bool maybe_inserted = false) {
    log::error(PIPELINE_LOG_TARGET, "{}{}",
               request.variant == ResultVariant::VoiceEdit
                   ? "[injection-focus] voice-edit injection blocked: "
                   : "[injection-focus] command/voice-edit injection blocked: ",
               message);
    auto refused =
        co_await offer_blocked_text(state, hooks, request.text, request.target_app_name, permitted,
                                    message, kCopyFailedMessage, maybe_inserted);
    if (refused) co_return std::unexpected(*refused);
    co_return true;
}

}  // namespace

// Chooses among three roads: the injector for a saved X11 window, the router for any other saved
// target, and a direct compositor attempt when there is no target or Orvel itself is in front. The
// result is false for an inserted text, true for one offered on the clipboard, and an error
// message for neither.
runtime::Task<CommandInsertResult> inject_command_or_voice_edit_text(app_state::AppState& state,
                                                                     pipeline::SessionHooks& hooks,
                                                                     CommandInsertRequest request) {
    const auto& app_name = request.target_app_name;
    const bool permitted =
        clipboard_fallback_permitted(request.config, app_name, request.sensitive);
    // With Orvel in front the saved target is passed over, and both target branches below are
    // skipped.
    const bool self_in_front = app_name && focus::is_orvel_process(*app_name);
    // Typed after the last dictation, a command's text would take the
    // BackSpace presses of a later "delete that" meant for the dictation.
    if (state.last_text_place) {
        auto place = co_await state.last_text_place->lock();
        place->reset();
    }

    // Shared by the two compositor roads. It captures by reference and suspends, so it has to be
    // awaited before this function returns. The X11 road has its own ending, because there Return
    // goes through the injector.
    auto finish_inserted = [&]() -> runtime::Task<CommandInsertResult> {
        if (request.press_enter) {
            co_await runtime::sleep_for(kBeforeReturn);
            co_await press_return_with_compositor(state);
        }
        co_await notify_completion(state, request.config, request.completion_body);
        co_return false;
    };

    // Null both when no target was saved and when the target is of another kind. The pointer leads
    // into the request, which the coroutine frame keeps alive.
    const auto* saved_window =
        request.focus_target ? std::get_if<focus::X11Target>(&*request.focus_target) : nullptr;
    if (saved_window && !self_in_front) {
        // The window saved at the start is brought back when allowed and must
        // be the active one before the injector types into it.
        auto preparing = focus::prepare_focus_for_injection_async(saved_window->window,
                                                                  request.config.return_to_origin);
        auto prepared = co_await std::move(preparing);
        // Without the right window in front nothing is typed; the text is offered on the clipboard
        // if that is permitted.
        if (!prepared) {
            auto blocked = block_command_result(state, hooks, request, permitted, prepared.error());
            co_return co_await std::move(blocked);
        }
        const auto formatting = effective_formatting(request.config, app_name, request.sensitive);
        auto injecting = injection::TextInjector::inject_with_config(
            request.text, injection_settings(formatting), state.desktop);
        auto injected = co_await std::move(injecting);
        if (!injected) {
            const std::string error = injected.error().message;
            log::error(PIPELINE_LOG_TARGET, "Failed to inject text: {}", error);
            // The copy is skipped when not permitted. A skipped or failed copy falls through to
            // the error below, so the caller gets the injector's reason.
            if (permitted) {
                auto copied = co_await copy_to_clipboard(request.text, state.desktop);
                if (copied) {
                    co_await show_clipboard_offer(state, hooks, request.text, app_name,
                                                  injected.error().maybe_inserted);
                    co_return true;
                }
            }
            co_return std::unexpected("Could not insert text: " + error);
        }
        if (request.press_enter) {
            co_await runtime::sleep_for(kBeforeReturn);
            // Return takes the same road as the text before it, so both reach the same window.
            co_await press_return_with_injector();
        }
        co_await notify_completion(state, request.config, request.completion_body);
        co_return false;
    }

    if (request.focus_target && !self_in_front) {
        // A window no X11 id names (a native Wayland one): only the
        // compositor's road, and only once the gate finds that window in
        // front, never the injector, which would type wherever the focus is.
        injection::LinuxInsertRequest road;
        // No edit steps and no token are set: the request of a command hands over only its text
        // and target.
        road.text = request.text;
        road.target = request.focus_target;
        road.restore_allowed = request.config.return_to_origin;
        road.clipboard_allowed = permitted;
        road.roads = state.insert_roads();
        auto routing = injection::route_linux_insert(std::move(road));
        auto routed = co_await std::move(routing);
        std::optional<std::string> refusal = routed.error;
        // The router has already put the text on the clipboard, so it is offered without a second
        // copy.
        if (!refusal && routed.outcome.clipboard_offered) {
            co_await show_clipboard_offer(state, hooks, request.text, app_name);
            co_return true;
        }
        if (!refusal && routed.outcome.inserted) {
            auto finishing = finish_inserted();
            co_return co_await std::move(finishing);
        }
        // No error, no offer and no insertion still means the text went nowhere, so it is handled
        // as a refusal with a general message.
        if (!refusal) refusal = std::string(injection::kNotInsertedError);
        auto blocked = block_command_result(state, hooks, request, permitted, *refusal,
                                            routed.outcome.maybe_inserted);
        co_return co_await std::move(blocked);
    }

    // Reached without a saved target or with Orvel in front. The compositor may still take the
    // text or leave it on the clipboard, the latter subject to the permission passed along.
    auto inserting = injection::try_linux_compositor_insert_if_needed(request.text, permitted,
                                                                      state.insert_roads());
    const auto outcome = co_await std::move(inserting);
    if (outcome.inserted) {
        auto finishing = finish_inserted();
        co_return co_await std::move(finishing);
    }
    if (outcome.clipboard_offered) {
        co_await show_clipboard_offer(state, hooks, request.text, app_name);
        co_return true;
    }
    // The injector is not tried here: with no target to check against, it would type into whatever
    // window has the focus.
    log::warn(PIPELINE_LOG_TARGET, "{}",
              request.variant == ResultVariant::VoiceEdit
                  ? "[injection-focus] voice-edit: no saved target HWND at injection time; "
                    "blocking blind inject"
                  : "[injection-focus] command/voice-edit: no saved target HWND at injection "
                    "time; blocking blind inject");
    // The request is passed by reference and outlives the task, because this coroutine waits for
    // it before ending.
    auto blocked =
        block_command_result(state, hooks, request, permitted,
                             std::string(injection::kNoTargetError), outcome.maybe_inserted);
    co_return co_await std::move(blocked);
}

}  // namespace orvel::pipeline
