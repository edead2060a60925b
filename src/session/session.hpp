#pragma once
// Dictation session control: the one start, stop, cancel and toggle of a
// dictation. Every caller passes the application state and its own
// `is_recording` flag (the recording-active flag); nothing is returned, every
// outcome shows in the state, the overlay, the tray and the log.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/runtime.hpp"
#include "voice/mode_health.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::session {

using RecordingActive = std::shared_ptr<std::atomic<bool>>;

// Idle -> Starting -> Recording: target, clipboard, overlay, cue, media pause
// and the microphone. Refused unless the state is Idle.
runtime::Task<void> start_dictation(std::shared_ptr<app_state::AppState> state,
                                    RecordingActive recording_active);

// Recording -> Processing: stops the microphone, keeps the last capture and
// hands it to processing. During Starting it only asks the start to stop
// once the microphone runs.
runtime::Task<void> stop_dictation(std::shared_ptr<app_state::AppState> state,
                                   RecordingActive recording_active);

// Throws away a dictation that is starting or recording; leaves one that is
// being processed alone.
runtime::Task<void> cancel_dictation(std::shared_ptr<app_state::AppState> state,
                                     RecordingActive recording_active);

// A dictation whose transcript goes to the Ask assistant: refused (an info
// line only) while dictation is off or a dictation is under way; otherwise
// the next start is marked as an Ask session and started.
runtime::Task<void> start_ask_orvel(std::shared_ptr<app_state::AppState> state);

// Starts in Idle, stops in Starting or Recording, ignored in Processing.
runtime::Task<void> toggle_dictation(std::shared_ptr<app_state::AppState> state,
                                     RecordingActive recording_active);

// The user's cancel: in Starting or Recording the dictation is cancelled; in
// Processing the processing task's token is cancelled and the overlay shows
// "Cancelling" until it winds down; in Idle the token is cancelled and the
// overlay returns to idle.
runtime::Task<void> request_cancel(std::shared_ptr<app_state::AppState> state);

// Milliseconds from the dictation's beginning to its first audio; takes both
// instants out of the state. None without a start, without audio, at 0 ms or
// beyond the 32-bit range.
runtime::Task<std::optional<std::uint32_t>> take_mic_open_ms(app_state::AppState& state,
                                                             std::uint64_t frames_captured);

// Appends "<microseconds since the epoch>\t<marker>\n" to latency-trace.log
// in the data directory while latency tracing is on; errors are ignored.
void latency_trace_write(std::string_view marker);

}  // namespace orvel::session
