/*
 * Runs one dictation's recording through speech recognition, with up to three attempts, and
 * reports how it ended. A coroutine starts each attempt on a detached thread and waits for its
 * answer on a one-slot channel, racing that wait against the user's cancel and the attempt's
 * deadline. The thread builds the provider and does the transcribing, so the coroutine never
 * blocks on it. Timeouts and retriable errors lead to a pause and another attempt; other failures
 * end the loop. The ticker runs beside the loop, shares the attempt number with it and is stopped
 * before the outcome is filled in.
 */
#include "pipeline/transcription.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "catalog/queries.hpp"
#include "common/text.hpp"
#include "config/latency_trace.hpp"
#include "config/settings_json.hpp"
#include "log/log.hpp"
#include "runtime/channel.hpp"
#include "runtime/race.hpp"
#include "stt/strategy.hpp"
#include "take/speech_gate.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::pipeline {
namespace {

// What the pill, the main window and the set-up wizard say about a failed
// transcription: what happened and what to do next. The error's own text
// ("Network error (retriable: true)") is for the log line above it.
std::string transcription_failure_sentence(FailureKind failure, const Error& error,
                                           std::uint64_t deadline_secs) {
    using Kind = stt::TranscriptionError::Kind;
    // These two kinds are tested before the error is looked at, because the retry loop makes their
    // errors from plain text and the kind alone says what happened.
    if (failure == FailureKind::TimedOut)
        return fmt::format(
            "Speech recognition timed out after {} s. Check your connection, then press Retry.",
            deadline_secs);
    if (failure == FailureKind::ThreadDied)
        return "Speech recognition stopped unexpectedly. Press Retry to transcribe again.";
    // An error that is no TranscriptionError, such as a missing key reported while the provider
    // was being built, already holds a sentence for the user and is shown as it is.
    const auto* fault = stt::transcription_error(error);
    if (!fault) return error.message();
    switch (fault->kind) {
        case Kind::Network:
            return "Couldn't reach the speech service. Check your internet connection, then "
                   "press Retry.";
        case Kind::Api:
            // The single codes come before the range test and the catch-all: 401 asks for a new
            // key, 429 for patience, 503 reads as a failed service, and what is left, such as 400,
            // as a refused recording.
            if (fault->status == 401 || fault->status == 403)
                return "The speech service refused the API key. Check the key in Settings → "
                       "AI & Models.";
            if (fault->status == 429)
                return "The speech service hit its rate limit. Wait a minute, then press Retry.";
            if (fault->status >= 500)
                return fmt::format("The speech service failed (error {}). Press Retry in a moment.",
                                   fault->status);
            return fmt::format(
                "The speech service turned the recording down (error {}). Press Retry, or "
                "pick another engine in Settings.",
                fault->status);
        case Kind::Local:
            return fault->server_down
                       ? "The local speech engine isn't running. Start it in Settings → AI "
                         "& Models, then press Retry."
                       : "The local speech engine couldn't transcribe this. Press Retry, or "
                         "restart the engine in Settings.";
        case Kind::Unknown: break;
    }
    return error.message();
}

using stt::TranscriptionResult;
using Answer = Result<TranscriptionResult>;
using AnswerChannel = runtime::Channel<Answer>;

// A token cancelled with its parent, and on its own when its attempt is
// given up; the parent forgets it when the attempt ends.
class ChildToken {
public:
    // The callback holds its own handle to the child's state, not a pointer to this object. It is
    // registered in the body, when both tokens already exist.
    explicit ChildToken(runtime::CancellationToken parent) : parent_(std::move(parent)) {
        callback_ = parent_.on_cancel([child = child_] { child.cancel(); });
    }
    // One of these is made per attempt on the same parent, so without the removal the callbacks of
    // finished attempts would pile up there.
    ~ChildToken() { parent_.remove_callback(callback_); }
    ChildToken(const ChildToken&) = delete;
    ChildToken& operator=(const ChildToken&) = delete;

    const runtime::CancellationToken& token() const { return child_; }
    void cancel() const { child_.cancel(); }

private:
    runtime::CancellationToken parent_;
    runtime::CancellationToken child_;
    std::uint64_t callback_ = 0;
};

// The attempt's thread: whatever happens, the channel learns of it, either
// the answer or (closed without one) that the job died.
void attempt_thread(TranscribeJob job, std::shared_ptr<AnswerChannel> channel) {
    config::latency_trace_write("stt_job_started");
    bool sent = false;
    // An exception leaving a thread's function would end the whole process, so it is caught here
    // and turned into a closed channel.
    try {
        Answer answer = run_transcribe_job(job);
        sent = channel->try_send(boost::system::error_code{},
                                 std::optional<Answer>(std::move(answer)));
    } catch (...) {
        sent = false;
    }
    // Without the close, a waiter that has no deadline would wait until the user cancels.
    if (!sent) channel->close();
}

// Closed means the thread ended without delivering an answer. Answered covers both a transcript
// and an error the job returned.
enum class WaitEnd { Cancelled, Deadline, Closed, Answered };

// The default end is Cancelled, which lets the wait return an untouched value on a cancel. The
// answer is set for Answered and empty for the other ends.
struct Waited {
    WaitEnd end = WaitEnd::Cancelled;
    std::optional<Answer> answer;
};

// Each wrapper adds one optional around the answer. From the outside in, an empty one means
// cancelled, deadline passed, then channel closed, so they have to be unwrapped in that order.
runtime::Task<Waited> wait_for_answer(std::shared_ptr<AnswerChannel> channel,
                                      std::optional<std::chrono::steady_clock::duration> deadline,
                                      runtime::CancellationToken token) {
    Waited w;
    std::optional<std::optional<Answer>> received;
    if (deadline) {
        auto receiving = runtime::receive(*channel);
        auto timed = runtime::with_timeout(*deadline, std::move(receiving));
        auto racing = runtime::race_cancel(token, std::move(timed));
        auto raced = co_await std::move(racing);
        if (!raced) co_return w;
        if (!*raced) {
            w.end = WaitEnd::Deadline;
            co_return w;
        }
        // Two layers come off here, the cancel's and the time-out's; what remains is the channel's
        // own optional, tested below for both branches.
        received = std::move(**raced);
    } else {
        // With no deadline the wait ends by an answer, a closed channel or a cancel.
        auto receiving = runtime::receive(*channel);
        auto racing = runtime::race_cancel(token, std::move(receiving));
        auto raced = co_await std::move(racing);
        if (!raced) co_return w;
        received = std::move(*raced);
    }
    if (!*received) {
        w.end = WaitEnd::Closed;
        co_return w;
    }
    w.end = WaitEnd::Answered;
    w.answer = std::move(**received);
    co_return w;
}

// Decides whether another attempt may help. Errors that are no TranscriptionError are final, so a
// missing key fails on the first attempt. A local fault counts as retriable when the server is
// down, whatever its retriable flag says.
bool is_retriable(const Error& e) {
    const auto* te = stt::transcription_error(e);
    if (!te) return false;
    switch (te->kind) {
        case stt::TranscriptionError::Kind::Network:
        case stt::TranscriptionError::Kind::Api: return te->retriable;
        case stt::TranscriptionError::Kind::Local: return te->server_down;
        case stt::TranscriptionError::Kind::Unknown: break;
    }
    return false;
}

// Whole seconds of deadline as a duration; none when it cannot be held.
std::optional<std::chrono::steady_clock::duration> deadline_duration(
    std::uint64_t secs, std::chrono::steady_clock::duration second) {
    using D = std::chrono::steady_clock::duration;
    // At least one clock tick, so that a zero-length second cannot cause a division by zero on the
    // next line.
    const auto unit = std::max<D::rep>(second.count(), 1);
    // Half of the largest duration is the limit, because the caller adds the result to the current
    // time and that sum must fit as well.
    if (secs > static_cast<std::uint64_t>(std::numeric_limits<D::rep>::max() / unit) / 2)
        return std::nullopt;
    return D(static_cast<D::rep>(secs) * unit);
}

// Clamped at both ends: a zero or negative span gives 0, and anything beyond about 49.7 days gives
// the largest 32-bit value.
std::uint32_t millis_since(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (ms <= 0) return 0;
    return ms > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(ms);
}

std::uint32_t saturate_u32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

}  // namespace

// Does the work of one attempt on that attempt's thread and blocks until it is done. The checks
// run from cheap to costly, and the provider is told the cancel token and deadline before any
// audio is given to it.
Result<TranscriptionResult> run_transcribe_job(const TranscribeJob& job) {
    if (job.cancel.is_cancelled()) return fail("cancelled");
    // Too little voice counts as a success with empty text, which the retry loop reports as Blank.
    // As this comes before the provider is built, a silent take needs neither key nor model. An
    // unset voiced_ms skips the test.
    if (job.voiced_ms && *job.voiced_ms < MIN_VOICED_MS) {
        TranscriptionResult empty;
        empty.language = "unknown";
        return empty;
    }
    if (!job.create_provider || !*job.create_provider) return fail("no speech provider configured");
    auto provider = (*job.create_provider)(job.stt, job.api_keys, job.word_timestamps);
    if (!provider) return fail(std::move(provider.error()));
    // A successful result may still hold a null pointer, and the provider is dereferenced from the
    // next line on.
    if (!*provider) return fail("no speech provider configured");
    (*provider)->bound_attempt(stt::AttemptBounds{job.cancel, job.deadline});
    config::latency_trace_write("stt_provider_ready");

    const std::string model = text::eq_ignore_ascii_case(job.stt.provider, "local")
                                  ? job.stt.local_model.value_or("sensevoice")
                                  : job.stt.cloud_transcription_model.value_or("");
    const auto strategy = catalog::stt_strategy_for(job.stt.provider, model);
    const float window = catalog::stt_max_window_sec(job.stt.provider, model);
    const double overlap_secs = std::max(0.0f, catalog::stt_overlap_sec(job.stt.provider, model));
    // Turns the overlap from seconds into samples: 0.5 s at 16,000 Hz is 8,000. A result below one
    // sample stays at 1. The upper test is needed because casting a double that size_t cannot hold
    // is undefined.
    const double overlap_exact = std::round(static_cast<double>(job.sample_rate) * overlap_secs);
    std::size_t overlap = 1;
    if (overlap_exact >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        overlap = std::numeric_limits<std::size_t>::max();
    else if (overlap_exact >= 1.0)
        overlap = static_cast<std::size_t>(overlap_exact);

    log::info(PIPELINE_LOG_TARGET, "Starting transcription with {} strategy={} model={}",
              (*provider)->name(), catalog::strategy_name(strategy), model);
    const audio::VADProcessor detector(job.vad);
    // A view into the job's samples, not a copy, so the job has to outlive the call below. A null
    // pointer gives an empty span.
    const std::span<const float> samples =
        job.samples ? std::span<const float>(*job.samples) : std::span<const float>();
    std::optional<std::string_view> language, prompt;
    if (job.language) language = *job.language;
    if (job.prompt) prompt = *job.prompt;
    return stt::transcribe_with_strategy(**provider, samples, job.sample_rate, window, detector,
                                         language, prompt, strategy, overlap, job.cancel,
                                         job.segments.get());
}

// Grows the deadline by half, rounded up, and then applies the cap: 30 gives 45, and 45 gives 68,
// or 60 under a cap of 60. The guard keeps 3 * d + 1 from overflowing. The cap has the last word,
// so a deadline already above it shrinks.
std::uint64_t next_deadline_secs(std::uint64_t d, std::uint64_t cap) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t grown = d > (kMax - 1) / 3 ? kMax : (3 * d + 1) / 2;
    return std::min(std::max(grown, d), cap);
}

// Doubles from one second: attempts 1, 2 and 3 give 1, 2 and 4. The shift stops at 62 to stay
// inside 64 bits. The retry loop pauses after attempts 1 and 2, so it waits 1 s and then 2 s.
std::uint64_t backoff_secs(std::uint32_t attempt) {
    return attempt <= 1 ? 1 : std::uint64_t{1} << std::min<std::uint32_t>(attempt - 1, 62);
}

// The parameters are taken by value so that they live in the coroutine's frame and stay valid
// across each co_await.
runtime::Task<TranscriptionOutcome> transcribe_with_retries(TranscriptionRequest req,
                                                            runtime::CancellationToken token,
                                                            ProgressSink progress,
                                                            RetryClock clock) {
    // A replacement must keep the meaning of the result: true says the pause was cut short by a
    // cancel.
    if (!clock.sleep) {
        clock.sleep = [](std::chrono::steady_clock::duration d, runtime::CancellationToken t) {
            return runtime::sleep_unless_cancelled(d, std::move(t));
        };
    }
    TranscriptionOutcome out;
    out.mode_label = std::string(config::to_text(req.job.stt.mode));
    out.language_label = req.language_label.value_or("auto");
    // A negative timeout becomes 0. The cap is not applied here but when the deadline grows: with
    // a timeout of 90 and a maximum of 60, the first attempt gets 90 s and one after a timeout 60
    // s.
    std::uint64_t deadline =
        static_cast<std::uint64_t>(std::max<std::int64_t>(req.timeout.count(), 0));
    const std::uint64_t cap = std::max<std::uint64_t>(req.timeout_max_seconds, 1);
    const std::uint32_t expected = saturate_u32(std::max<std::uint64_t>(deadline, 1));

    log::info(PIPELINE_LOG_TARGET,
              "Starting transcription (provider will be created on OS thread, chunked + prompt "
              "chaining), timeout {}s",
              deadline);
    // Shared with the ticker, which reads it at each tick from the run time; hence atomic and
    // owned by both.
    auto attempt_counter = std::make_shared<std::atomic<std::uint32_t>>(1);
    auto ticker = ProcessingTicker::start(progress, req.context, expected, attempt_counter, token,
                                          clock.second);
    config::latency_trace_write("stt_ticker_started");
    const auto started = std::chrono::steady_clock::now();

    enum class LoopEnd { Cancelled, Failed, Transcribed };
    LoopEnd end = LoopEnd::Failed;
    std::optional<Error> last_error;
    FailureKind failure = FailureKind::Provider;
    std::optional<TranscriptionResult> result;
    // Records the end and its log line but cannot leave the loop, so each use is followed by a
    // break.
    auto cancelled = [&](const char* line) {
        log::info(PIPELINE_LOG_TARGET, "{}", line);
        out.cancel_log = line;
        end = LoopEnd::Cancelled;
    };

    for (std::uint32_t n = 1; n <= 3; ++n) {
        attempt_counter->store(n);
        out.attempts = n;
        if (token.is_cancelled()) {
            cancelled("Transcription cancelled by user");
            break;
        }
        // Shows the retry at once instead of at the ticker's next tick. The text has to match what
        // ticker_message gives for this attempt, or the overlay would change wording a moment
        // later.
        if (n >= 2 && progress) {
            ProcessingProgress p;
            p.elapsed_secs = saturate_u32(
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count()));
            p.expected_secs = expected;
            p.attempt = n;
            p.message = "Retry " + std::to_string(n) + "/3";
            p.is_voice_edit = req.context.is_voice_edit;
            p.context_active = req.context.context_active;
            p.context_label = req.context.context_label;
            p.context_sources = req.context.context_sources;
            progress(p);
        }

        // A fresh token per attempt, so giving up one attempt does not cancel the next, while a
        // cancel by the user reaches whichever is running.
        ChildToken attempt_token(token);
        // A copy, since the job is moved into the thread and a retry needs the request's job
        // again.
        TranscribeJob job = req.job;
        job.cancel = attempt_token.token();
        const auto limit = deadline_duration(deadline, clock.second);
        // The job gets the same limit as a point in time, so the work can end itself at about the
        // moment the wait below gives up.
        if (limit) job.deadline = std::chrono::steady_clock::now() + *limit;
        auto channel = runtime::make_channel<Answer>(1);
        // Detached because a stuck call must not hold up the retry or a cancel. The thread owns
        // its job and a share of the channel, so a late answer still has a valid place to go and
        // is dropped with it.
        std::thread(attempt_thread, std::move(job), channel).detach();
        config::latency_trace_write("stt_job_spawned");

        auto waiting = wait_for_answer(channel, limit, token);
        Waited waited = co_await std::move(waiting);
        if (waited.end == WaitEnd::Cancelled) {
            cancelled("Transcription cancelled by user (during wait)");
            break;
        }
        if (waited.end == WaitEnd::Deadline) {
            // The given-up attempt stops at its next check instead of
            // running on beside the retry.
            attempt_token.cancel();
            log::warn(PIPELINE_LOG_TARGET,
                      "Transcription attempt {} hit wall-clock deadline after {}s", n, deadline);
            if (n == 3) {
                last_error = Error("Transcription timed out");
                failure = FailureKind::TimedOut;
                end = LoopEnd::Failed;
                break;
            }
            const std::uint64_t b = backoff_secs(n);
            // Timeouts are what lengthen the deadline; a retriable error keeps it. Three timeouts
            // from 30 s under a cap of 120 s allow 30, 45 and 68 s.
            deadline = next_deadline_secs(deadline, cap);
            log::info(PIPELINE_LOG_TARGET,
                      "Retrying transcription after timeout: backoff {}s, next deadline {}s", b,
                      deadline);
            // Scaled by the clock's second, like the deadlines: with a second of 10 ms, a backoff
            // of 2 lasts 20 ms.
            const auto pause = clock.second * static_cast<std::int64_t>(b);
            auto sleeping = clock.sleep(pause, token);
            const bool stopped = co_await std::move(sleeping);
            if (stopped) {
                cancelled("Transcription cancelled by user (during timeout backoff)");
                break;
            }
            continue;
        }
        // A thread that died is not retried; the user is asked to press Retry instead.
        if (waited.end == WaitEnd::Closed) {
            last_error = Error("Transcription thread panicked");
            failure = FailureKind::ThreadDied;
            end = LoopEnd::Failed;
            break;
        }
        Answer& answer = *waited.answer;
        if (answer) {
            result = std::move(*answer);
            last_error.reset();
            end = LoopEnd::Transcribed;
            break;
        }
        // A cancel can also come back as the job's own error. Testing the token before the error
        // is stored keeps it from being reported as a failure or retried.
        if (token.is_cancelled()) {
            cancelled("Transcription cancelled by user (STT thread)");
            break;
        }
        last_error = std::move(answer.error());
        failure = FailureKind::Provider;
        end = LoopEnd::Failed;
        if (!is_retriable(*last_error) || n == 3) break;
        const std::uint64_t b = backoff_secs(n);
        log::info(PIPELINE_LOG_TARGET, "Transcription error (retriable): {}",
                  last_error->to_string());
        log::info(PIPELINE_LOG_TARGET,
                  "Transcription attempt {} failed (retriable), backing off {}s", n, b);
        const auto pause = clock.second * static_cast<std::int64_t>(b);
        auto sleeping = clock.sleep(pause, token);
        const bool stopped = co_await std::move(sleeping);
        if (stopped) {
            cancelled("Transcription cancelled by user (during retry backoff)");
            break;
        }
    }
    // Stopped before any outcome is returned, so no progress update can reach the overlay after
    // the result.
    ticker->stop();
    out.last_deadline_secs = deadline;

    if (end == LoopEnd::Cancelled) {
        out.end = TranscriptionEnd::Cancelled;
        co_return out;
    }
    if (end == LoopEnd::Failed) {
        // Each path that leaves the loop as Failed has stored last_error, so it can be
        // dereferenced here. It is moved out at the end of this block, after the log and the
        // sentence have used it.
        log::error(PIPELINE_LOG_TARGET, "Transcription failed: {}", last_error->to_string());
        out.end = TranscriptionEnd::Failed;
        out.failure = failure;
        out.overlay_message = transcription_failure_sentence(failure, *last_error, deadline);
        out.can_retranscribe = req.job.samples && !req.job.samples->empty() && !req.capture_silent;
        out.error = std::move(last_error);
        co_return out;
    }

    // Counted from before the first attempt, so failed attempts and the pauses between them are
    // included.
    out.stt_ms = millis_since(started);
    // A cancel that arrives together with a good answer still wins: the text is dropped and the
    // outcome carries no result.
    if (token.is_cancelled()) {
        log::info(PIPELINE_LOG_TARGET, "Transcription cancelled by user (after STT)");
        out.cancel_log = "Transcription cancelled by user (after STT)";
        out.end = TranscriptionEnd::Cancelled;
        co_return out;
    }
    // The transcript is a trimmed copy, made before the result is moved; the result keeps its text
    // untrimmed.
    out.transcript = std::string(text::trim(result->text));
    out.result = std::move(result);
    if (out.transcript.empty()) {
        log::info(PIPELINE_LOG_TARGET,
                  "Transcription empty (no speech), skipping save and injection");
        out.end = TranscriptionEnd::Blank;
        co_return out;
    }
    out.end = TranscriptionEnd::Transcribed;
    co_return out;
}

// Uses the same two status codes as the sentence about a refused key; change both together, or the
// message and this answer will disagree.
bool refused_key(const TranscriptionOutcome& outcome) {
    if (outcome.end != TranscriptionEnd::Failed || !outcome.error) return false;
    const auto* fault = stt::transcription_error(*outcome.error);
    return fault && fault->kind == stt::TranscriptionError::Kind::Api &&
           (fault->status == 401 || fault->status == 403);
}

}  // namespace orvel::pipeline
