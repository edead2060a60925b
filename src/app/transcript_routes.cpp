/*
 * Takes a finished transcript and sends it down one of five branches: refining an open answer,
 * editing the selection, running a voice command, capturing, or handing plain dictation back to
 * the caller. The entry point near the end bundles references into one Turn, plans the route,
 * settles what becomes of an open answer, and then picks the branch. Model calls and actions race
 * against the request's cancel token, and a cancelled turn returns with cancel_log filled and
 * delivered unset. An answer under review lives in the application state's command_review and
 * pending_paste beside the open-notch flag, which is how one turn's answer reaches the next.
 */
#include "app/transcript_routes.hpp"

#include <fmt/format.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "app/action_hooks.hpp"
#include "app_state/app_state.hpp"
#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "db/database.hpp"
#include "history/daily_stats.hpp"
#include "history/history.hpp"
#include "hotkey/registry.hpp"
#include "injection/text_injector.hpp"
#include "ipc/call.hpp"
#include "llm/cloud_completion.hpp"
#include "llm/context.hpp"
#include "llm/decision_questions.hpp"
#include "llm/formatting.hpp"
#include "llm/prompt.hpp"
#include "llm/resolution.hpp"
#include "llm/streaming.hpp"
#include "log/log.hpp"
#include "overlay/core.hpp"
#include "panel_bus/flags.hpp"
#include "panel_bus/mirror.hpp"
#include "panel_bus/service.hpp"
#include "pipeline/insert_result.hpp"
#include "pipeline/polish.hpp"
#include "pipeline/route_plan.hpp"
#include "pipeline/save_dictation.hpp"
#include "runtime/race.hpp"
#include "take/speech_gate.hpp"
#include "voice/browser_url.hpp"
#include "voice/capture.hpp"
#include "voice/command_review.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

namespace {

namespace ev = overlay::ev;
using pipeline::PIPELINE_LOG_TARGET;
using pipeline::RoutedOutcome;
using pipeline::RouteRequest;
using Clock = std::chrono::steady_clock;

// command_branch compares against this id: a request to this command can be put off until the next
// dictation.
constexpr std::string_view kAskCommandId = "builtin-ask-orvel";
constexpr std::string_view kAskCommandName = "Hey Orvel (Ask Anything)";

// Whole milliseconds, clamped to 32 bits: 1.9 ms gives 1 and 0.4 ms gives 0. Callers that need a
// nonzero duration raise the result themselves.
std::uint32_t ms_since(Clock::time_point start) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return static_cast<std::uint32_t>(std::clamp<long long>(ms, 0, UINT32_MAX));
}

// A missing string and a blank one count the same, so after a true result the optional can be
// dereferenced.
bool has_text(const std::optional<std::string>& s) {
    return s && !text::is_blank(*s);
}

// What every branch needs of the dictation.
struct Turn {
    // References without ownership: the neighbours and the request live in the entry coroutine's
    // frame, the state and hooks with its caller. The branches may hold them across suspensions
    // because the entry point awaits the branch before its frame ends.
    app_state::AppState& state;
    pipeline::SessionHooks& hooks;
    RouteNeighbours& nb;
    RouteRequest& req;
    // Filled in right after construction, before the route is planned. A blank selection counts as
    // none, and a true value is what lets the branches dereference selected_text.
    bool has_selection = false;
};

// One row of the history for a command, a capture or a voice edit, with the
// day's statistics and "transcription-saved"; the id, or none.
struct ActionRow {
    // Stored as the session mode of the history row.
    std::string label;  // "capture", "command", "voice_edit"
    std::string text;
    // Goes into the row's active-mode fields, so a command takes the place a dictation mode would
    // have there.
    std::optional<std::string> command_id;
    std::optional<std::string> command_name;
    std::optional<pipeline::CommandLlmTiming> llm;
    // Time spent gathering the surroundings; none when that step did not run.
    std::optional<std::uint32_t> context_ms;
    std::string failure;  // the error line's prefix
};

// Fills the request here, then does the database work through runtime::blocking so that the
// coroutine's thread is not held up. Failures are logged and come back as no id; the branches
// carry on regardless, so a broken database does not cost the user the result.
runtime::Task<std::optional<std::string>> save_action_row(Turn& t, ActionRow row) {
    // Counts the result, not the speech: a five-word command whose answer has forty words is
    // recorded as 40 in the row, the statistics and the event.
    const auto words = pipeline::count_words(row.text);
    const std::string timing = pipeline::pipeline_timing_command_json(
        t.req.stt, t.req.stt_ms, false, 0, row.context_ms, row.llm ? &*row.llm : nullptr,
        t.req.capture.mic_open_ms);
    history::SaveRequest save;
    save.app_names = t.state.app_names;
    save.text = row.text;
    save.meta.session_mode = row.label;
    save.meta.stt_provider = t.req.stt.provider;
    save.meta.dictation_language = t.req.language;
    save.meta.active_mode_id = row.command_id;
    save.meta.active_mode_name = row.command_name;
    save.meta.pipeline_timing = timing;
    // The spoken words are kept beside the result, since row.text may be a model's answer.
    save.meta.raw_stt = t.req.transcript;
    save.meta.word_count = words;
    save.meta.stt_latency_ms = t.req.stt_ms;
    save.target_app = t.req.capture.target_app_name;
    save.target_app_path = t.req.capture.target_app_path;
    save.history_retention_days = t.req.config.privacy.history_retention_days;
    const std::uint32_t latency = t.req.stt_ms;
    // Captures by value, so the work does not reach back into the Turn or the row while it runs
    // elsewhere.
    auto work = [save = std::move(save), failure = row.failure, words, latency]() {
        std::optional<std::string> id;
        // A failed save leaves the id empty but does not stop the statistics below, which are
        // recorded either way.
        if (auto saved = history::save_transcription(save))
            id = *saved;
        else
            log::error(PIPELINE_LOG_TARGET, "{}{}", failure, saved.error().to_string());
        auto conn = db::open_db();
        // A connection that did not open is turned into the same result type as a failed write, so
        // one check and one log line cover both.
        Result<void> stats =
            conn ? history::record_transcription_stats(
                       *conn, history::stats_compute::utc_date_offset(0), words, latency)
                 : Result<void>(std::unexpected(conn.error()));
        if (!stats)
            log::error(PIPELINE_LOG_TARGET, "Failed to record daily stats: {}",
                       stats.error().to_string());
        return id;
    };
    auto id = co_await runtime::blocking(std::move(work));
    // Sent after the blocking work has finished, so a listener that reads the history on this
    // event finds the row. Without an id there is no new row to announce.
    if (id && t.state.app) {
        pipeline::TranscriptionSavedPayload payload{latency, words};
        t.state.app->emit("transcription-saved", payload.to_json());
    }
    co_return id;
}

// Both callers send this before inserting, so listeners receive the text even when the insertion
// then fails.
void dictation_result_event(Turn& t, const std::string& text) {
    if (t.state.app) t.state.app->emit("dictation-result", nlohmann::json(text));
}

// Clears the state's flag and the hotkey registry's copy together, then tells the windows and the
// overlay. The stored review and the pending paste are left as they are.
void close_notch(app_state::AppState& state) {
    state.command_notch_open->exchange(false);
    hotkey::set_command_notch_open(false);
    emit_to_windows(state, "command-notch-dismissed", nullptr);
    if (state.app) state.app->emit_to("overlay", "command-notch-dismissed", nullptr);
}

// Shows an answer in the notch and on the panel and keeps it for the user
// to accept, refine or dismiss.
}  // namespace

// State is stored first and the events go out last, so a window reacting to command-review-ready
// finds the answer already in place. The two locks are taken one after the other, each in its own
// scope, and are not held together. The parameters are taken by value because they are still
// needed after the coroutine has been suspended.
runtime::Task<void> present_command_answer(app_state::AppState& s,
                                           std::optional<std::string> target_app,
                                           app_state::ActiveCommandReview review, bool first_turn) {
    // The hotkey registry keeps its own copy of this flag; both have to change together, here as
    // in every place that closes the notch.
    s.command_notch_open->exchange(true);
    hotkey::set_command_notch_open(true);
    {
        auto slot = co_await s.command_review.lock();
        *slot = review;
    }
    std::optional<std::string> app_name = std::move(target_app);
    std::optional<std::string> label;
    {
        // The lock spans both the reading of the old entry and its replacement, so no other holder
        // can change it in between.
        auto pending = co_await s.pending_paste->lock();
        // A refinement inherits from the earlier turn: the label is taken over, and the
        // application name too when this take has none. If the first turn noted "editor" and the
        // refining take has no target, the answer still belongs to "editor". A first turn ignores
        // whatever was pending.
        if (!first_turn && *pending) {
            if (!app_name) app_name = (*pending)->target_app_name;
            label = (*pending)->target_label;
        }
        // Reached on a first turn, or when the earlier entry carried no label.
        if (!label)
            label = injection::friendly_injection_target_label(
                app_name ? std::optional<std::string_view>(*app_name) : std::nullopt);
        *pending = app_state::PendingInjection{review.answer, app_name, label};
    }
    nlohmann::json payload = {{"command_id", review.command_id},
                              {"command_name", review.command_name},
                              {"instruction", review.instruction},
                              {"result_text", review.answer},
                              {"target_app_label", label.value_or("")}};
    (void)overlay::show_overlay_inner(s, false);
    (void)overlay::resize_overlay_inner(s, 2);
    // The answer waits for the user to act on it, so the overlay has to receive the pointer
    // instead of letting it pass through.
    overlay::overlay_set_ignore_cursor_events(s, false);
    if (s.app) s.app->emit_to("overlay", "command-review-ready", payload);
    panel_bus::publish(
        s, panel_bus::update_from_command_review(review.command_name, review.instruction,
                                                 review.answer, label, std::nullopt));
    emit_to_windows(s, "command-review-ready", payload);
}

namespace {

// Presents with the target of the current take; for a refinement, present_command_answer fills the
// gaps from the earlier turn.
runtime::Task<void> present_answer(Turn& t, app_state::ActiveCommandReview review,
                                   bool first_turn) {
    auto presenting = present_command_answer(t.state, t.req.capture.target_app_name,
                                             std::move(review), first_turn);
    co_await std::move(presenting);
}

// No timing stays no timing, so a command that reports no model call is saved without a model
// entry.
std::optional<pipeline::CommandLlmTiming> llm_timing(
    const std::optional<voice::CommandLlmTiming>& timing) {
    if (!timing) return std::nullopt;
    return pipeline::CommandLlmTiming{timing->provider, timing->model, timing->duration_ms};
}

// Without an action the capture pipeline gets the routed text to work from; with one, that action
// runs directly. Both arms end in the same result, so success and failure are handled once at the
// end.
runtime::Task<RoutedOutcome> capture_branch(Turn& t, const std::string& routed,
                                            std::optional<voice::CaptureAction> action) {
    RoutedOutcome out;
    out.handled = true;
    ActionRow row{"capture",
                  routed,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  "Failed to save capture transcription to DB: "};
    // Saved before anything runs, so the spoken words are in the history even when the capture
    // fails or is cancelled.
    co_await save_action_row(t, std::move(row));
    voice::TextResult<void> done;
    if (!action) {
        auto running = voice::run_voice_capture_pipeline(t.nb.ports, t.req.config, routed);
        auto raced = co_await runtime::race_cancel(t.req.token, std::move(running));
        // An empty race result means the token was cancelled. That is reported through cancel_log
        // and not as an error on the overlay.
        if (!raced) {
            out.cancel_log = "Transcription cancelled by user (during capture pipeline)";
            co_return out;
        }
        done = std::move(*raced);
    } else {
        auto running = voice::run_capture_action(t.nb.ports, t.req.config, std::move(*action));
        auto raced = co_await runtime::race_cancel(t.req.token, std::move(running));
        if (!raced) {
            out.cancel_log = "Transcription cancelled by user (during capture action)";
            co_return out;
        }
        done = std::move(*raced);
    }
    // The error is both logged and shown, and delivered stays unset; the history row written above
    // remains.
    if (done) {
        out.delivered = true;
    } else {
        log::error(PIPELINE_LOG_TARGET, "Voice action failed: {}", done.error());
        t.hooks.emit_overlay_event(ev::Error{done.error(), false});
    }
    co_return out;
}

// The command's context for ai_prompt and webhook actions: what the
// desktop capture gives on this platform (the application label and the
// system line), never for a sensitive application.
struct CommandSurroundings {
    // Stays empty when the capture gives no usable name; command_branch then falls back to the
    // take's target application.
    std::optional<std::string> app_label;
    std::optional<std::string> text;
    std::optional<std::string> browser_url;
    // Set on every completed gathering, and left empty in the default object used when gathering
    // is skipped.
    std::optional<std::uint32_t> ms;
};

// Works synchronously on the calling thread. The caller runs it for AI and webhook actions outside
// sensitive applications; this function makes no such check itself.
CommandSurroundings command_surroundings(const Turn& t, const config::VoiceCommandItem& command,
                                         const std::string& routed) {
    CommandSurroundings out;
    const auto started = Clock::now();
    std::string lower;
    // The cast matters for bytes above 127, as in accented UTF-8 letters: where char is signed
    // they would reach tolower as negative values, which is undefined.
    for (char ch : routed) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Decides how deep the capture goes. The command's own setting or one of these three ids asks
    // for the application's content outright; otherwise the spoken words decide.
    bool screen = command.context.include_app || command.id == "builtin-summarize" ||
                  command.id == "builtin-bullet-list" || command.id == "builtin-explain-code";
    // Substring search, so longer words count too: "Sum up this WEBPAGE" is lowered first and then
    // matches "page".
    for (const char* word : {"page", "screen", "window", "browser", "article", "website"})
        if (lower.find(word) != std::string::npos) screen = true;
    if (!screen) screen = lower.find("looking at") != std::string::npos;
    // Built from scratch, so the user's active mode plays no part. The depth is the one setting
    // that varies: extended when the screen was asked for, otherwise just the label.
    config::ModeContextConfig fixed;
    fixed.enabled = true;
    fixed.read_app = true;
    fixed.include_system_info = true;
    fixed.app_content_depth =
        screen ? config::AppContentDepth::Extended : config::AppContentDepth::Label;
    const auto captured = llm::context::capture_context_post_session(fixed, std::nullopt);
    if (has_text(captured.app_name)) {
        const auto& target = t.req.capture.target_app_name;
        out.app_label = llm::context::combine_process_and_window_label(
            target ? std::optional<std::string_view>(*target) : std::nullopt, *captured.app_name);
    }
    // Joins the parts that have text with a blank line between them. With the name "Notes", no
    // application or field text and the system line "Linux", the result is "Notes", an empty line,
    // "Linux".
    std::string joined;
    for (const auto* part :
         {&captured.app_name, &captured.app_text, &captured.field_text, &captured.system_info}) {
        if (!has_text(*part)) continue;
        if (!joined.empty()) joined += "\n\n";
        joined += **part;
    }
    if (!joined.empty()) out.text = std::move(joined);
    // The address of the browser in front, while the browser-URL cache
    // holds a fresh entry for its window.
    const auto& target = t.req.capture.target_app_name;
    // Null when no focus target was kept or when it is of another kind. The address lookup needs
    // an X11 window, so browser_url then stays empty.
    const auto* x11 = t.req.capture.focus_target
                          ? std::get_if<focus::X11Target>(&*t.req.capture.focus_target)
                          : nullptr;
    if (target && x11 && t.state.browser_url_cache && voice::is_browser(*target)) {
        auto url = voice::get_active_browser_url(*target, x11->window, *t.state.browser_url_cache);
        if (has_text(url)) out.browser_url = std::move(url);
    }
    out.ms = ms_since(started);
    return out;
}

// Runs in a fixed order: progress notice, clipboard, surroundings, a possible deferral, then the
// command itself. The kind of outcome decides the ending: done is recorded, an insertion is saved
// and typed into the target, and an answer is put up for review.
runtime::Task<RoutedOutcome> command_branch(Turn& t, const pipeline::RoutePlan& plan,
                                            voice::MatchedVoiceCommand matched) {
    RoutedOutcome out;
    out.handled = true;
    const auto& cfg = t.req.config;
    const auto& command = matched.command;
    // These two kinds of action are the ones that get surroundings and can show progress in the
    // notch.
    const bool ai_or_hook =
        std::holds_alternative<config::CommandActionSpec::AiPrompt>(command.action.value) ||
        std::holds_alternative<config::CommandActionSpec::Webhook>(command.action.value);
    // Governs the progress notice and closing the notch after a failure. Whether an answer is
    // presented at the end depends on the outcome's kind, not on this flag.
    const bool review_mode =
        voice::effective_delivery(command, cfg) == config::CommandDeliveryMode::review_window &&
        ai_or_hook;
    // With a trigger the payload is used as it is apart from trimming: " to French " becomes "to
    // French". Without one the command was recognised from its wording, so the framing around the
    // request is stripped instead.
    const std::string instruction =
        !matched.trigger.empty()
            ? std::string(text::trim(matched.payload))
            : voice::strip_smart_intent_framing(command.action, matched.payload);
    const auto& target_app = t.req.capture.target_app_name;
    const std::string target_label = injection::friendly_injection_target_label(
        target_app ? std::optional<std::string_view>(*target_app) : std::nullopt);
    // When set, the clipboard is not read afresh, no surroundings are gathered and no request is
    // deferred. The flag also travels on to the command and to the insertion.
    const bool sensitive = t.req.capture.sensitive;

    // Shown before the slower steps below. The sources therefore list what the take itself
    // captured; a clipboard read afterwards is not among them.
    if (review_mode) {
        std::vector<std::string> sources;
        if (t.has_selection) sources.push_back("selection");
        if (has_text(t.req.capture.clipboard_snapshot)) sources.push_back("clipboard");
        t.nb.ports.command_notch_progress(voice::CommandNotchProgress{
            command.id, command.name, text::is_blank(instruction) ? plan.routed_text : instruction,
            "Reading surroundings\u2026", sources, std::nullopt, target_app});
    }
    std::optional<std::string> clipboard = t.req.capture.clipboard_snapshot;
    // The snapshot taken with the dictation wins; a fresh read happens when it has no text. The
    // read goes through runtime::blocking because it may wait, and a blank result leaves the
    // snapshot untouched.
    if (!sensitive && !has_text(clipboard)) {
        auto read = [&hooks = t.hooks] { return hooks.read_clipboard_text(); };
        auto now = co_await runtime::blocking(std::move(read));
        if (has_text(now)) clipboard = std::move(now);
    }
    CommandSurroundings around;
    if (ai_or_hook && !sensitive) around = command_surroundings(t, command, plan.routed_text);

    // A command spoken without further words leaves a blank instruction; the whole routed text
    // then serves as the request.
    const std::string request = text::is_blank(instruction) ? plan.routed_text : instruction;
    // The request is parked with the clipboard text for the next dictation instead of being run.
    // It returns here, before the command runs and without a history row, and replaces any plan
    // already waiting. Without clipboard text there is nothing to park, so the command runs
    // normally.
    if (command.id == kAskCommandId && !sensitive &&
        voice::defers_clipboard_to_next_dictation(request) && has_text(clipboard)) {
        {
            auto slot = co_await t.state.pending_assistant_plan->lock();
            *slot = app_state::PendingHeyOrvelPlan{request, std::string(text::trim(*clipboard))};
        }
        t.hooks.emit_overlay_event(
            ev::Status{std::string(voice::kClipboardDeferredNotice), std::nullopt});
        // Counts as delivered although nothing was inserted: the notice is the whole result of
        // this turn.
        out.delivered = true;
        co_return out;
    }

    voice::CommandContext context;
    if (t.has_selection) context.selection = t.req.capture.selected_text;
    context.clipboard = clipboard;
    // The combined process and window label says more than the bare target name, so it goes first.
    context.app_name = around.app_label ? around.app_label : target_app;
    context.window_content = around.text;
    context.browser_url = around.browser_url;
    context.sensitive = sensitive;
    auto running =
        voice::execute_voice_command_with_context(t.nb.ports, matched, cfg, context, t.nb.services);
    auto raced = co_await runtime::race_cancel(t.req.token, std::move(running));
    if (!raced) {
        out.cancel_log = "Transcription cancelled by user (during voice command)";
        co_return out;
    }
    // Two layers: an empty race result was a cancellation, handled above, while the value inside
    // carries the command's own success or error. Hence the double dereference further down.
    if (!*raced) {
        const std::string m = raced->error();
        log::error(PIPELINE_LOG_TARGET, "Voice command failed: {}", m);
        // Closed before the error goes out, since no answer will come to replace the progress
        // notice.
        if (review_mode) close_notch(t.state);
        t.hooks.emit_overlay_event(ev::Error{m, false});
        co_return out;
    }
    auto& outcome = **raced;
    // The action did its work without producing text, so the row records the spoken words under
    // the "capture" label.
    if (auto* done = std::get_if<voice::OutcomeDone>(&outcome)) {
        ActionRow row{"capture",
                      plan.routed_text,
                      command.id,
                      command.name,
                      llm_timing(done->llm_timing),
                      around.ms,
                      "Failed to save capture transcription to DB: "};
        co_await save_action_row(t, std::move(row));
        out.delivered = true;
        co_return out;
    }
    if (auto* insert = std::get_if<voice::OutcomeInsert>(&outcome)) {
        const bool replaces = insert->replace_selection;
        // Text that replaces the selection is filed as a voice edit whichever command produced it;
        // other inserted text is filed as a command result.
        const std::string label =
            (command.id == "builtin-edit-selection" || replaces) ? "voice_edit" : "command";
        ActionRow row{label,
                      insert->text,
                      command.id,
                      command.name,
                      llm_timing(insert->llm_timing),
                      around.ms,
                      "Failed to save command result to DB: "};
        // Saved before the insertion, so the text survives a failed one. The id is kept to add the
        // insertion time afterwards.
        auto id = co_await save_action_row(t, std::move(row));
        dictation_result_event(t, insert->text);
        pipeline::CommandInsertRequest put;
        put.text = insert->text;
        put.config = cfg;
        put.focus_target = t.req.capture.focus_target;
        put.target_app_name = target_app;
        put.sensitive = sensitive;
        put.press_enter = plan.press_enter_request;
        put.completion_body = replaces ? "Text replaced" : "Command complete";
        put.variant = pipeline::ResultVariant::Command;
        const auto started = Clock::now();
        auto inserting = pipeline::inject_command_or_voice_edit_text(t.state, t.hooks, put);
        auto inserted = co_await std::move(inserting);
        if (id) {
            // The duration is computed while the lambda is being built, so it covers the insertion
            // and not the wait for the blocking work to start. It is recorded for failed
            // insertions too; without an id there is no row to patch.
            auto patch = [id = *id, ms = ms_since(started)] {
                (void)history::patch_pipeline_insert_ms(id, ms);
            };
            co_await runtime::blocking(std::move(patch));
        }
        // Three endings: an error is shown, a false value means the text is remembered and counted
        // as delivered, and a true value leaves delivered unset without a message from here.
        if (!inserted) {
            t.hooks.emit_overlay_event(ev::Error{inserted.error(), false});
        } else if (!*inserted) {
            co_await pipeline::remember_inserted_text(t.state, insert->text,
                                                      t.req.capture.focus_target);
            out.delivered = true;
        }
        co_return out;
    }
    // The other kinds have returned by now. A kind added to the variant needs its own check above,
    // or this std::get throws.
    auto& answer = std::get<voice::OutcomeReview>(outcome);
    ActionRow row{"command",
                  answer.answer,
                  command.id,
                  command.name,
                  llm_timing(answer.llm_timing),
                  around.ms,
                  "Failed to save review command to DB: "};
    co_await save_action_row(t, std::move(row));
    // Keeps the selection and clipboard behind the first answer with the review, so that
    // refine_branch can put them into later prompts.
    const auto note = voice::first_turn_context_note(
        t.has_selection ? t.req.capture.selected_text : std::nullopt, clipboard);
    auto review = app_state::ActiveCommandReview::from_first_turn(
        answer.command_id, answer.command_name, answer.instruction, answer.answer, note);
    // Delivered stays unset: the answer is waiting for the user and has not been inserted
    // anywhere.
    co_await present_answer(t, std::move(review), true);
    co_return out;
}

// A completion for a voice edit or a refinement: the account service, or the
// provider's own client at the program's service roots.
runtime::Task<Result<llm::PlainCompletion>> complete_once(const llm::LlmUrls& urls,
                                                          llm::ResolvedLlm model,
                                                          std::string system, std::string user) {
    // Kept as a local so that the ports outlive the completion started from them, which is awaited
    // before this frame ends.
    auto ports = pipeline::polish_ports_for(urls);
    auto asked = ports.complete(std::move(model), std::move(system), std::move(user));
    co_return co_await std::move(asked);
}

// Each check shows its own message and returns before the next step. The selection is touched by
// the insertion at the end and nowhere earlier, so every early return leaves the user's text as it
// was.
runtime::Task<RoutedOutcome> voice_edit_branch(Turn& t, const pipeline::RoutePlan& plan) {
    RoutedOutcome out;
    out.handled = true;
    const auto& cfg = t.req.config;
    const config::DictationMode mode = config::find_active_mode(cfg);
    // Checked first, before the selected text can go into a prompt.
    if (t.req.capture.sensitive) {
        t.hooks.emit_overlay_event(
            ev::Error{"Voice editing is disabled for sensitive apps.", false});
        co_return out;
    }
    if (!t.has_selection) {
        t.hooks.emit_overlay_event(ev::Error{
            "Couldn't read highlighted text in this app \u2014 try a standard text field or "
            "editor.",
            false});
        co_return out;
    }
    // Uses the model of the active dictation mode, whereas refine_branch resolves the one for
    // voice commands.
    auto model = llm::resolve_llm_for_dictation_mode(cfg, mode);
    if (!model) {
        t.hooks.emit_overlay_event(
            ev::Error{"Voice editing requires an AI provider. Configure one in Settings \u2192 AI "
                      "providers.",
                      false});
        co_return out;
    }
    const auto [provider, model_label] = llm::resolved_llm_labels(*model);
    // The dereference relies on the selection check above.
    const std::string user =
        voice_edit_user_prompt(text::trim(*t.req.capture.selected_text), plan.command_text);
    const auto started = Clock::now();
    auto asking = complete_once(t.nb.services.llm, *model,
                                llm::prompt::build_voice_edit_system_prompt(), user);
    auto raced = co_await runtime::race_cancel(t.req.token, std::move(asking));
    if (!raced) {
        out.cancel_log = "Transcription cancelled by user (during voice edit)";
        co_return out;
    }
    // At least 1, so a reply within the same millisecond is not recorded as taking no time.
    const std::uint32_t llm_ms = std::max<std::uint32_t>(ms_since(started), 1);
    if (!*raced) {
        const std::string m = raced->error().message();
        log::warn(PIPELINE_LOG_TARGET, "Voice-edit LLM failed: {}", m);
        t.hooks.emit_overlay_event(ev::Error{"Voice editing failed: " + m, false});
        co_return out;
    }
    // A partial rewrite would replace the whole selection with only its beginning, so it is
    // dropped.
    if ((*raced)->hit_length_limit) {
        t.hooks.emit_overlay_event(
            ev::Error{"The rewrite was cut off, so the selection was left unchanged.", false});
        co_return out;
    }
    const std::string rewrite(text::trim((*raced)->text));
    // Inserting an empty rewrite would amount to deleting the selection.
    if (rewrite.empty()) {
        t.hooks.emit_overlay_event(
            ev::Error{"The AI returned no text \u2014 try a clearer instruction.", false});
        co_return out;
    }
    // Filed under the same id that command_branch tests for, so edits from either route share the
    // "voice_edit" label.
    ActionRow row{"voice_edit",
                  rewrite,
                  std::string("builtin-edit-selection"),
                  std::string("Edit Selected Text"),
                  pipeline::CommandLlmTiming{provider, model_label, llm_ms},
                  std::nullopt,
                  "Failed to save voice-edit to DB: "};
    // Comes before the insertion, so the rewrite can still be found in the history when the target
    // refuses it.
    co_await save_action_row(t, std::move(row));
    dictation_result_event(t, rewrite);
    pipeline::CommandInsertRequest put;
    put.text = rewrite;
    put.config = cfg;
    put.focus_target = t.req.capture.focus_target;
    put.target_app_name = t.req.capture.target_app_name;
    // Sensitive applications were turned away at the top, so this is known to be false here.
    put.sensitive = false;
    put.press_enter = plan.press_enter_request;
    put.completion_body = "Text replaced";
    put.variant = pipeline::ResultVariant::VoiceEdit;
    auto inserting = pipeline::inject_command_or_voice_edit_text(t.state, t.hooks, put);
    auto inserted = co_await std::move(inserting);
    // Same three endings as in command_branch: error, inserted and remembered, or a true value
    // that leaves delivered unset.
    if (!inserted) {
        t.hooks.emit_overlay_event(ev::Error{inserted.error(), false});
    } else if (!*inserted) {
        co_await pipeline::remember_inserted_text(t.state, rewrite, t.req.capture.focus_target);
        out.delivered = true;
    }
    co_return out;
}

// The refined answer, streamed into the notch where the provider streams.
// A stream that stopped early counts as cut off, its text kept.
runtime::Task<Result<llm::PlainCompletion>> stream_refined_answer(
    Turn& t, llm::ResolvedLlm model, const app_state::ActiveCommandReview& review,
    std::string instruction, std::string user) {
    const std::string system(voice::kRefinementSystemPrompt);
    // This kind of model answers in one piece, so the notch gets no partial text and keeps the
    // notice that refine_branch put up.
    if (std::holds_alternative<llm::CloudLlm>(model)) {
        auto asked = complete_once(t.nb.services.llm, std::move(model), system, std::move(user));
        co_return co_await std::move(asked);
    }
    // Refers into the model parameter, which stays in this coroutine's frame for as long as the
    // stream runs.
    const auto& p = std::get<llm::ProviderLlm>(model);
    if (text::is_blank(p.api_key) || text::is_blank(p.model))
        co_return fail("API key and model are required");
    auto* ports = &t.nb.ports;
    // Owns copies of the strings it shows and holds just a pointer to the ports, which belong to
    // the entry point's frame and outlive the stream.
    auto progress = [ports, id = review.command_id, name = review.command_name, instruction,
                     app = t.req.capture.target_app_name](const std::string& so_far) {
        ports->command_notch_progress(
            voice::CommandNotchProgress{id, name, instruction, "Streaming\u2026", {}, so_far, app});
    };
    // The program's own service roots: what the user configured (or the
    // loopback stand-ins of a test), never a second built-in copy.
    auto streaming = llm::complete_plain_text_streaming(t.nb.services.llm, p.provider, p.api_key,
                                                        p.model, system, std::move(user), progress);
    auto done = co_await std::move(streaming);
    // A broken stream becomes a success marked as having hit the length limit, so refine_branch
    // treats both kinds of incomplete answer alike. Other errors pass through unchanged.
    if (!done) {
        if (const auto* cut = llm::stream_cut_off(done.error()))
            co_return llm::PlainCompletion{cut->text, true};
    }
    co_return done;
}

// Works on its own copy of the review. The stored one is replaced when the new answer is
// presented, so a refusal, failure or cancellation leaves the earlier answer available for another
// try.
runtime::Task<RoutedOutcome> refine_branch(Turn& t, const pipeline::RoutePlan& plan,
                                           app_state::ActiveCommandReview review) {
    RoutedOutcome out;
    out.handled = true;
    // Seeds the conversation with the first exchange. A review with instruction "Summarise",
    // answer "A" and no turns starts as one turn of that pair, so the prompt contains what is
    // being refined.
    if (review.turns.empty()) review.turns.push_back({review.instruction, review.answer});
    if (t.req.capture.sensitive) {
        t.hooks.emit_overlay_event(
            ev::Error{"Voice commands are disabled for sensitive apps.", false});
        co_return out;
    }
    auto model = llm::resolve_llm_for_voice_command(t.req.config);
    if (!model) {
        t.hooks.emit_overlay_event(
            ev::Error{"Voice commands require an AI provider. Configure one in Settings \u2192 AI "
                      "providers.",
                      false});
        co_return out;
    }
    // Follows the checks above, so a refused request does not cover the answer on show.
    t.nb.ports.command_notch_progress(voice::CommandNotchProgress{review.command_id,
                                                                  review.command_name,
                                                                  plan.command_text,
                                                                  "Refining response\u2026",
                                                                  {},
                                                                  std::nullopt,
                                                                  t.req.capture.target_app_name});
    const auto [provider, model_label] = llm::resolved_llm_labels(*model);
    const auto started = Clock::now();
    const std::string user =
        voice::refinement_prompt(review.turns, review.first_turn_context, plan.command_text);
    auto streaming = stream_refined_answer(t, *model, review, plan.command_text, user);
    auto raced = co_await runtime::race_cancel(t.req.token, std::move(streaming));
    if (!raced) {
        out.cancel_log = "Transcription cancelled by user (during command refine)";
        co_return out;
    }
    if (!*raced) {
        const std::string m = raced->error().message();
        log::error(PIPELINE_LOG_TARGET, "Command refinement failed: {}", m);
        t.hooks.emit_overlay_event(ev::Error{m, false});
        co_return out;
    }
    // The partial text may already have been streamed into the notch, but it is not saved or
    // stored as the answer.
    if ((*raced)->hit_length_limit) {
        log::warn(PIPELINE_LOG_TARGET, "Command refinement was cut off after {} chars",
                  text::char_count((*raced)->text));
        t.hooks.emit_overlay_event(
            ev::Error{"The rewrite was cut off, so the answer was left unchanged.", false});
        co_return out;
    }
    const std::string answer(text::trim((*raced)->text));
    if (answer.empty()) {
        t.hooks.emit_overlay_event(
            ev::Error{"The AI returned no text \u2014 try a clearer instruction.", false});
        co_return out;
    }
    ActionRow row{"command",
                  answer,
                  review.command_id,
                  review.command_name,
                  pipeline::CommandLlmTiming{provider, model_label,
                                             std::max<std::uint32_t>(ms_since(started), 1)},
                  std::nullopt,
                  "Failed to save refined review command to DB: "};
    co_await save_action_row(t, std::move(row));
    // Added before presenting, because presenting stores this review and the next refinement
    // builds its prompt from these turns.
    review.push_refinement(plan.command_text, answer);
    // Passing false lets the refined answer inherit the target of the first turn.
    co_await present_answer(t, std::move(review), false);
    co_return out;
}

}  // namespace

// Quotes the selection between triple quotation marks to set it apart from the request. "teh cat"
// with "fix spelling" gives the heading, the quoted "teh cat", an empty line and "Instruction: fix
// spelling".
std::string voice_edit_user_prompt(std::string_view selection, std::string_view instruction) {
    return fmt::format("Selected text:\n\"\"\"\n{}\n\"\"\"\n\nInstruction: {}", selection,
                       instruction);
}

// The order matters: the plan needs the selection flag, a matched command must clear an open
// answer before the branch is chosen, and the decide step runs once nothing else claims the words.
// The neighbours and the request are taken by value so that the Turn's references stay valid
// across every suspension.
runtime::Task<RoutedOutcome> route_transcript_in_program(app_state::AppState& state,
                                                         pipeline::SessionHooks& hooks,
                                                         RouteNeighbours neighbours,
                                                         RouteRequest request) {
    Turn t{state, hooks, neighbours, request};
    const auto& cfg = request.config;
    const bool voice_edit = request.capture.is_voice_edit;
    t.has_selection = has_text(request.capture.selected_text);
    const auto plan =
        pipeline::plan_route(request.transcript, t.has_selection, request.ask_session, cfg);

    // The open answer: refined, kept or discarded.
    std::optional<app_state::ActiveCommandReview> review;
    // A voice edit works on the selection, so it skips this step and leaves an open answer alone.
    if (!voice_edit) {
        if (state.command_notch_open->load()) {
            // With a panel applet that is ready and reports reviews, a take not started as a
            // refinement counts as new dictation: the notch is marked closed, and the pending
            // paste and the review are dropped. In every other case the open answer is picked up
            // for refinement.
            if (!request.refine_session && panel_bus::applet_menu_ready_flag().load() &&
                panel_bus::applet_reports_review_flag().load()) {
                state.command_notch_open->exchange(false);
                hotkey::set_command_notch_open(false);
                {
                    auto pending = co_await state.pending_paste->lock();
                    pending->reset();
                }
                auto slot = co_await state.command_review.lock();
                slot->reset();
            } else {
                auto slot = co_await state.command_review.lock();
                // A copy; the stored review stays in place while the refinement runs. An empty
                // slot gives no review, and then there is nothing to refine.
                review = *slot;
            }
        } else {
            // The notch is closed, so a leftover review is cleared and cannot be taken up by a
            // later turn.
            auto slot = co_await state.command_review.lock();
            slot->reset();
        }
    }
    std::optional<voice::MatchedVoiceCommand> matched = plan.matched;
    // A recognised command wins over an open answer: both the stored review and the local copy go,
    // so the words run as a command and are not read as a refinement.
    if (matched) {
        auto slot = co_await state.command_review.lock();
        slot->reset();
        review.reset();
    }

    // Quick edits and the decide step.
    RoutedOutcome plain;
    // Filled before the branch is known, because a cancellation in the steps below returns this
    // same outcome.
    plain.dictation_text = plan.command_text;
    plain.press_enter = plan.press_enter_request;
    plain.press_enter_notice = plan.press_enter_notice;
    // Recognised locally, and then the decide service is not asked at all.
    plain.passthrough = llm::formatting::inline_command_flags(cfg) &&
                        llm::formatting::is_standalone_quick_edit(plan.command_text);
    // The service is asked when no open answer, command or capture prefix claims the words and the
    // local check has not already settled the matter.
    const auto& features = cfg.decision_features;
    // A sensitive application's words are not sent to the decide service.
    if (!review && !matched && !plan.capture_prefix && !plain.passthrough &&
        features.sense_enabled && features.passthrough && !request.capture.sensitive) {
        const auto started = Clock::now();
        auto asking = llm::decision::post_stt_commands(
            cfg, plan.command_text, request.capture.target_app_name, request.language,
            request.capture.sensitive, t.has_selection);
        auto raced = co_await runtime::race_cancel(request.token, std::move(asking));
        if (!raced) {
            plain.cancel_log = "Transcription cancelled by user (during Sense)";
            co_return plain;
        }
        const auto ms = ms_since(started);
        // A call measured as 0 ms leaves decide_ms unset.
        if (ms > 0) plain.decide_ms = ms;
        plain.passthrough = raced->clean;
    }
    // Catches a cancellation that arrived during waits that do not race the token, such as those
    // for the locks above, before any branch has side effects.
    if (request.token.is_cancelled()) {
        plain.cancel_log = "Transcription cancelled by user (before command/polish)";
        co_return plain;
    }

    const std::optional<voice::CaptureAction> action =
        std::nullopt;  // the decide service names none here
    switch (pipeline::route_branch(review.has_value(), matched.has_value(), plan.capture_prefix,
                                   action.has_value(), voice_edit)) {
        case pipeline::RouteBranch::Refine: {
            auto refining = refine_branch(t, plan, std::move(*review));
            co_return co_await std::move(refining);
        }
        case pipeline::RouteBranch::VoiceEdit: {
            auto editing = voice_edit_branch(t, plan);
            auto done = co_await std::move(editing);
            // The branch does not carry the notice itself, so it is added to whatever outcome
            // comes back, errors included.
            done.press_enter_notice = plan.press_enter_notice;
            co_return done;
        }
        case pipeline::RouteBranch::Command: {
            auto running = command_branch(t, plan, std::move(*matched));
            co_return co_await std::move(running);
        }
        case pipeline::RouteBranch::Capture: {
            auto capturing = capture_branch(t, plan.routed_text, action);
            co_return co_await std::move(capturing);
        }
        // Nothing is run here: the prepared outcome goes back with its text and flags, and the
        // caller carries on with it.
        case pipeline::RouteBranch::Plain: break;
    }
    co_return plain;
}

}  // namespace orvel::app
