/*
 * Takes one dictation from its captured request to the text to insert or the answer to show.
 * polish_dictation fills a PolishInput, awaits run_polish, formats the kept text, weaves in a
 * pending Ask clipboard if there is one, and then gathers the trace and, when enabled, a capture
 * record. The order matters: the fidelity check and the capture both use the final text, so they
 * come last. A cancel seen during the polish or the clipboard placement ends the run early with
 * cancel_log set. AppState and the hooks are held by reference and must outlive the task.
 */
#include "pipeline/polish_road.hpp"

#include <algorithm>

#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "config/modes.hpp"
#include "focus/external_foreground.hpp"
#include "llm/decision_questions.hpp"
#include "llm/formatting.hpp"
#include "llm/polish_record.hpp"
#include "llm/prompt.hpp"
#include "llm/resolution.hpp"
#include "log/log.hpp"
#include "pipeline/local_format.hpp"
#include "pipeline/polish.hpp"
#include "runtime/race.hpp"
#include "take/speech_gate.hpp"
#include "voice/command_review.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::pipeline {

namespace {

std::string depth_text(config::AppContentDepth depth) {
    switch (depth) {
        case config::AppContentDepth::Off: return "off";
        case config::AppContentDepth::Label: return "label";
        case config::AppContentDepth::Focused: return "focused";
        case config::AppContentDepth::Extended: return "extended";
    }
    // Reached only by a value that has no case above.
    return "off";
}

std::uint32_t ms_since(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // Clamped before the narrowing cast, so a span of 4,294,967,296 ms is kept as 4,294,967,295
    // instead of wrapping to 0.
    return static_cast<std::uint32_t>(std::clamp<long long>(ms, 0, UINT32_MAX));
}

namespace capture = llm::polish_capture;

// Builds the record of llm::polish_capture, which is a different type from the struct of the same
// name in orvel::pipeline. It keeps three stages of the text apart: the raw transcript, the text
// kept after the polish, and the text handed on for insertion.
capture::LlmPolishCaptureRecord capture_record(const pipeline::PolishRequest& request,
                                               const config::DictationMode& mode,
                                               const PolishStepResult& step,
                                               const std::string& injected) {
    capture::LlmPolishCaptureRecord r;
    r.captured_at = format_rfc3339(now_utc(), UtcSuffix::Offset);
    r.dictation_profile.id = mode.id;
    r.dictation_profile.name = mode.name;
    r.dictation_profile.improve_enabled = mode.improve_enabled;
    r.dictation_profile.context_enabled = mode.context.enabled;
    r.dictation_profile.app_content_depth = depth_text(step.depth);
    // With improvement off the instructions stay empty. With it on, blank instructions are
    // recorded as the base profile.
    if (mode.improve_enabled) {
        const auto own = text::trim(mode.ai_instructions);
        r.dictation_profile.ai_instructions =
            own.empty() ? std::string(llm::prompt::BASE_PROFILE) : std::string(own);
    }
    r.timing.recording_duration_ms = request.recording_ms;
    r.timing.stt_ms = request.stt_ms;
    r.timing.llm_ms = step.record.llm_ms;
    // Measured when the record is built, so the total includes formatting, clipboard placement and
    // the wait for the fidelity check.
    r.timing.total_ms = ms_since(request.processing_start);
    r.stt.provider = std::string(text::trim(request.stt.provider));
    if (request.stt.mode == config::STTMode::Local)
        r.stt.model = request.stt.local_model.value_or("local");
    else
        r.stt.model = request.stt.cloud_transcription_model.value_or("default");
    r.stt.transcript = step.raw_transcript;
    // Filled by position, so the order must follow the field order of the target struct.
    r.context = {step.context.app_name,      step.context.app_text,       step.context.field_text,
                 step.context.selected_text, step.context.clipboard_text, step.context.system_info};
    r.llm.provider = step.record.provider_label;
    r.llm.model = step.record.model_label;
    r.llm.system_prompt = step.copies.system_prompt;
    r.llm.user_message = step.copies.user_message;
    r.llm.first_response = step.copies.first_response;
    r.llm.retry = {step.copies.retry_used, step.copies.retry_system_prompt,
                   step.copies.retry_response};
    // With no label set, the record keeps its own default outcome.
    if (!step.copies.outcome_label.empty()) r.llm.outcome = step.copies.outcome_label;
    r.llm.text_kept_after_polish = step.text;
    r.text_injected = injected;
    return r;
}

}  // namespace

// Has three results: false also when the check is not asked for (sensitive dictation or feature
// off), the model's verdict when it comes in time, and an empty optional on a timeout. Callers
// must not read empty as false.
runtime::Task<std::optional<bool>> fidelity_flag_within(config::AppConfig settings, std::string raw,
                                                        std::string polished, std::string language,
                                                        bool sensitive,
                                                        std::chrono::milliseconds limit) {
    const auto& features = settings.decision_features;
    if (sensitive || !features.sense_enabled || !features.fidelity) co_return false;
    // features refers into settings, so it must not be read after settings is moved here.
    auto asking = llm::decision::fidelity_flagged(
        std::move(settings), std::move(raw), std::move(polished), std::move(language), sensitive);
    auto answer = co_await runtime::with_timeout(limit, std::move(asking));
    if (!answer) log::info(PIPELINE_LOG_TARGET, "Fidelity check timed out; not checked");
    co_return answer;
}

runtime::Task<pipeline::PolishedText> polish_dictation(app_state::AppState& state,
                                                       pipeline::SessionHooks& hooks,
                                                       pipeline::PolishRequest request) {
    const config::DictationMode mode = config::find_active_mode(request.config);

    PolishInput in;
    in.transcript = request.transcript;
    // Copied, not moved: request.config is read again for formatting, clipboard placement, the
    // fidelity check and the capture.
    in.settings = request.config;
    in.mode = mode;
    in.sensitive = request.capture.sensitive;
    // The standalone quick edit test counts only while inline commands are switched on; a
    // passthrough already decided by the caller holds either way.
    in.passthrough =
        request.passthrough || (llm::formatting::inline_command_flags(request.config) &&
                                llm::formatting::is_standalone_quick_edit(request.transcript));
    in.clipboard_snapshot = request.capture.clipboard_snapshot;
    in.target_app_name = request.capture.target_app_name;
    in.focus_target = request.capture.focus_target;
    if (state.foreground_cache) {
        // Set apart from the value itself, so run_polish can tell a cache that holds nothing from
        // having no cache.
        in.cached_foreground_available = true;
        in.cached_foreground = focus::cached_name_title(*state.foreground_cache);
    }
    // Only a Wayland target that carries a cookie yields a label; otherwise it stays unset.
    if (in.focus_target) {
        if (const auto* wl = std::get_if<focus::WaylandTarget>(&*in.focus_target))
            if (wl->cookie)
                in.wayland_label = focus::context_label_from_wayland_cookie(*wl->cookie);
    }
    in.token = request.token;

    PolishPorts ports = polish_ports_for(state.endpoints ? state.endpoints->chat : llm::LlmUrls{});
    // Holds hooks by reference, and the header has this run on the blocking pool, so hooks must
    // stay alive until the polish has ended.
    ports.read_clipboard = [&hooks] { return hooks.read_clipboard_text(); };
    auto polishing = run_polish(std::move(in), std::move(ports));
    PolishStepResult step = co_await std::move(polishing);

    pipeline::PolishedText out;
    // Leaves before the plan slot is touched, so a pending Ask plan stays where it is.
    if (step.cancel_log) {
        out.cancel_log = step.cancel_log;
        co_return out;
    }
    auto formatting =
        format_for_insertion(state, step.text, request.config, request.capture.focus_target,
                             request.insert_result, step.record.kept);
    auto formatted = co_await std::move(formatting);
    out.text = std::move(formatted.text);
    out.edit_actions = std::move(formatted.edit_actions);

    // The Ask command's clipboard, handed to this dictation: woven into the
    // message, which goes to the notch instead of the window.
    std::optional<app_state::PendingHeyOrvelPlan> plan;
    {
        auto slot = co_await state.pending_assistant_plan->lock();
        // Moving out of an optional leaves it engaged, so the reset is what empties the slot and
        // keeps the next dictation from taking the same plan. The inner scope releases the lock
        // before the model is awaited below.
        plan = std::move(*slot);
        slot->reset();
    }
    // The plan is already out of the slot, so for a sensitive dictation it is used up without
    // being woven in.
    if (plan && request.capture.sensitive) plan.reset();
    if (plan) {
        const std::string& instruction = plan->first;
        const std::string& clipboard = plan->second;
        // This locally woven message is the fallback. It stands if there is no model, the
        // instruction names no spot, the request fails, or the placed text is not accepted.
        std::string message = voice::weave_clipboard_link(out.text, clipboard);
        auto model = llm::resolve_llm_for_voice_command(request.config);
        if (model && voice::names_clipboard_placement_spot(instruction)) {
            auto ask = polish_ports_for(state.endpoints ? state.endpoints->chat : llm::LlmUrls{});
            auto placing =
                ask.complete(*model, std::string(voice::kClipboardPlacementSystemPrompt),
                             voice::clipboard_placement_prompt(instruction, out.text, clipboard));
            auto placed = co_await runtime::race_cancel(request.token, std::move(placing));
            // An empty outer optional means the cancel won the race; a failed request arrives as
            // an error inside it and falls through to the woven message. out.text is already
            // filled at this return, so cancel_log marks the cancel, not an empty text.
            if (!placed) {
                out.cancel_log = "Transcription cancelled by user (during clipboard place)";
                co_return out;
            }
            // An answer that hit the length limit may be cut short, so it is dropped like a failed
            // one.
            if (*placed && !(*placed)->hit_length_limit) {
                if (auto kept =
                        voice::accept_placed_clipboard(out.text, clipboard, (*placed)->text))
                    message = std::move(*kept);
            }
        }
        out.text = message;
        // The actions came with the formatted text that message has just replaced.
        out.edit_actions.clear();
        out.answer = pipeline::AnswerForReview{
            "builtin-ask-orvel", "Hey Orvel (Ask Anything)", instruction, message,
            voice::first_turn_context_note(std::nullopt, clipboard)};
    }

    pipeline::PolishTrace trace;
    // Only a kept polish is checked. Otherwise the flag is a plain false, which leaves empty to
    // mean a check that timed out. The wait is bounded by kFidelityWait, as the text is not
    // returned before it ends.
    if (step.record.kept) {
        auto asking =
            fidelity_flag_within(request.config, step.raw_transcript, out.text, request.language,
                                 request.capture.sensitive, kFidelityWait);
        trace.fidelity_flag = co_await std::move(asking);
    } else {
        trace.fidelity_flag = false;
    }

    // Needs all three: a request was attempted, the mode has context enabled, and capture is
    // switched on in the logging settings.
    if (step.copies.attempted && mode.context.enabled &&
        request.config.logging.capture_llm_polish) {
        auto record = capture_record(request, mode, step, out.text);
        auto append = [record = std::move(record)] { return capture::append_session(record); };
        // The file work runs off the coroutine's own thread, and a failure is only logged, so the
        // dictation still gets its text.
        auto appended = co_await runtime::blocking(std::move(append));
        if (!appended)
            log::warn(PIPELINE_LOG_TARGET, "LLM polish capture append failed: {}",
                      appended.error().to_string());
    }

    trace.record = step.record;
    trace.context_ms = step.context_ms;
    trace.context = step.context;
    trace.app_source_used = step.depth != config::AppContentDepth::Off;
    trace.context_sources = step.context_sources;
    trace.context_label = step.context_label;
    out.trace = std::move(trace);
    co_return out;
}

}  // namespace orvel::pipeline
