#pragma once
// Turning the gated recording into text: up to three attempts, each on an
// operating-system thread of its own that answers through a channel, while
// the processing task waits for the answer, a wall-clock deadline or the
// user's cancel. Retriable service faults and time-outs are retried after a
// back-off of 1 s and then 2 s; every time-out lengthens the next deadline.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/vad.hpp"
#include "common/error.hpp"
#include "config/json_reader.hpp"
#include "config/stt_config.hpp"
#include "pipeline/ticker.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "stt/provider.hpp"

namespace orvel::pipeline {

using ProviderKeys = config::json::StringMap;

// Creates the speech provider for one attempt, on the attempt's thread (the
// application's create_provider_sync; tests pass a scripted provider).
using ProviderFactory = std::function<Result<std::unique_ptr<stt::STTProvider>>(
    const config::STTConfig& stt, const ProviderKeys& keys, bool word_timestamps)>;

// Everything one attempt's thread touches, owned by the job or shared.
struct TranscribeJob {
    config::STTConfig stt;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<std::uint32_t> voiced_ms;
    ProviderKeys api_keys;
    std::shared_ptr<const std::vector<float>> samples;
    runtime::CancellationToken cancel;  // the attempt's own token
    // When the attempt's wait gives up; the provider stops waiting there too.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    audio::VADConfig vad;
    // The speech segments of `samples` under `vad`, when already found.
    std::shared_ptr<const std::vector<audio::SpeechSegment>> segments;
    std::uint32_t sample_rate = 16000;
    bool word_timestamps = true;
    std::shared_ptr<const ProviderFactory> create_provider;
};

// Blocking. A voiced time under 100 ms gives an empty transcript without any
// provider being made; a cancelled token fails with "cancelled".
Result<stt::TranscriptionResult> run_transcribe_job(const TranscribeJob& job);

// The deadline after a time-out of `deadline_secs`: half as long again
// (rounded up), never shorter, at most the cap.
std::uint64_t next_deadline_secs(std::uint64_t deadline_secs, std::uint64_t cap_secs);
// 1 s after the first attempt, 2 s after the second.
std::uint64_t backoff_secs(std::uint32_t attempt);

// The clock of the attempt loop, injectable so tests need not wait.
struct RetryClock {
    // The length of one second of deadline and tick.
    std::chrono::steady_clock::duration second = std::chrono::seconds(1);
    // Waits a back-off unless cancelled (true when cancelled); the default is
    // runtime::sleep_unless_cancelled.
    std::function<runtime::Task<bool>(std::chrono::steady_clock::duration,
                                      runtime::CancellationToken)>
        sleep;
};

struct TranscriptionRequest {
    TranscribeJob job;  // a template: each attempt gets a copy with its own token
    std::chrono::seconds timeout{45};
    std::uint64_t timeout_max_seconds = 120;
    ProgressContext context;
    bool capture_silent = false;
    // The first of the mode's languages, or none ("auto" in the records).
    std::optional<std::string> language_label;
};

enum class TranscriptionEnd { Transcribed, Failed, Cancelled, Blank };

// How the last attempt failed, so callers need not read error texts.
enum class FailureKind { TimedOut, ThreadDied, Provider };

struct TranscriptionOutcome {
    TranscriptionEnd end = TranscriptionEnd::Cancelled;
    std::optional<stt::TranscriptionResult> result;  // Transcribed, Blank
    std::string transcript;                          // trimmed
    std::uint32_t stt_ms = 0;                        // first attempt's start to the accepted answer
    std::string mode_label;                          // "Cloud", "Local", "Hybrid"
    std::string language_label;                      // first language or "auto"
    // Failed: the error, its kind and what the overlay shows.
    std::optional<Error> error;
    FailureKind failure = FailureKind::Provider;
    std::string overlay_message;
    bool can_retranscribe = false;
    // Cancelled: the line logged at the checkpoint that noticed it.
    std::string cancel_log;
    std::uint64_t last_deadline_secs = 0;
    std::uint32_t attempts = 0;
};

// The attempt loop with its ticker and the handling after it. Progress goes
// to `progress` (the overlay's Processing event); the failure's overlay text
// is left to the caller with the outcome.
runtime::Task<TranscriptionOutcome> transcribe_with_retries(TranscriptionRequest request,
                                                            runtime::CancellationToken task_token,
                                                            ProgressSink progress,
                                                            RetryClock clock = {});

// The fix code of a dictation whose speech service refused the API key
// (401 or 403): the windows open the provider keys for it.
inline constexpr std::string_view kKeyRefusedFixCode = "cloud_key_refused";

// Whether the failed transcription's service refused the key.
bool refused_key(const TranscriptionOutcome& outcome);

}  // namespace orvel::pipeline
