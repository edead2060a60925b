/*
 * Carries out the overlay's and command notch's requests: cancelling, transcribing again, copying
 * or pasting a waiting answer, and showing, sizing and shaping the overlay window. The operations
 * in the first half do the work on the shared state and return a Result; the IPC bodies below read
 * the arguments, find the state and turn the outcome into an Answer. Waiting text lives in two
 * slots, the command review and the pending paste, each behind its own lock, and the operations
 * that finish with it empty them, close the notch and send the overlay an event. Disk, clipboard
 * and focus look-ups go through runtime::blocking, with no slot lock held while they run. Handlers
 * that return a plain Answer cannot suspend, so they take no awaited locks.
 */
#include "commands/overlay_cmds.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app_state/app_state.hpp"
#include "commands/settings_updated.hpp"
#include "commands/settings_write.hpp"
#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "config/privacy.hpp"
#include "config/shared_config.hpp"
#include "focus/context_label.hpp"
#include "focus/external_foreground.hpp"
#include "focus/foreground.hpp"
#include "focus/linux_origin.hpp"
#include "history/history.hpp"
#include "hotkey/registry.hpp"
#include "injection/linux_compositor.hpp"
#include "injection/linux_dictation.hpp"
#include "injection/paste_clipboard.hpp"
#include "injection/text_injector.hpp"
#include "llm/context.hpp"
#include "log/log.hpp"
#include "overlay/context_hint.hpp"
#include "overlay/core.hpp"
#include "overlay/trace.hpp"
#include "pipeline/insert_result.hpp"
#include "pipeline/process.hpp"
#include "session/session.hpp"
#include "take/last_capture.hpp"
#include "voice/mode_health.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "orvel_voice::commands::overlay_cmds";
// A retry that must not type: an earlier try may have put part of the text in.
constexpr std::string_view kMaybeInsertedFailure = "part of the text may already be in the window";
using StatePtr = std::shared_ptr<app_state::AppState>;

// Declares `var` as the shared state, or ends the coroutine with the look-up's error. It expects
// an Invocation named `call` in scope and expands to several statements, so it must stand in a
// block of its own and never as the unbraced body of an `if`.
#define ORVEL_CO_STATE(var)                                           \
    auto var##_state = state_of(call);                                \
    if (!var##_state) co_return std::unexpected(var##_state.error()); \
    auto var = std::move(*var##_state)

// Counts the pieces between white space, and gives nothing rather than 0 when there are none:
// "send it now" gives 3, a string of blanks gives nullopt. The success event therefore carries
// either a real count or no count.
std::optional<std::uint64_t> word_count(std::string_view text) {
    const auto n = text::split_white_space(text).size();
    if (n == 0) return std::nullopt;
    return n;
}

// Takes the state by value so that the spawned task keeps it alive through the pause. The wait
// runs on the overlay's own time source, not on runtime::sleep_for, so whatever drives that source
// also decides when the success pill goes away.
runtime::Task<void> reset_later(StatePtr state) {
    co_await state->overlay->time().sleep_for(1600ms);
    overlay::reset_overlay_state(*state);
}

// The open notch is recorded twice, in the state and in the hotkey registry. Both must change
// together, or the hotkeys would go on acting for a notch that is gone.
void close_notch(app_state::AppState& state) {
    state.command_notch_open->store(false);
    hotkey::set_command_notch_open(false);
}

// Without an app handle there is nobody to tell and the call does nothing. The overlay is
// addressed by its label only while its window exists.
void emit_notch_dismissed(app_state::AppState& state) {
    if (!state.app) return;
    state.app->emit("command-notch-dismissed", nullptr);
    if (state.overlay->window().facts().exists)
        state.app->emit_to(overlay::kOverlayLabel, "command-notch-dismissed", nullptr);
}

Answer state_error(std::string text) {
    return std::unexpected(std::move(text));
}

// The state look-up for handlers that are not coroutines and so cannot use ORVEL_CO_STATE; they
// test the result and return its error themselves.
std::expected<StatePtr, std::string> sync_state(const Invocation& call) {
    return state_of(call);
}

}  // namespace

// ---- operations -------------------------------------------------------------

runtime::Task<void> cancel_transcription(StatePtr state) {
    log::info(kTarget, "User requested transcription cancellation");
    co_await session::request_cancel(std::move(state));
}

// Runs the last recording through the pipeline again, taking it from memory first and from disk
// when memory has none that is usable. The session is claimed as Processing before the search, so
// each refusal after that point has to go through `release`, or the session would stay busy with
// nothing running.
runtime::Task<Result<void>> retranscribe_last(StatePtr state) {
    // A cheap refusal before waiting for any lock; the claim below is what actually keeps two runs
    // apart.
    if (state->is_recording->load()) co_return fail("Already recording");
    // The session is claimed in the same hold of its lock that sees it Idle,
    // so neither a second re-transcription nor a dictation can start while
    // the recording is looked for.
    {
        auto g = co_await state->audio_state->lock();
        if (*g != audio::AudioState::Idle) co_return fail("Already processing");
        *g = audio::AudioState::Processing;
    }
    // Gives the claim back, but only if the session is still Processing, so a state set by someone
    // else in the meantime is not overwritten. The lambda is a coroutine that captures by
    // reference, so it has to be awaited here and not spawned or kept beyond this frame.
    auto release = [&]() -> runtime::Task<void> {
        auto g = co_await state->audio_state->lock();
        if (*g == audio::AudioState::Processing) *g = audio::AudioState::Idle;
    };
    std::optional<pipeline::LastCapture> capture;
    {
        // The slot is copied and its lock dropped at once, so the disk read that may follow does
        // not hold up others who need the last capture.
        auto slot = co_await state->last_capture->lock();
        capture = *slot;
    }
    if (!capture || !capture->usable()) {
        auto load = [] { return pipeline::last_capture::load_from_disk(); };
        auto loaded = co_await runtime::blocking(std::move(load));
        if (!loaded) {
            co_await release();
            co_return fail("No recording to transcribe again");
        }
        // The loaded recording becomes the known one: the flag and the shared slot are brought in
        // line with it, so the next request finds it in memory. The slot gets a copy because the
        // original is moved into `capture` just below.
        pipeline::last_capture::USABLE.store(loaded->usable());
        {
            auto slot = co_await state->last_capture->lock();
            *slot = *loaded;
        }
        capture = std::move(loaded);
    }
    // Needed for the disk road as well: a file can load and still hold nothing usable.
    if (!capture->usable()) {
        co_await release();
        co_return fail("No recording to transcribe again");
    }
    // Read before the capture is moved away on the next line. A recording already in the history
    // is processed as not live, one that never got there as live. From here the session is handed
    // on still marked Processing; this function does not release it.
    const bool live = !capture->in_history;
    co_await pipeline::process_captured_audio(std::move(*capture), state, live);
    co_return Result<void>{};
}

// Gives false when the history has no rows, true when there is a newest row, and an error when
// reading or copying fails. True does not by itself mean the clipboard changed: a newest row with
// empty text also gives true and leaves the clipboard as it was.
runtime::Task<Result<bool>> copy_last_transcription(platform::DesktopSession desktop) {
    auto read = [] { return history::get_history(1, 0); };
    auto rows = co_await runtime::blocking(std::move(read));
    if (!rows) co_return fail(rows.error().message());
    if (rows->empty()) co_return false;
    // There is a newest transcription; an empty one has nothing to put there.
    std::string text = rows->front().text;
    if (text.empty()) co_return true;
    // `desktop` is captured by reference, which holds because it lives in this coroutine's frame
    // and the frame waits for the copy to end.
    auto copy = [text = std::move(text), &desktop] {
        return injection::copy_text_to_clipboard_linux_wait(text, desktop);
    };
    auto copied = co_await runtime::blocking(std::move(copy));
    if (!copied) co_return fail(copied.error().message());
    co_return true;
}

// Throws the waiting answer away: both slots are emptied, so neither Copy nor Paste finds it
// afterwards. They are cleared before the event goes out, so a page that reacts at once sees no
// leftover answer. Each lock is dropped before the next is taken.
runtime::Task<void> dismiss_command_review(StatePtr state) {
    close_notch(*state);
    {
        auto review = co_await state->command_review.lock();
        review->reset();
    }
    {
        auto pending = co_await state->pending_paste->lock();
        pending->reset();
    }
    emit_notch_dismissed(*state);
    overlay::reset_overlay_state(*state);
}

// Copies the reviewed answer, or the pending text when there is no review. Nothing is cleared
// until the copy has succeeded, so after a failure the notch stays open and the user can try
// again.
runtime::Task<Result<void>> copy_command_review(StatePtr state) {
    std::optional<std::string> text;
    {
        auto review = co_await state->command_review.lock();
        if (review->has_value()) {
            text = (*review)->answer;
        } else {
            // This takes the pending lock while the review lock is held. Code that needs both at
            // once must keep this order, review first, or two tasks could wait for each other
            // forever.
            auto pending = co_await state->pending_paste->lock();
            if (pending->has_value()) text = (*pending)->text;
        }
    }
    // Covers both no text at all and text of nothing but white space; a review with a blank answer
    // does not fall back to the pending text.
    if (!text || text::is_blank(*text)) co_return fail("No command answer to copy");
    auto copy = [t = *text, desktop = state->desktop] {
        return injection::copy_text_to_clipboard_linux_wait(t, desktop);
    };
    auto copied = co_await runtime::blocking(std::move(copy));
    if (!copied) co_return fail(copied.error());
    close_notch(*state);
    {
        auto review = co_await state->command_review.lock();
        review->reset();
    }
    {
        auto pending = co_await state->pending_paste->lock();
        pending->reset();
    }
    emit_notch_dismissed(*state);
    overlay::ev::Success success;
    success.word_count = word_count(*text);
    success.copied = true;
    overlay::emit_overlay_event(*state, success);
    runtime::spawn(reset_later(state), "overlay reset after copy");
    co_return Result<void>{};
}

// Tries once more to type the text an earlier paste left waiting. The text is taken out of its
// slot for the length of the try and put back on failure, so the flow has two ends: success, which
// closes the notch and shows the word count, and failure, which offers the text again for copying.
runtime::Task<Result<void>> retry_pending_injection(StatePtr state) {
    std::optional<app_state::PendingInjection> taken;
    {
        auto pending = co_await state->pending_paste->lock();
        // Taking and emptying in one hold of the lock means a second press of Paste during this
        // try finds nothing and is refused, so the same text is not typed twice. Blank text is
        // dropped here too, since the slot is already empty when it is refused.
        taken = std::exchange(*pending, std::nullopt);
    }
    if (!taken || text::is_blank(taken->text)) co_return fail("No text waiting to paste");

    // One snapshot of the settings serves the whole try, so a save made while it runs does not mix
    // old and new values. Formatting and clipboard permission go by the app name remembered with
    // the text.
    const auto settings = co_await config::current_config(*state->config);
    const auto formatting = pipeline::effective_formatting(settings, taken->target_app_name, false);
    const bool clipboard_allowed =
        pipeline::clipboard_fallback_permitted(settings, taken->target_app_name, false);

    // Stays empty only if the text was delivered; each road below that did not deliver puts its
    // reason here, and the reason ends up behind "Paste failed: " in the error.
    std::optional<std::string> failure;
    if (taken->maybe_inserted) {
        // Part of it may be in the window already: typing it again would
        // insert that part twice. It stays offered to copy.
        failure = std::string(kMaybeInsertedFailure);
    } else {
        // The text goes to the window in front now: the user brought it up
        // for the Paste button (the overlay takes no focus). It passes the
        // same gate as a dictation, so nothing is typed where no window can
        // be confirmed, and only a road that delivered counts as a paste.
        auto capture = [state] {
            return focus::capture_linux_focus_now(*state->foreground_cache, state->desktop,
                                                  state->focus_answer.get());
        };
        auto target = co_await runtime::blocking(std::move(capture));
        injection::LinuxInsertRequest road;
        road.text = taken->text;
        road.target = std::move(target);
        road.restore_allowed = settings.return_to_origin;
        road.clipboard_allowed = clipboard_allowed;
        road.roads = state->insert_roads();
        auto routing = injection::route_linux_insert(std::move(road));
        const auto routed = co_await std::move(routing);
        // Checked before the road's error, because the doubt outweighs any other reason: the mark
        // is kept with the text, and later tries then skip typing altogether and only offer the
        // copy.
        if (routed.outcome.maybe_inserted) {
            taken->maybe_inserted = true;
            failure = std::string(kMaybeInsertedFailure);
        } else {
            // Text left on the clipboard counts as a failure here although the road reported no
            // error, since nothing has reached the window yet. The text then goes back into the
            // slot and the user is told which keys finish the job.
            failure = routed.error;
            if (!failure && routed.outcome.clipboard_offered)
                failure = std::string("the text is on the clipboard; press Ctrl+V");
            // The plain injector is the last resort, used only when the road gave no error,
            // offered no clipboard and inserted nothing. Running it after a road that did insert
            // would type the text a second time.
            if (!failure && !routed.outcome.inserted) {
                auto injecting = injection::TextInjector::inject_with_config(
                    taken->text, pipeline::injection_settings(formatting), state->desktop);
                auto injected = co_await std::move(injecting);
                if (!injected) {
                    failure = injected.error().message;
                    // The injector can fail midway, so its own word on partial insertion is stored
                    // with the text. If it is true, the next try stops at the check above and does
                    // not type.
                    taken->maybe_inserted = injected.error().maybe_inserted;
                }
            }
        }
    }

    if (!failure) {
        // The pending slot is not reset here: it was emptied at the start, and anything in it now
        // is a newer text that must stay.
        close_notch(*state);
        {
            auto review = co_await state->command_review.lock();
            review->reset();
        }
        co_await pipeline::remember_inserted_text(*state, taken->text);
        overlay::ev::Success success;
        success.word_count = word_count(taken->text);
        overlay::emit_overlay_event(*state, success);
        runtime::spawn(reset_later(state), "overlay reset after paste");
        co_return Result<void>{};
    }

    // Kept for another try, unless a newer text took the slot meanwhile: that
    // one is what the overlay now offers.
    {
        auto pending = co_await state->pending_paste->lock();
        if (!pending->has_value()) *pending = *taken;
    }
    overlay::emit_overlay_event(
        *state, overlay::ev::ClipboardFallback{taken->target_label, taken->text.size()});
    co_return fail("Paste failed: " + *failure);
}

// Code "dictation_off" is fixed on the spot by switching dictation on, without opening the main
// window. Any other code is passed on: the main window is brought to the front and told the code
// and the mode, and the fixing happens there.
runtime::Task<Result<void>> open_health_fix_in_main(StatePtr state, std::string code,
                                                    std::string mode_id) {
    if (code == "dictation_off") {
        auto written =
            co_await write_settings(*state->config, [](config::AppConfig& c) -> EditResult {
                // Saved even when already on, so the windows hear of it again.
                c.dictation_enabled = true;
                return true;
            });
        // Two layers are tested: the outer one says whether the write failed, the inner one
        // whether there is a written configuration to announce. The second test must come before
        // the double dereference.
        if (!written) co_return fail(written.error());
        if (*written && state->app) commands::emit_settings_updated(*state->app, **written);
        overlay::reset_overlay_state(*state);
        co_return Result<void>{};
    }
    focus_main_window(*state);
    if (state->app)
        state->app->emit("open-health-fix", ipc::json{{"code", code}, {"mode_id", mode_id}});
    co_return Result<void>{};
}

void focus_main_window(app_state::AppState& state) {
    state.overlay->ports.focus_main_window();
}

// Empty text counts as done and leaves the clipboard alone, so an empty request does not wipe what
// the user had copied.
runtime::Task<Result<void>> copy_to_clipboard(std::string text, platform::DesktopSession desktop) {
    if (text.empty()) co_return Result<void>{};
    auto copy = [text = std::move(text), &desktop] {
        return injection::copy_text_to_clipboard_linux_wait(text, desktop);
    };
    auto copied = co_await runtime::blocking(std::move(copy));
    if (!copied) co_return fail(copied.error());
    co_return Result<void>{};
}

// ---- IPC bodies ---------------------------------------------------------------

runtime::Task<Answer> cancel_transcription_command(Invocation call) {
    ORVEL_CO_STATE(state);
    co_await cancel_transcription(state);
    co_return Reply::null();
}

runtime::Task<Answer> retranscribe_last_command(Invocation call) {
    ORVEL_CO_STATE(state);
    auto r = co_await retranscribe_last(state);
    if (!r) {
        // Logged as information, not as an error: being busy or having no recording is an ordinary
        // answer to this request.
        log::info(kTarget, "Transcribe again refused: {}", r.error().message());
        co_return std::unexpected(r.error().message());
    }
    co_return Reply::null();
}

runtime::Task<Answer> copy_last_transcription_command(Invocation call) {
    ORVEL_CO_STATE(state);
    auto copying = copy_last_transcription(state->desktop);
    auto r = co_await std::move(copying);
    if (!r) co_return std::unexpected(r.error().message());
    co_return Reply::value(ipc::json(*r));
}

runtime::Task<Answer> dismiss_command_review_command(Invocation call) {
    ORVEL_CO_STATE(state);
    co_await dismiss_command_review(state);
    co_return Reply::null();
}

runtime::Task<Answer> retry_pending_injection_command(Invocation call) {
    ORVEL_CO_STATE(state);
    auto r = co_await retry_pending_injection(state);
    if (!r) co_return std::unexpected(r.error().message());
    co_return Reply::null();
}

runtime::Task<Answer> open_health_fix_in_main_command(Invocation call) {
    ORVEL_CO_ARG(code, call.args().required<std::string>("code"));
    // The page sends this argument as `modeId`, while the "open-health-fix" event carries it as
    // `mode_id`. Both spellings are part of what the pages rely on, so neither can be changed on
    // this side alone.
    ORVEL_CO_ARG(mode_id, call.args().required<std::string>("modeId"));
    ORVEL_CO_STATE(state);
    auto r = co_await open_health_fix_in_main(state, std::move(code), std::move(mode_id));
    if (!r) co_return std::unexpected(r.error().message());
    co_return Reply::null();
}

Answer focus_main_window_command(Invocation& call) {
    // A missing state is passed over and the reply is still null, unlike the handlers that answer
    // it with an error.
    if (auto state = call.state()) focus_main_window(*state);
    return Reply::null();
}

runtime::Task<Answer> ui_toggle_dictation(Invocation call) {
    ORVEL_CO_STATE(state);
    co_await session::toggle_dictation(state, state->is_recording);
    co_return Reply::null();
}

runtime::Task<Answer> copy_to_clipboard_command(Invocation call) {
    ORVEL_CO_ARG(text, call.args().required<std::string>("text"));
    ORVEL_CO_STATE(state);
    auto copying = copy_to_clipboard(std::move(text), state->desktop);
    auto r = co_await std::move(copying);
    if (!r) co_return std::unexpected(r.error().message());
    co_return Reply::null();
}

// The argument is still read, so a call without a valid `seconds` is refused, although a valid one
// has no effect.
runtime::Task<Answer> start_overlay_message_log_for_seconds(Invocation call) {
    ORVEL_CO_ARG(seconds, call.args().required<std::uint64_t>("seconds"));
    (void)seconds;  // no overlay message log on this platform
    co_return Reply::null();
}

// Tells a freshly loaded overlay page what to draw: Hidden when the settings cannot be read,
// onboarding is open or dictation is off; otherwise the last event sent; and an idle event built
// now if none has been sent yet.
runtime::Task<Answer> get_overlay_initial_state(Invocation call) {
    ORVEL_CO_STATE(state);
    const auto last = state->overlay->last_event.get();
    std::optional<config::AppConfig> read;
    // A save holds the settings lock for a moment: a page asking then would
    // get "Hidden" and show its own ready dot whatever the program's state,
    // so a busy lock is tried again for a short while before it counts as
    // no settings. An old pill is never shown while onboarding is open or
    // dictation is off.
    for (int attempt = 0; attempt < 40; ++attempt) {
        // The guard is gone before the pause below, so waiting does not itself keep the settings
        // busy. With 40 tries and 25 ms after each failed one, the page waits about a second at
        // most before it is told Hidden.
        if (auto guard = state->config->try_lock()) {
            read = (*guard)->snapshot();
            break;
        }
        co_await runtime::sleep_for(25ms);
    }
    if (!read || !read->onboarding_complete || !read->dictation_enabled)
        co_return Reply::value(overlay::to_ordered_json(overlay::ev::Hidden{}));
    const config::AppConfig settings = std::move(*read);
    std::optional<overlay::OverlayEvent> answer = last;
    if (!answer) {
        // The lambda borrows `state` and `settings` from this frame, which stays suspended until
        // the build has finished, so both outlive it.
        const bool sensitive = state->sensitive_app_active->load();
        // The history look-ups read data.db; the microphone is the kept fact.
        auto build = [&state, &settings, sensitive] {
            return overlay::overlay_idle_event(*state, settings, sensitive);
        };
        answer = co_await runtime::blocking(std::move(build));
    }
    // A page loaded again after the first one said it was ready brings its
    // window back, unless the settings keep the idle pill away.
    const auto idle = settings.overlay_idle_behavior;
    if (state->overlay->frontend_ready_seen.load() && !answer->is<overlay::ev::Hidden>() &&
        idle != config::OverlayIdleBehavior::Hidden &&
        idle != config::OverlayIdleBehavior::HiddenWithPeek)
        (void)overlay::show_overlay_inner(*state, false);
    co_return Reply::value(overlay::to_ordered_json(*answer));
}

Answer hide_overlay_window(Invocation& call) {
    auto state = sync_state(call);
    if (!state) return state_error(state.error());
    // The peek is cancelled before the window is looked at, so it ends even when the call then
    // fails for want of a window.
    overlay::cancel_overlay_idle_peek(**state);
    auto& window = (*state)->overlay->window();
    if (!window.facts().exists) return state_error("Overlay window not found");
    (void)window.hide();
    return Reply::null();
}

Answer show_overlay_window(Invocation& call) {
    auto state = sync_state(call);
    if (!state) return state_error(state.error());
    if (auto r = overlay::show_overlay_inner(**state, false); !r)
        return state_error(r.error().message());
    return Reply::null();
}

Answer overlay_frontend_ready(Invocation& call) {
    // Only the overlay's own page may say it is alive.
    if (call.window != overlay::kOverlayLabel)
        return state_error("overlay_frontend_ready is only valid from the overlay webview");
    auto state = sync_state(call);
    if (!state) return state_error(state.error());
    // The exchange lets only the first report through to show the window; later ones return at
    // once. The same flag tells get_overlay_initial_state that a page asking again is a reload.
    if ((*state)->overlay->frontend_ready_seen.exchange(true)) return Reply::null();
    if (auto shown = overlay::show_overlay_inner(**state, false); !shown)
        return state_error(shown.error().message());
    return Reply::null();
}

// The size name and arguments are checked before the state is looked up, so a bad name is refused
// without touching the overlay. Leaving out `forceCanvas` means false.
Answer resize_overlay_to(Invocation& call) {
    ORVEL_ARG(size, call.args().required<std::string>("size"));
    ORVEL_ARG(force_canvas, call.args().optional<bool>("forceCanvas"));
    const auto tier = overlay::tier_from_name(size);
    if (!tier) return state_error(fmt::format("Unknown overlay size: {}", size));
    auto state = sync_state(call);
    if (!state) return state_error(state.error());
    if (auto error = overlay::resize_overlay_inner(**state, *tier, force_canvas.value_or(false)))
        return state_error(*error);
    return Reply::null();
}

// Records whether the overlay's menu is open and where it lies, and resizes the window when that
// changes. `rect` may be missing or null, but any other value that is not a map is refused, even
// when the menu is closing.
Answer set_overlay_menu_open(Invocation& call) {
    ORVEL_ARG(open, call.args().required<bool>("open"));
    ORVEL_ARG(rect, call.args().optional<ipc::json>("rect"));
    if (rect && !rect->is_object())
        return state_error(fmt::format("invalid args `rect` for command `{}`: {}", call.command,
                                       ipc::invalid_type(*rect, "a map or null")));
    std::optional<overlay::MenuRect> box;
    // The box is built only for an opening menu. On closing, `box` stays empty and setting it
    // below clears the old rectangle, so no stale menu area is left behind.
    if (open && rect && rect->is_object()) {
        double v[4] = {0, 0, 0, 0};
        const char* keys[] = {"x", "y", "width", "height"};
        for (int i = 0; i < 4; ++i) {
            auto it = rect->find(keys[i]);
            if (it == rect->end() || !it->is_number())
                return state_error(fmt::format(
                    "invalid args `rect` for command `{}`: missing or not a number: `{}`",
                    call.command, keys[i]));
            v[i] = it->get<double>();
        }
        box = overlay::clamp_menu_rect(v[0], v[1], v[2], v[3]);
    }
    auto state = sync_state(call);
    if (!state) return state_error(state.error());
    auto& o = *(*state)->overlay;
    // The rectangle is stored before the early return, so a menu that moves while open is still
    // followed. The exchange yields the earlier value: true sent when it was already true compares
    // equal and skips the resize; true after false goes on and resizes at the current tier with
    // the full canvas forced.
    o.menu_rect.set(box);
    if (o.menu_open.exchange(open) == open) return Reply::null();
    if (auto error = overlay::resize_overlay_inner(**state, o.size_tier.load(), open))
        return state_error(*error);
    return Reply::null();
}

// Takes the boxes the page draws and hands them to the window as its shape. All are parsed and
// checked first, so one bad box refuses the whole request and the earlier shape stays. An empty
// array passes and sets a shape without boxes.
Answer set_overlay_shape(Invocation& call) {
    // A page draws a handful of parts at once; more is not a page of ours.
    constexpr std::size_t kMaxOverlayShapeBoxes = 16;
    ORVEL_ARG(boxes, call.args().required<ipc::json>("boxes"));
    if (call.window != overlay::kOverlayLabel)
        return state_error("set_overlay_shape is only valid from the overlay webview");
    const auto invalid = [&](std::string_view why) {
        return state_error(
            fmt::format("invalid args `boxes` for command `{}`: {}", call.command, why));
    };
    if (!boxes.is_array()) return invalid(ipc::invalid_type(boxes, "a sequence"));
    if (boxes.size() > kMaxOverlayShapeBoxes)
        return invalid(fmt::format("at most {} boxes", kMaxOverlayShapeBoxes));
    std::vector<overlay::ShapeBox> parsed;
    for (const auto& b : boxes) {
        if (!b.is_object()) return invalid("each box is a map");
        overlay::ShapeBox box;
        for (auto [key, field] :
             {std::pair{"x", &box.x}, std::pair{"y", &box.y}, std::pair{"width", &box.width},
              std::pair{"height", &box.height}, std::pair{"radius", &box.radius}}) {
            // The finite test has to come before the range test below: comparisons with NaN are
            // all false, so such a value would slip through `beyond`.
            const auto it = b.find(key);
            if (it == b.end() || !it->is_number() || !std::isfinite(it->get<double>()))
                return invalid(fmt::format("`{}` of a box is not a finite number", key));
            *field = it->get<double>();
        }
        // Parts lie on the canvas, an animation taking one a little past its
        // edge; a box far off it is no part of ours (1e10 once held the
        // window's thread for half a minute).
        const auto beyond = [](double start, double size, double extent) {
            return start < -extent || start + size > 2 * extent || start >= extent ||
                   start + size <= 0;
        };
        if (beyond(box.x, box.width, overlay::kCanvasWidth) ||
            beyond(box.y, box.height, overlay::kCanvasHeight))
            return invalid("a box lies outside the canvas");
        parsed.push_back(box);
    }
    auto state = sync_state(call);
    if (!state) return state_error(state.error());
    // The trace text is made before the boxes are moved into the window. A box at 10,20 of 200 by
    // 40 with radius 20 reads "10,20 200x40 r20", and further boxes follow after "; ".
    std::string shown;
    for (const auto& b : parsed)
        shown += fmt::format("{}{:.0f},{:.0f} {:.0f}x{:.0f} r{:.0f}", shown.empty() ? "" : "; ",
                             b.x, b.y, b.width, b.height, b.radius);
    overlay_trace::trace("set_shape", shown);
    (void)(*state)->overlay->window().set_shape(std::move(parsed));
    return Reply::null();
}

Answer set_overlay_cursor_ignore(Invocation& call) {
    ORVEL_ARG(ignore, call.args().required<bool>("ignore"));
    auto state = sync_state(call);
    if (!state) return state_error(state.error());
    overlay::overlay_set_ignore_cursor_events(**state, ignore);
    return Reply::null();
}

Answer overlay_heartbeat(Invocation& call) {
    ORVEL_ARG(present, call.args().optional<bool>("pillPresent"));
    // A heartbeat from any other window would hide a dead overlay.
    if (call.window != overlay::kOverlayLabel)
        return state_error("overlay_heartbeat is only valid from the overlay webview");
    auto state = sync_state(call);
    if (!state) return state_error(state.error());
    overlay::record_overlay_heartbeat(**state);
    // A heartbeat without `pillPresent` is passed on as an empty value, not as false, so "did not
    // say" stays distinct from "no pill".
    overlay::record_overlay_pill_presence(**state, present);
    return Reply::null();
}

// The page's ratio only goes to the log; the reply is worked out from the window's own facts.
Answer report_overlay_visual_metrics(Invocation& call) {
    ORVEL_ARG(ratio, call.args().required<double>("devicePixelRatio"));
    if (call.window != overlay::kOverlayLabel)
        return state_error("report_overlay_visual_metrics is only valid from the overlay webview");
    auto state = sync_state(call);
    if (!state) return state_error(state.error());
    const auto facts = (*state)->overlay->window().facts();
    overlay::log_linux_overlay_visual_metrics(facts, ratio);
    return Reply::value(overlay::overlay_visual_metrics(facts));
}

// Needs no state, so a page can trace even when the state look-up would fail.
Answer overlay_trace_js(Invocation& call) {
    ORVEL_ARG(event, call.args().required<std::string>("event"));
    ORVEL_ARG(detail, call.args().required<std::string>("detail"));
    overlay_trace::trace(event, detail);
    return Reply::null();
}

// Builds the short previews of what the active mode would see: the app's label and the start of
// the clipboard. The checks run from cheap to intrusive, and the clipboard is read only after the
// mode and the sensitive-app patterns have let it through. The selection preview is null in every
// reply.
runtime::Task<Answer> get_context_previews(Invocation call) {
    ORVEL_CO_STATE(state);
    // The reply for "show nothing" has the same three keys as a full one, so the page need not
    // tell a missing key from a null.
    auto nulls = [] {
        nlohmann::ordered_json j;
        j["appLabel"] = nullptr;
        j["clipboardPreview"] = nullptr;
        j["selectionPreview"] = nullptr;
        return j;
    };
    const auto settings = co_await config::current_config(*state->config);
    const auto mode = config::find_active_mode(settings);
    if (!mode.improve_enabled || !mode.context.enabled) co_return Reply::value(nulls());

    // The cache is refreshed first, so the name and title belong to the window in front now and
    // not to an earlier one.
    auto read_foreground = [state] {
        (void)focus::refresh_unix_cache(*state->foreground_cache);
        return focus::cached_name_title(*state->foreground_cache);
    };
    const auto foreground = co_await runtime::blocking(std::move(read_foreground));
    const auto& privacy = settings.privacy;
    if (foreground && privacy.sensitive_app_detection && !privacy.sensitive_app_patterns.empty() &&
        config::foreground_matches_sensitive_patterns(privacy.sensitive_app_patterns,
                                                      foreground->first, foreground->second))
        co_return Reply::value(nulls());

    std::optional<std::string> foreground_label;
    if (foreground)
        foreground_label = focus::format_context_app_label(foreground->first, foreground->second);

    // The clipboard is read only when the mode reads it.
    std::optional<std::string> clipboard;
    if (mode.context.read_clipboard) {
        auto read_clipboard = [desktop = state->desktop] {
            return llm::context::clipboard_text_truncated_for_overlay(100, desktop);
        };
        clipboard = co_await runtime::blocking(std::move(read_clipboard));
    }

    std::optional<std::string> app_label;
    if (mode.context.effective_depth() != config::AppContentDepth::Off) {
        // No known foreground is treated like our own window being in front: in both cases the
        // name in front says nothing about where the user was working.
        const bool is_self = !foreground || focus::is_orvel_process(foreground->first);
        std::optional<identity::WaylandCookie> cookie;
        {
            // The lock is held just long enough to copy the cookie; the label look-up then runs on
            // the blocking side without it. A target of another kind, or none, leaves the cookie
            // empty.
            auto target = co_await state->focus_target->lock();
            if (*target)
                if (const auto* wl = std::get_if<focus::WaylandTarget>(&**target))
                    cookie = wl->cookie;
        }
        // The label tied to the remembered window comes first, and the cached compositor label is
        // used only when there is no cookie or it yields no label.
        auto read_origin = [cookie]() -> std::optional<std::string> {
            std::optional<std::string> label;
            if (cookie) label = focus::context_label_from_wayland_cookie(*cookie);
            if (!label) label = focus::cached_cosmic_context_label();
            return label;
        };
        const auto origin = co_await runtime::blocking(std::move(read_origin));
        // These views point into `foreground_label` and `origin`, which must stay alive and
        // unchanged until the label has been chosen.
        std::optional<std::string_view> fg, org;
        if (foreground_label) fg = *foreground_label;
        if (origin) org = *origin;
        app_label = llm::context::linux_surroundings_app_label(is_self, fg, org);
    }

    nlohmann::ordered_json j;
    j["appLabel"] = app_label ? nlohmann::ordered_json(*app_label) : nullptr;
    j["clipboardPreview"] = clipboard ? nlohmann::ordered_json(*clipboard) : nullptr;
    j["selectionPreview"] = nullptr;
    co_return Reply::value(j);
}

runtime::Task<Answer> context_platform_support(Invocation) {
    co_return Reply::value(overlay::context_platform_support());
}

}  // namespace orvel::commands
