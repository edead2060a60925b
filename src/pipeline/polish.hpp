#pragma once
// The language-model half of the plain road: the context the active mode asks
// for, the plan (is there a polish, is there a model), the two prompts, the
// request, the answer checks, one strict retry and the safe fallback to the
// speech text. Every way out is recorded for the history row and the polish
// capture file. No application state: the caller hands in what the dictation
// captured and the neighbours (clipboard, model client) as functions.
//
//   PolishInput in{...};
//   auto done = co_await run_polish(std::move(in), polish_ports_for(urls));
//   if (done.cancel_log) end(*done.cancel_log); else format(done.text);
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "focus/linux_origin.hpp"
#include "llm/captured_context.hpp"
#include "llm/chat_completion.hpp"
#include "llm/endpoints.hpp"
#include "llm/resolved_llm.hpp"
#include "pipeline/save_dictation.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace orvel::pipeline {

// What the plan of a dictation's polish says (only the first two are acted on).
struct DictationPipelinePlan {
    bool run_polish = false;
    bool has_model = false;
    bool improve_enabled = false;
    bool has_instructions = false;
    bool context_enabled = false;
    bool operator==(const DictationPipelinePlan&) const = default;
};

DictationPipelinePlan plan_dictation_pipeline_runtime(const config::AppConfig& settings,
                                                      const config::DictationMode& mode);

// The outcome labels of the polish capture file.
inline constexpr std::string_view kOutcomeSuccess = "success";
inline constexpr std::string_view kOutcomeRetrySuccess = "retry_success";
inline constexpr std::string_view kOutcomeFallback = "fallback_to_stt";
inline constexpr std::string_view kOutcomeTruncated = "truncated";
inline constexpr std::string_view kOutcomeError = "error";

// A polish request that has not answered by then fails, and the speech text
// goes in: the dictation never waits longer on the model.
inline constexpr std::chrono::milliseconds kPolishRequestLimit{20000};

// The neighbours a polish reaches.
struct PolishPorts {
    // One system prompt and one user message to the resolved model.
    std::function<runtime::Task<Result<llm::PlainCompletion>>(llm::ResolvedLlm, std::string,
                                                              std::string)>
        complete;
    // The clipboard's current text (blocking; run on the blocking pool).
    std::function<std::optional<std::string>()> read_clipboard;
    // The longest one request may take before it counts as failed.
    std::chrono::milliseconds request_limit{kPolishRequestLimit};
};

// The vendors' (or stand-ins') completion clients at `urls`, no clipboard.
PolishPorts polish_ports_for(llm::LlmUrls urls);

struct PolishInput {
    std::string transcript;  // the dictation text after routing
    config::AppConfig settings;
    config::DictationMode mode;  // the active mode
    bool sensitive = false;
    bool passthrough = false;  // a standalone quick edit or the decide step's verdict
    std::optional<std::string> clipboard_snapshot;
    std::optional<std::string> target_app_name;
    std::optional<focus::LinuxFocusTarget> focus_target;
    // The external-foreground cache (process, title), when it is available.
    std::optional<std::pair<std::string, std::string>> cached_foreground;
    bool cached_foreground_available = false;
    std::optional<std::string> wayland_label;
    runtime::CancellationToken token;
};

// What the capture record keeps of the requests.
struct PolishCaptureCopies {
    bool attempted = false;
    std::string system_prompt;
    std::string user_message;
    std::optional<std::string> first_response;
    bool retry_used = false;
    std::optional<std::string> retry_system_prompt;
    std::optional<std::string> retry_response;
    std::string outcome_label;  // empty: none set
};

struct PolishStepResult {
    std::string raw_transcript;
    std::string text;  // the working text: the kept polish or the speech text
    PolishRecord record;
    config::AppContentDepth depth = config::AppContentDepth::Off;
    llm::CapturedContext context;
    std::optional<std::uint32_t> context_ms;
    std::vector<std::string> context_sources;
    std::optional<std::string> context_label;
    PolishCaptureCopies copies;
    std::optional<std::string> cancel_log;  // set when a checkpoint saw the cancel
};

// From the mode's context capture to the kept text (the field-tail step
// included). The cancel checkpoints before and during the requests end it
// with `cancel_log` set.
runtime::Task<PolishStepResult> run_polish(PolishInput in, PolishPorts ports);

// Rounded as the timing record keeps them.
history::PolishScoresSnap polish_scores_snap(float kept, float added, std::uint16_t spoken,
                                             std::uint16_t added_words);

}  // namespace orvel::pipeline
