/*
 * Asks a language model to improve a transcript and returns the text to insert with a record of
 * what happened. run_polish captures context, plans, checks for cancellation, asks the model,
 * retries once after a rejected reply, and finally cuts what the field already holds. The raw
 * transcript is the starting text and is replaced only by an accepted reply, so the early returns
 * carry it unchanged. Requests go out through the ports, under a time limit and raced against the
 * session's cancel token.
 */
#include "pipeline/polish.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "common/text.hpp"
#include "focus/context_label.hpp"
#include "focus/foreground.hpp"
#include "llm/answer_checks.hpp"
#include "llm/cloud_completion.hpp"
#include "llm/context.hpp"
#include "llm/prompt.hpp"
#include "llm/resolution.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"
#include "take/speech_gate.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::pipeline {

namespace {

using history::PolishOutcome;
using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 1.9 ms gives 1. The clamp keeps the narrowing cast in range,
// so a span too long for 32 bits gives the maximum instead of wrapping.
std::uint32_t whole_ms_since(Clock::time_point start) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return static_cast<std::uint32_t>(std::clamp<long long>(ms, 0, UINT32_MAX));
}

// Text of nothing but whitespace counts as absent, the same as an empty optional.
bool not_blank(const std::optional<std::string>& s) {
    return s && !text::is_blank(*s);
}

// Lets the log tell whether a source gave something without writing the captured text itself.
std::string_view present_word(const std::optional<std::string>& s) {
    return not_blank(s) ? "captured" : "none";
}

// The first rule that keeps the context capture from running.
std::optional<std::string_view> context_skip_reason(const PolishInput& in,
                                                    config::AppContentDepth depth) {
    const auto& ctx = in.mode.context;
    if (in.sensitive) return "sensitive app session";
    if (!in.mode.improve_enabled) return "mode improve disabled";
    if (!ctx.enabled) return "mode context disabled";
    // Depth Off alone does not skip the capture: the clipboard and the system information are
    // separate sources, and either one is enough to run it.
    if (depth == config::AppContentDepth::Off && !ctx.read_clipboard && !ctx.include_system_info)
        return "no context sources enabled";
    return std::nullopt;
}

// The parameters are taken by value so that the coroutine frame owns them across the await;
// `cloud` and `p` point into that frame's `model`. The cloud road takes its address from the model
// and does not use `urls`.
runtime::Task<Result<llm::PlainCompletion>> complete_with(llm::LlmUrls urls, llm::ResolvedLlm model,
                                                          std::string system, std::string user) {
    if (auto* cloud = std::get_if<llm::CloudLlm>(&model)) {
        auto asked = llm::complete_plain_text_orvel_cloud(cloud->base_url, cloud->credential,
                                                          std::move(system), std::move(user));
        co_return co_await std::move(asked);
    }
    auto& p = std::get<llm::ProviderLlm>(model);
    auto asked = llm::complete_plain_text(std::move(urls), p.provider, p.api_key, p.model,
                                          std::move(system), std::move(user));
    co_return co_await std::move(asked);
}

// Turns a timeout into an ordinary failed Result, so run_polish handles a slow model and a
// refusing one in the same branch. With a limit of 8000 ms the message ends in "within 8000 ms".
runtime::Task<Result<llm::PlainCompletion>> bounded(
    runtime::Task<Result<llm::PlainCompletion>> step, std::chrono::milliseconds limit) {
    auto limited = runtime::with_timeout(limit, std::move(step));
    auto got = co_await std::move(limited);
    if (!got)
        co_return fail(
            fmt::format("The language model did not answer within {} ms", limit.count()));
    co_return std::move(*got);
}

}  // namespace

// Everything here hangs on improve_enabled: when it is off, no model is looked up and each flag is
// false. has_model says just that a model resolves; run_polish resolves it again to get the model
// itself.
DictationPipelinePlan plan_dictation_pipeline_runtime(const config::AppConfig& settings,
                                                      const config::DictationMode& mode) {
    DictationPipelinePlan plan;
    plan.run_polish = mode.improve_enabled;
    plan.improve_enabled = mode.improve_enabled;
    plan.has_model =
        mode.improve_enabled && llm::resolve_llm_for_dictation_mode(settings, mode).has_value();
    plan.has_instructions = mode.improve_enabled && !text::is_blank(mode.ai_instructions);
    plan.context_enabled = mode.improve_enabled && mode.context.enabled;
    return plan;
}

PolishPorts polish_ports_for(llm::LlmUrls urls) {
    PolishPorts ports;
    // The lambda keeps its own `urls` and hands a copy to each request, so the port can be called
    // again for the retry.
    ports.complete = [urls = std::move(urls)](llm::ResolvedLlm model, std::string system,
                                              std::string user) {
        return complete_with(urls, std::move(model), std::move(system), std::move(user));
    };
    return ports;
}

history::PolishScoresSnap polish_scores_snap(float kept, float added, std::uint16_t spoken,
                                             std::uint16_t added_words) {
    return history::PolishScoresSnap{history::round_score(kept), history::round_score(added),
                                     spoken, added_words};
}

// Cancellation is reported through `cancel_log`, not as an error; whoever calls this must look at
// it before using `text`, which still holds the raw transcript then.
runtime::Task<PolishStepResult> run_polish(PolishInput in, PolishPorts ports) {
    PolishStepResult out;
    // Copy first, then move: the raw transcript is needed later for the prompt, the reply checks
    // and the tail removal, after `text` may have been replaced.
    out.raw_transcript = in.transcript;
    out.text = std::move(in.transcript);
    const auto& mode = in.mode;
    out.depth = mode.context.effective_depth();
    const runtime::CancellationToken token = in.token;

    // Context capture.
    if (const auto skip = context_skip_reason(in, out.depth)) {
        log::debug(PIPELINE_LOG_TARGET, "context capture skipped: {}", *skip);
    } else {
        // The snapshot is used only if the clipboard still holds the same text now. Without a read
        // port `now` stays empty and the snapshot is dropped.
        std::optional<std::string> snapshot = in.clipboard_snapshot;
        if (snapshot) {
            std::optional<std::string> now;
            if (ports.read_clipboard) {
                auto read = ports.read_clipboard;
                now = co_await runtime::blocking(std::move(read));
            }
            // Only the current clipboard is trimmed here, so the snapshot has to arrive trimmed: "
            // abc\n" on the clipboard matches a snapshot of "abc".
            if (!now || text::trim(*now).empty() || std::string(text::trim(*now)) != *snapshot) {
                log::info(PIPELINE_LOG_TARGET,
                          "context: clipboard changed during dictation session, dropping snapshot");
                snapshot.reset();
            }
        }
        const auto started = Clock::now();
        out.context = llm::context::capture_context_post_session(mode.context, std::move(snapshot));
        out.context_ms = whole_ms_since(started);
        // With depth Off no application label is worked out, even when the clipboard or system
        // information was captured.
        if (out.depth != config::AppContentDepth::Off) {
            if (not_blank(out.context.app_name)) {
                out.context.app_name = llm::context::combine_process_and_window_label(
                    in.target_app_name ? std::optional<std::string_view>(*in.target_app_name)
                                       : std::nullopt,
                    *out.context.app_name);
            } else if (in.cached_foreground_available) {
                const auto& cached = in.cached_foreground;
                // A missing cache entry is passed on like Orvel's own window, with `is_self` true;
                // it also has no candidate label, which leaves the Wayland label as the remaining
                // source.
                const bool is_self = !cached || focus::is_orvel_process(cached->first);
                std::optional<std::string> candidate;
                if (cached)
                    candidate = focus::format_context_app_label(cached->first, cached->second);
                out.context.app_name = llm::context::linux_surroundings_app_label(
                    is_self, candidate ? std::optional<std::string_view>(*candidate) : std::nullopt,
                    in.wayland_label ? std::optional<std::string_view>(*in.wayland_label)
                                     : std::nullopt);
            }
        }
    }
    // An alias, not a copy: `c` is read until the end of the function, so `out.context` must not
    // be moved away before that.
    const auto& c = out.context;
    log::info(PIPELINE_LOG_TARGET,
              "context capture: depth={} app_name={} app_text={} field={} clipboard={} "
              "selection={} system={}",
              config::diagnostic_name(out.depth), present_word(c.app_name),
              present_word(c.app_text), present_word(c.field_text), present_word(c.clipboard_text),
              present_word(c.selected_text), present_word(c.system_info));
    out.context_sources = llm::context::overlay_sources_from_captured(c);
    if (!out.context_sources.empty()) {
        // An application name of " Editor " gives "Reading Editor"; when other sources were
        // captured but no name, the general label stands in.
        out.context_label = not_blank(c.app_name)
                                ? "Reading " + std::string(text::trim(*c.app_name))
                                : std::string("Context active");
    }

    // Plan.
    const auto plan = plan_dictation_pipeline_runtime(in.settings, mode);
    // The outcome for a run that ends before a model is asked, so the return below needs no
    // further bookkeeping. With improvement on, no passthrough and no model, it stays no_provider.
    out.record.outcome = !plan.run_polish ? PolishOutcome::off
                         : in.passthrough ? PolishOutcome::passthrough
                                          : PolishOutcome::no_provider;

    if (token.is_cancelled()) {
        out.cancel_log = "Transcription cancelled by user (before polish)";
        co_return out;
    }
    if (!plan.has_model || in.passthrough) co_return out;
    // A sensitive application's words never leave the machine: every model
    // the polish can reach is a remote one.
    if (in.sensitive) {
        log::info(PIPELINE_LOG_TARGET, "polish skipped: sensitive app session");
        // Replaces the no_provider set above, which would be wrong here: a model was found but is
        // not asked.
        out.record.outcome = PolishOutcome::off;
        co_return out;
    }
    auto resolved = llm::resolve_llm_for_dictation_mode(in.settings, mode);
    if (!resolved) co_return out;

    // `attempted` is set before the request goes out, so a failed or cancelled request still shows
    // as tried.
    auto& copies = out.copies;
    copies.attempted = true;
    std::tie(out.record.provider_label, out.record.model_label) =
        llm::resolved_llm_labels(*resolved);
    const auto section = llm::context::context_system_section(c);
    copies.system_prompt = llm::prompt::build_dictation_system_prompt(mode, section);
    // The retry sends this same message again; only the system prompt changes.
    copies.user_message =
        llm::prompt::build_dictation_user_message(out.raw_transcript, c.selected_text);
    // Starts after the prompts are built and covers both requests when there is a retry. The
    // cancel returns below leave before `llm_ms` is set.
    const auto polish_start = Clock::now();

    // The model and prompts are passed as copies because the retry and the record still need them.
    auto first_request = bounded(
        ports.complete(*resolved, copies.system_prompt, copies.user_message), ports.request_limit);
    auto first = co_await runtime::race_cancel(token, std::move(first_request));
    // Two layers to tell apart: an empty `first` means the cancel won the race, while an engaged
    // one holds a Result that may itself be a failure, tested as `!*first`.
    if (!first) {
        out.cancel_log = "Transcription cancelled by user (during polish)";
        co_return out;
    }
    // Only a rejected reply sets this. A failure, a timeout or a cut-off reply goes straight to
    // the raw transcript without a second request.
    bool retry = false;
    if (!*first) {
        const std::string error = first->error().message();
        out.record.outcome = PolishOutcome::error;
        out.record.error = history::clip_polish_error(error);
        copies.outcome_label = kOutcomeError;
        log::warn(PIPELINE_LOG_TARGET, "LLM dictation step failed; using raw transcript: {}",
                  error);
    } else if ((*first)->hit_length_limit) {
        // The cut-off reply is kept for the record but not used as text, since it could lack the
        // end of what was said.
        copies.first_response = (*first)->text;
        out.record.outcome = PolishOutcome::truncated;
        copies.outcome_label = kOutcomeTruncated;
        log::warn(PIPELINE_LOG_TARGET, "LLM polish hit the token cap; using speech text");
    } else {
        const std::string reply = (*first)->text;
        copies.first_response = reply;
        // The scores are recorded and decide nothing; acceptance rests on polish_reject_reason
        // alone. Scores and reject reason describe the first reply, and the retry does not
        // overwrite them.
        if (auto scores =
                llm::prompt::polish_fidelity_scores(out.raw_transcript, c.selected_text, reply)) {
            out.record.scores = polish_scores_snap(scores->kept, scores->added,
                                                   scores->spoken_words, scores->added_words);
        }
        out.record.reject = llm::prompt::polish_reject_reason(out.raw_transcript, reply);
        // An empty reject reason means the reply is accepted.
        if (!out.record.reject) {
            out.text = reply;
            out.record.kept = true;
            out.record.outcome = PolishOutcome::kept;
            copies.outcome_label = kOutcomeSuccess;
        } else {
            log::warn(PIPELINE_LOG_TARGET,
                      "LLM polish reply was rejected ({} chars); retrying once with strict prompt",
                      text::char_count(reply));
            retry = true;
        }
    }

    // The retry gets a fresh time limit, so with a limit of 8000 ms the two requests together can
    // take about 16000 ms. There is no third request.
    if (retry) {
        copies.retry_used = true;
        copies.retry_system_prompt = llm::prompt::strict_retry_system_prompt();
        auto retry_request =
            bounded(ports.complete(*resolved, *copies.retry_system_prompt, copies.user_message),
                    ports.request_limit);
        auto second = co_await runtime::race_cancel(token, std::move(retry_request));
        if (!second) {
            out.cancel_log = "Transcription cancelled by user (during polish retry)";
            co_return out;
        }
        if (!*second) {
            const std::string error = second->error().message();
            // Overwrites what the first round left, so the record's outcome tells how the last
            // request ended.
            out.record.outcome = PolishOutcome::error;
            out.record.error = history::clip_polish_error(error);
            copies.outcome_label = kOutcomeError;
            log::warn(PIPELINE_LOG_TARGET, "LLM strict retry failed; using raw transcript: {}",
                      error);
        } else if ((*second)->hit_length_limit) {
            copies.retry_response = (*second)->text;
            out.record.outcome = PolishOutcome::truncated;
            copies.outcome_label = kOutcomeTruncated;
            log::warn(PIPELINE_LOG_TARGET, "LLM strict retry hit the token cap; using speech text");
        } else if (llm::prompt::polish_reject_reason(out.raw_transcript, (*second)->text)) {
            // The retry's reply must pass the same test against the raw transcript. Failing it
            // again leaves `out.text` as spoken, and the reply survives in the copies alone.
            copies.retry_response = (*second)->text;
            out.record.outcome = PolishOutcome::meta_fallback;
            copies.outcome_label = kOutcomeFallback;
            log::warn(PIPELINE_LOG_TARGET,
                      "LLM strict retry was still rejected; using raw transcript");
        } else {
            copies.retry_response = (*second)->text;
            out.text = (*second)->text;
            out.record.kept = true;
            out.record.outcome = PolishOutcome::kept;
            copies.outcome_label = kOutcomeRetrySuccess;
        }
    }
    // A request was made: a reply quicker than a millisecond still shows a
    // time, since a zero would read as "no model step" in the record.
    out.record.llm_ms = std::max<std::uint32_t>(whole_ms_since(polish_start), 1);

    // Only a model's reply is shortened; a raw transcript goes in as spoken, even if it repeats
    // words already in the field.
    if (out.record.kept) {
        // An empty result means there was nothing to cut, and the text stays as it is.
        if (auto shorter = llm::prompt::strip_repeated_field_tail(c.field_text, out.raw_transcript,
                                                                  out.text)) {
            const auto before = text::char_count(out.text);
            const auto after = text::char_count(*shorter);
            // Counts characters, not bytes: 40 before and 28 after logs 12. The comparison keeps
            // the difference from going below zero.
            log::info(PIPELINE_LOG_TARGET,
                      "Polish repeated the end of the field; removed {} chars before insert",
                      before > after ? before - after : 0);
            out.text = std::move(*shorter);
        }
    }
    co_return out;
}

}  // namespace orvel::pipeline
