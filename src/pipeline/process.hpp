#pragma once
// Taking one finished recording to its end: the starting layer (awaited by
// the caller) moves the session to Processing and spawns the processing
// task, which runs the speech gate, the transcription, the routing, polish,
// saving and insertion, watching the session's cancel token at fixed
// checkpoints, and always returns the session to Idle.
#include <memory>
#include <optional>
#include <string>

#include "pipeline/transcription.hpp"
#include "runtime/runtime.hpp"
#include "take/last_capture.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::pipeline {

// `insert_result` true: the result goes into the capture's target; false:
// only to the clipboard (re-transcription of a saved history entry).
// `shown`: the processing view, with this context, is already in the overlay
// (the stop puts it there before the microphone stops); it is not sent again.
runtime::Task<void> process_captured_audio(pipeline::LastCapture capture,
                                           std::shared_ptr<app_state::AppState> state,
                                           bool insert_result,
                                           std::optional<ProgressContext> shown = std::nullopt);

// The speech provider of a dictation: the state's local engines and its
// cloud speech endpoints.
std::shared_ptr<const ProviderFactory> default_provider_factory(
    const std::shared_ptr<app_state::AppState>& state);

// Claims the session for a re-transcription: Idle -> Processing under one
// hold of the state lock; false (and nothing changed) in any other state.
runtime::Task<bool> claim_processing_for_retranscribe(std::shared_ptr<app_state::AppState> state);

enum class RetranscribeStart { Started, Busy, NothingToTranscribe };

// The re-transcribe command's road: the stored capture, or the newest
// history entry's recording; processed with insert_result = !in_history.
runtime::Task<RetranscribeStart> retranscribe_last_capture(
    std::shared_ptr<app_state::AppState> state);

}  // namespace orvel::pipeline
