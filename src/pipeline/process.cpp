/*
 * Carries one finished recording from captured samples to inserted text, a presented answer or a
 * closing message. process_captured_audio prepares the session in its caller's coroutine, moves
 * its findings into one TaskInput and spawns processing_task, which outlives that call. The task
 * passes each stage's result to the next and notes in an EndState how far it got; end_sequence
 * turns that into the final overlay event and the Idle state. An exit that misses end_sequence is
 * caught by ProcessingCleanup's destructor. The audio_state mutex ties these together: state
 * changes and the tray updates that go with them happen while it is held.
 */
#include "pipeline/process.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include "app_state/app_state.hpp"
#include "app_state/notice.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "config/latency_trace.hpp"
#include "config/mode_catalog.hpp"
#include "config/mode_resolution.hpp"
#include "config/privacy.hpp"
#include "config/provider_keys.hpp"
#include "config/shared_config.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "pipeline/data_notices.hpp"
#include "pipeline/dictation_generation.hpp"
#include "pipeline/insert_result.hpp"
#include "pipeline/save_dictation.hpp"
#include "pipeline/session_hooks.hpp"
#include "pipeline/speech_provider.hpp"
#include "pipeline/transcription.hpp"
#include "runtime/race.hpp"
#include "stt/vocabulary.hpp"
#include "take/readings.hpp"
#include "take/speech_gate.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::pipeline {

using app_state::AppState;
using audio::AudioState;
namespace ev = overlay::ev;
using namespace std::chrono_literals;

namespace {

// Uses try_lock because the tray is updated while the audio_state lock is held, and waiting there
// for the config lock would hold up the session. A busy or absent config reads as enabled.
bool dictation_enabled_now(AppState& s) {
    if (!s.config) return true;
    auto guard = s.config->try_lock();
    if (!guard) return true;
    return (*guard)->config().dictation_enabled;
}

// A failed transcription also reaches a user who is not looking at the
// overlay; the notification service is not waited for.
void notify_transcription_failed(const std::shared_ptr<AppState>& state, const std::string& text) {
    if (state) app_state::post_notice(state->notifications, text);
}

// Call with the audio_state lock held, as the callers here do, so that the tray cannot be set from
// a state that has changed in the meantime.
void tray(AppState& s, SessionHooks& hooks, AudioState state) {
    (void)hooks.apply_tray_menu_state(dictation_enabled_now(s), state);
}

// Used for the first processing view and for the later progress events, so both carry the context
// fields and an update does not drop what the first view showed.
ev::Processing processing_notice(const ProcessingProgress& p) {
    ev::Processing e;
    e.elapsed_secs = p.elapsed_secs;
    e.expected_secs = p.expected_secs;
    e.attempt = p.attempt;
    e.message = p.message;
    e.is_voice_edit = p.is_voice_edit;
    e.context_active = p.context_active;
    e.context_label = p.context_label;
    e.context_sources = p.context_sources;
    return e;
}

// Without an app handle the event is dropped without an error, so callers need no check of their
// own.
void emit_event(AppState& s, std::string_view name, const nlohmann::json& payload) {
    if (s.app) s.app->emit(name, payload);
}

// Returns the session to Idle when the processing task ends any way other
// than through its end sequence.
class ProcessingCleanup {
public:
    // Holds the application state weakly but the audio state strongly: the clean-up does not
    // prolong the application's life, yet can still set the session to Idle once the application
    // is gone.
    explicit ProcessingCleanup(const std::shared_ptr<AppState>& state)
        : app_(state), audio_state_(state->audio_state) {}
    ProcessingCleanup(const ProcessingCleanup&) = delete;
    ProcessingCleanup& operator=(const ProcessingCleanup&) = delete;
    // A destructor cannot await the state lock, so the work goes to a spawned coroutine. clean_up
    // is static and takes its arguments by value because it runs on after this object is
    // destroyed.
    ~ProcessingCleanup() {
        if (disarmed_) return;
        try {
            runtime::spawn(clean_up(app_, audio_state_), "processing clean-up");
        } catch (...) {
            // The run time is gone (shut-down); nothing is left to reset.
        }
    }
    void disarm() { disarmed_ = true; }

private:
    static runtime::Task<void> clean_up(std::weak_ptr<AppState> app,
                                        std::shared_ptr<runtime::Mutex<AudioState>> audio_state) {
        auto state = app.lock();
        if (state) {
            // Media comes before the state check below, so the ducking guard is disarmed and
            // playback may resume even if the session has already left Processing.
            media_control::disarm_media_duck_guard(*state->media_guard);
            if (state->media) state->media->try_resume_after_dictation();
        }
        auto g = co_await audio_state->lock();
        // Any state other than Processing means the session has been moved on elsewhere, and it
        // must not be overwritten with Idle.
        if (*g != AudioState::Processing) co_return;
        log::error(PIPELINE_LOG_TARGET,
                   "Dictation processing ended abnormally; resetting overlay state");
        *g = AudioState::Idle;
        // Without the state there is no overlay or tray left to reset.
        if (!state) co_return;
        // Tray and overlay are reset with the state lock still held, so nobody who needs that lock
        // can change the state between the two.
        tray(*state, *state->session_hooks, AudioState::Idle);
        state->session_hooks->reset_overlay_state();
    }

    std::weak_ptr<AppState> app_;
    std::shared_ptr<runtime::Mutex<AudioState>> audio_state_;
    bool disarmed_ = false;
};

// What the spawned task needs, owned by value: the coroutine that builds it may return long before
// the task ends.
struct TaskInput {
    std::shared_ptr<AppState> state;
    config::AppConfig config;  // snippets replaced by the database's
    LastCapture capture;       // every field; the samples stay for the saved recording
    config::ModeModelRef voice;
    std::vector<std::string> languages;
    std::optional<std::string> prompt;
    ProgressContext context;
    // Both session flags are false for a voice edit, whatever the shared flags said.
    bool ask_session = false;
    bool refine_session = false;
    bool insert_result = true;
    runtime::CancellationToken token;  // already in the session's slot
    TakeReadings readings;             // today's statistics for the time-out
    // Stamped when the TaskInput is built, after the config and the readings are in hand, so the
    // time spent on those is not part of it.
    std::chrono::steady_clock::time_point processing_start = std::chrono::steady_clock::now();
};

// How the task got to its end sequence.
struct EndState {
    // Looked at first by end_sequence: a delivered dictation shows success even if a cancel
    // arrives afterwards.
    bool delivered = false;
    bool press_enter_notice = false;
    bool failed = false;  // the transcription failed and showed its error
    // Also true for a blank transcript; false means that the transcription gave nothing to route.
    bool has_transcript = false;
    bool blank = false;
    bool cancelled = false;
    // What the polish's context capture found, for the final overlay.
    bool context_active = false;
    std::optional<std::string> context_label;
    std::vector<std::string> context_sources;
};

// Logs and marks the cancel but ends nothing: the caller must still await end_sequence and return.
void cancel_line(EndState& end, std::string_view line) {
    log::info(PIPELINE_LOG_TARGET, "{}", line);
    end.cancelled = true;
}

// The references stay valid because processing_task awaits this call and its frame owns what they
// point to. The state lock is held from the first line to the last, so a session that needs it to
// start cannot have its overlay overwritten by this one's closing event.
runtime::Task<void> end_sequence(TaskInput& in, ProcessingCleanup& cleanup, const EndState& end,
                                 const runtime::CancellationToken& token, SessionHooks& hooks) {
    AppState& s = *in.state;
    auto g = co_await s.audio_state->lock();
    *g = AudioState::Idle;
    tray(s, hooks, AudioState::Idle);
    // Read before the closing events and handed to the delayed resets, which ties them to the
    // session that is ending here.
    const auto generation = session_generation();
    // The order of these branches matters. A failed transcription also has no transcript, so if
    // `failed` were not tested before `has_transcript`, the reset meant for cancels would wipe the
    // error just shown.
    if (end.delivered) {
        if (end.press_enter_notice) {
            hooks.emit_overlay_event(
                ev::Status{"Press Enter is off \u2014 enable in Commands", std::nullopt});
        } else {
            std::string last;
            {
                // The function is not given the text, so the count comes from the shared
                // last_text. The inner scope releases that lock before the words are counted.
                auto t = co_await s.last_text->lock();
                last = *t;
            }
            const auto words = count_words(last);
            ev::Success success;
            // A count of zero is not passed on; the event keeps its default instead of reporting 0
            // words.
            if (words != 0) success.word_count = words;
            success.copied = !in.insert_result;
            success.context_active = end.context_active;
            success.context_label = end.context_label;
            success.context_sources = end.context_sources;
            hooks.emit_overlay_event(success);
        }
        spawn_overlay_reset(s.session_hooks, 1600ms, generation);
    } else if (end.failed) {
        // The transcription already showed its error.
    } else if (!end.has_transcript || token.is_cancelled() || end.cancelled) {
        // A cancel shows no message. The token is read again here, so a cancel after the last
        // checkpoint still counts for an undelivered dictation, and a blank one then skips "No
        // speech detected".
        hooks.reset_overlay_state();
    } else if (!end.blank) {
        // The branch that handled the transcript showed its own outcome.
    } else if (in.capture.capture_silent) {
        // A silent capture points to the microphone and gets an error, for which no timed reset is
        // started here; a blank transcript from a capture with sound gets a status that is cleared
        // after 1.5 seconds.
        hooks.emit_overlay_event(ev::Error{"No sound from the microphone", false});
    } else {
        hooks.emit_overlay_event(ev::Status{"No speech detected", std::nullopt});
        spawn_overlay_reset(s.session_hooks, 1500ms, generation);
    }
    // Comes last on purpose: if anything above throws, the clean-up is still armed and runs.
    cleanup.disarm();
}

// Takes its input by value so that the coroutine frame owns it. Past the speech gate, each early
// return first awaits end_sequence; a new exit must do the same, or the session ends through the
// abnormal clean-up with its error log.
runtime::Task<void> processing_task(TaskInput in) {
    auto hooks = in.state->session_hooks;
    AppState& s = *in.state;
    // Created before the first stage, so an exception anywhere below still leads the session back
    // to Idle.
    ProcessingCleanup cleanup(in.state);
    EndState end;

    const runtime::CancellationToken token = in.token;

    GateInput gate;
    gate.stt = in.config.stt_config;
    gate.voice = in.voice;
    gate.sensitive = in.capture.sensitive;
    gate.local_stt_ready = hooks->local_stt_ready();
    gate.recorded = in.capture.samples;
    gate.prepared = in.capture.prepared;
    gate.sample_rate = in.capture.sample_rate;
    auto gated = run_speech_gate(std::move(gate));
    if (auto* refused = std::get_if<GateRefused>(&gated)) {
        log::warn(PIPELINE_LOG_TARGET, "Dictation refused: {}", refused->overlay_message);
        hooks->emit_overlay_event(ev::Error{refused->overlay_message, false});
        co_return;  // the clean-up returns the session to Idle
    }
    // From here the gate's settings, samples and rate feed the transcription, while the untouched
    // capture in `in` serves the recording, the history and the stored duration.
    auto& passed = std::get<GatePassed>(gated);
    config::latency_trace_write("speech_gate_passed");

    // An unmeasured length goes to the time-out as 0 with has_audio false, which keeps it apart
    // from a take that was measured at 0 ms.
    const bool has_audio = passed.measures.audio_length_ms.has_value();
    const std::uint32_t audio_ms = passed.measures.audio_length_ms.value_or(0);
    const auto timeout = transcription_timeout_from_stats(passed.stt, in.readings.stats_source,
                                                          in.readings.today, has_audio, audio_ms);
    config::latency_trace_write("stt_timeout_ready");

    TranscriptionRequest request;
    request.job.stt = passed.stt;
    // The job takes one language, the first in the list: {"de", "en"} sends "de". An empty list
    // leaves it unset, and the language label below with it.
    if (!in.languages.empty()) request.job.language = in.languages.front();
    request.job.prompt = in.prompt;
    request.job.voiced_ms = passed.measures.voiced_ms;
    for (const auto& [k, v] : config::effective_provider_keys(in.config))
        request.job.api_keys[k] = v;
    request.job.samples = passed.samples;
    request.job.vad = passed.vad;
    request.job.segments = passed.segments;
    request.job.sample_rate = passed.sample_rate;
    request.job.word_timestamps = true;
    // A factory supplied by the hooks wins; the default one, built from the application state,
    // steps in when they give none.
    request.job.create_provider = hooks->provider_factory();
    if (!request.job.create_provider)
        request.job.create_provider = default_provider_factory(in.state);
    request.timeout = timeout;
    request.timeout_max_seconds = passed.stt.transcription_timeout.timeout_max_seconds;
    request.context = in.context;
    request.capture_silent = in.capture.capture_silent;
    request.language_label = request.job.language;

    // Holds its own shared pointer to the hooks, so the callback does not depend on a reference
    // into this frame.
    auto sink = [hooks](const ProcessingProgress& p) {
        hooks->emit_overlay_event(processing_notice(p));
    };
    RetryClock clock;
    config::latency_trace_write("stt_request_built");
    auto outcome = co_await transcribe_with_retries(std::move(request), token, sink, clock);
    config::latency_trace_write("stt_outcome_ready");

    // Three of the four ends close the session here; Transcribed alone goes on to the routing.
    switch (outcome.end) {
        case TranscriptionEnd::Failed:
            // A refused key is fixed in the settings, not by trying again: the
            // pill offers Fix, which opens the keys (the take stays for a later
            // re-transcription).
            if (refused_key(outcome))
                hooks->emit_overlay_event(ev::NeedsFix{std::string(kKeyRefusedFixCode),
                                                       outcome.overlay_message,
                                                       config::find_active_mode(in.config).id});
            else
                hooks->emit_overlay_event(
                    ev::Error{outcome.overlay_message, outcome.can_retranscribe});
            // The setting governs the desktop notification alone; the overlay has shown the error
            // in either case.
            if (in.config.notifications.show_errors)
                notify_transcription_failed(in.state, outcome.overlay_message);
            end.failed = true;
            co_await end_sequence(in, cleanup, end, token, *hooks);
            co_return;
        case TranscriptionEnd::Cancelled:
            end.cancelled = true;
            co_await end_sequence(in, cleanup, end, token, *hooks);
            co_return;
        case TranscriptionEnd::Blank:
            // Set although the text is blank: without it end_sequence would take its reset branch
            // and the user would not learn that no speech was found.
            end.has_transcript = true;
            end.blank = true;
            co_await end_sequence(in, cleanup, end, token, *hooks);
            co_return;
        case TranscriptionEnd::Transcribed: end.has_transcript = true; break;
    }
    // Encoded and written while the transcript is routed, polished and
    // stored; a dictation that ends without a row takes it with it.
    std::shared_ptr<history::recording::NewRowRecording> recording;
    // A re-transcription, or a capture that already has a history row, starts no new recording.
    if (in.insert_result && !in.capture.history_id && in.config.privacy.keep_recordings &&
        in.capture.samples)
        recording = start_new_row_recording(new_uuid_v4(), in.capture.samples,
                                            in.capture.sample_rate, in.config.privacy);

    pipeline::RouteRequest route;
    route.transcript = outcome.transcript;
    route.capture = in.capture;
    route.config = in.config;
    route.insert_result = in.insert_result;
    route.ask_session = in.ask_session;
    route.refine_session = in.refine_session;
    route.token = token;
    route.stt = passed.stt;
    route.stt_ms = outcome.stt_ms;
    route.language = outcome.language_label;
    // Routing ends in one of three ways: a cancel with its log line, a transcript it handled
    // itself, or text that goes on to the polish.
    auto routed = co_await hooks->route_transcript(std::move(route));
    config::latency_trace_write("transcript_routed");
    if (routed.cancel_log) {
        cancel_line(end, *routed.cancel_log);
        co_await end_sequence(in, cleanup, end, token, *hooks);
        co_return;
    }
    // Tested before `handled`, so a cancel raised while the routing ran closes the session as
    // cancelled even if the routing dealt with the transcript.
    if (token.is_cancelled()) {
        cancel_line(end, "Transcription cancelled by user (before command/polish)");
        co_await end_sequence(in, cleanup, end, token, *hooks);
        co_return;
    }
    // Copied before the handled branch because end_sequence reads it for a delivered command as
    // well.
    end.press_enter_notice = routed.press_enter_notice;
    if (routed.handled) {
        end.delivered = routed.delivered;
        co_await end_sequence(in, cleanup, end, token, *hooks);
        co_return;
    }

    if (token.is_cancelled()) {
        cancel_line(end, "Transcription cancelled by user (before polish)");
        co_await end_sequence(in, cleanup, end, token, *hooks);
        co_return;
    }
    pipeline::PolishRequest polish;
    // Text left over by the routing replaces the transcript; with none given, the whole transcript
    // is polished.
    polish.transcript = routed.dictation_text.value_or(outcome.transcript);
    polish.passthrough = routed.passthrough;
    polish.language = outcome.language_label;
    polish.stt = passed.stt;
    polish.stt_ms = outcome.stt_ms;
    polish.recording_ms = passed.measures.audio_length_ms;
    polish.processing_start = in.processing_start;
    polish.capture = in.capture;
    polish.config = in.config;
    polish.insert_result = in.insert_result;
    polish.token = token;
    polish.state = in.state;
    auto polishing = hooks->polish(std::move(polish));
    auto polished = co_await std::move(polishing);
    config::latency_trace_write("polish_decided");
    if (polished.cancel_log) {
        cancel_line(end, *polished.cancel_log);
        co_await end_sequence(in, cleanup, end, token, *hooks);
        co_return;
    }
    const std::string final_text = polished.text;
    if (polished.trace) {
        end.context_sources = polished.trace->context_sources;
        // Active follows from the sources: a label without any source does not count as context.
        end.context_active = !end.context_sources.empty();
        end.context_label = polished.trace->context_label;
    }

    // The record is kept before anything is inserted.
    const config::DictationMode active = config::find_active_mode(in.config);
    // Without a detailed result an empty one stands in, so the timing and the metadata get no
    // pieces and no words instead of needing a check.
    const stt::TranscriptionResult result = outcome.result.value_or(stt::TranscriptionResult{});
    const PolishRecord polish_record = polished.trace ? polished.trace->record : PolishRecord{};
    const std::optional<std::uint32_t> context_ms =
        polished.trace ? polished.trace->context_ms : std::nullopt;
    // True when the routing asked for Enter and also handed back text of its own; an Enter request
    // without replaced text leaves it false.
    const bool press_enter_stripped = routed.press_enter && routed.dictation_text.has_value();
    const auto timing =
        build_dictation_timing(passed.stt, result, outcome.stt_ms, context_ms, polish_record,
                               press_enter_stripped, in.capture.mic_open_ms);
    DictationMetaInput meta_in;
    meta_in.final_text = final_text;
    meta_in.stt_latency_ms = outcome.stt_ms;
    meta_in.stt = passed.stt;
    meta_in.dictation_language = outcome.language_label;
    meta_in.mode = active;
    meta_in.auto_activated = in.capture.mode_auto_activated;
    meta_in.timing_json = timing.to_json();
    // The transcript as it was before routing and polish, kept beside final_text so that the
    // record holds both.
    meta_in.raw_stt = outcome.transcript;
    meta_in.pieces = result.pieces;
    meta_in.words = result.words;
    if (polished.trace) {
        meta_in.context = polished.trace->context;
        meta_in.app_source_used = polished.trace->app_source_used;
        meta_in.fidelity_flag = polished.trace->fidelity_flag;
    }

    DictationSaveRequest save;
    save.final_text = final_text;
    save.meta = dictation_history_meta(meta_in);
    save.target_app_name = in.capture.target_app_name;
    save.target_app_path = in.capture.target_app_path;
    // Measured on the raw capture and not on the gate's samples; a capture without samples counts
    // as 0 samples.
    save.duration_ms = audio_length_ms(in.capture.samples ? in.capture.samples->size() : 0,
                                       in.capture.sample_rate);
    save.is_retranscription = !in.insert_result;
    save.history_id = in.capture.history_id;
    save.samples = in.capture.samples;
    save.sample_rate = in.capture.sample_rate;
    save.privacy = in.config.privacy;
    save.recording = std::move(recording);
    save.app_names = in.state->app_names;
    auto save_work = [save] { return save_dictation(save); };
    // Saving runs on the blocking pool but is awaited, because the row's id is needed below for
    // the stored capture and the insertion time.
    const auto saved = co_await runtime::blocking(std::move(save_work));
    config::latency_trace_write(saved.entry_id ? "history_row_saved" : "history_row_not_saved");
    // The user hears of a lost dictation, or of a database moved aside,
    // without the insertion waiting for the notification service.
    boost::asio::post(runtime::blocking_pool(), [state = in.state, error = saved.save_error] {
        if (state) notify_after_dictation_save(*state, error);
    });

    // Marks the stored capture as having a row. A later retranscribe_last_capture reads in_history
    // and then processes it with insert_result false.
    if (saved.entry_id) {
        auto lc = co_await s.last_capture->lock();
        if (*lc) {
            (*lc)->history_id = saved.entry_id;
            (*lc)->in_history = true;
        }
    }
    if (saved.saved_event) emit_event(s, "transcription-saved", saved.saved_event->to_json());
    // Sent whether or not the row was saved, unlike the event above.
    emit_event(s, "dictation-result", nlohmann::json(final_text));

    // An answer is presented instead of inserted, so the delivery and its timing are skipped; it
    // counts as delivered and closes with the success view.
    if (polished.answer) {
        auto presenting = hooks->present_answer(*polished.answer, in.capture.target_app_name);
        co_await std::move(presenting);
        end.delivered = true;
        co_await end_sequence(in, cleanup, end, token, *hooks);
        co_return;
    }

    const auto insert_start = std::chrono::steady_clock::now();
    // The save lies behind this checkpoint, so a cancel here stops the insertion but leaves a
    // saved row in the history.
    if (token.is_cancelled()) {
        cancel_line(end, "Transcription cancelled by user (before insert)");
        co_await end_sequence(in, cleanup, end, token, *hooks);
        co_return;
    }
    pipeline::DeliveryRequest delivery{final_text, in.capture, in.config, in.insert_result};
    delivery.edit_actions = polished.edit_actions;
    // Either stage can ask for Enter, and one request is enough.
    delivery.press_enter = polished.press_enter || routed.press_enter;
    delivery.token = token;
    delivery.state = in.state;
    // Only the compositor insert inside the delivery races the token; the
    // gate, typing and key presses run to their end.
    auto delivering = hooks->deliver(std::move(delivery));
    const auto delivered = co_await std::move(delivering);
    config::latency_trace_write(
        delivered == pipeline::DeliveryEnd::Delivered ? "text_inserted" : "text_not_inserted");
    if (delivered == pipeline::DeliveryEnd::Cancelled) {
        cancel_line(end, "Transcription cancelled by user (during insert)");
        co_await end_sequence(in, cleanup, end, token, *hooks);
        co_return;
    }
    // Any other end leaves this false; end_sequence then shows nothing more, unless the token was
    // cancelled, since the transcript is neither missing nor blank.
    end.delivered = delivered == pipeline::DeliveryEnd::Delivered;
    const auto insert_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - insert_start)
                               .count();
    // The row was written before the insertion, so its duration is added afterwards, also for a
    // delivery that did not succeed. It is capped at UINT32_MAX, because a larger count would wrap
    // in the 32-bit field: 350 ms stays 350.
    auto patch_work = [id = saved.entry_id, insert_ms] {
        patch_insert_timing(id,
                            static_cast<std::uint32_t>(std::min<long long>(insert_ms, UINT32_MAX)));
    };
    co_await runtime::blocking(std::move(patch_work));

    co_await end_sequence(in, cleanup, end, token, *hooks);
}

}  // namespace

// The factory captures copies of the engine host and the service addresses, not the AppState
// pointer itself. Without configured endpoints it uses a default ServiceUrls.
std::shared_ptr<const ProviderFactory> default_provider_factory(
    const std::shared_ptr<AppState>& st) {
    stt::EngineHost host{st->local_models, stt::events_to(st->app), st->engine_links};
    const stt::ServiceUrls urls = st->endpoints ? st->endpoints->speech : stt::ServiceUrls{};
    return std::make_shared<const ProviderFactory>(
        [host, urls](const config::STTConfig& stt, const ProviderKeys& keys,
                     bool timestamps) -> Result<std::unique_ptr<stt::STTProvider>> {
            // Rebuilt on each call because the creation function wants a KeyMap by pointer; the
            // local one lives until that call has returned.
            config::KeyMap map(keys.begin(), keys.end());
            return pipeline::create_provider_sync(stt, &map, &host, timestamps, urls);
        });
}

// Returns once the task is spawned and the tray is handled, not when the text is inserted.
runtime::Task<void> process_captured_audio(LastCapture capture, std::shared_ptr<AppState> st,
                                           bool insert_result,
                                           std::optional<ProgressContext> shown) {
    auto hooks = st->session_hooks;
    AppState& s = *st;
    // The task's token is in the session's slot before anything else runs,
    // so a cancel from the moment the state reads Processing reaches it
    // (also one during the speech gate).
    config::latency_trace_write("processing_started");
    runtime::CancellationToken token;
    {
        // The state lock is taken first and held while the token slot is written; code that needs
        // both must keep this order to avoid a deadlock. For a re-transcription the state is
        // already Processing through its claim, and this write changes nothing.
        auto g = co_await s.audio_state->lock();
        *g = AudioState::Processing;
        auto slot = co_await s.cancel_token->write();
        *slot = token;
    }

    // This session's own copy: the snippets are replaced in it below, and the task works from it
    // to the end, so settings changed meanwhile do not reach a running dictation.
    auto cfg = co_await config::current_config(*s.config);
    config::latency_trace_write("processing_config_read");
    ProgressContext context;
    if (shown) {
        context = std::move(*shown);
    } else {
        context.is_voice_edit = capture.is_voice_edit;
        if (capture.is_voice_edit) {
            // A selection of nothing but white space is no context: "  " leaves the sources empty
            // and context_active false.
            if (capture.selected_text && !text::trim(*capture.selected_text).empty())
                context.context_sources = {"selection"};
            context.context_active = !context.context_sources.empty();
        } else {
            const OverlayContextHint hint =
                hooks->compute_overlay_context_hint(cfg, capture.target_app_name);
            // In a sensitive session the hint is ignored, so the overlay names no context sources.
            if (!capture.sensitive && hint.active) {
                context.context_label = hint.label;
                context.context_sources = hint.sources;
                context.context_active = true;
            }
        }
        ProcessingProgress first;
        // This view goes out before the time-out has been worked out from the statistics, hence a
        // fixed figure.
        first.expected_secs = 120;
        first.attempt = 1;
        first.is_voice_edit = context.is_voice_edit;
        first.context_active = context.context_active;
        first.context_label = context.context_label;
        first.context_sources = context.context_sources;
        hooks->emit_overlay_event(processing_notice(first));
        config::latency_trace_write("processing_shown");
    }

    // A fresh take's readings were made while it recorded; anything else
    // (a re-transcription, a take too short for them) reads them now.
    std::optional<TakeReadings> readings;
    if (insert_result) {
        // The exchange empties the slot, so readings serve one take at most. Those of another
        // generation or no longer current are dropped and read afresh; a re-transcription leaves
        // the slot alone.
        readings = s.take_readings.exchange(std::nullopt);
        if (readings &&
            (readings->generation != session_generation() || !readings_current(*readings)))
            readings.reset();
    }
    if (!readings) readings = co_await runtime::blocking([] { return read_take_readings(); });
    // When the readings carry no snippets, those of the config stay in force.
    if (readings->snippets) cfg.snippets = *readings->snippets;
    auto prompt = stt::build_transcription_vocabulary_prompt(readings->dictionary_terms,
                                                             cfg.formatting.custom_rules);
    config::latency_trace_write("vocabulary_ready");
    if (prompt)
        log::debug(PIPELINE_LOG_TARGET,
                   "Transcription vocabulary prompt (dict + literal replacement hints, {} chars)",
                   prompt->size());

    // The exchange must stand on the left of &&: with the voice edit tested first,
    // short-circuiting would skip it and the flag would survive into the next session.
    const bool ask = s.session_is_ask->exchange(false) && !capture.is_voice_edit;
    const bool refine = s.session_is_refine->exchange(false) && !capture.is_voice_edit;

    config::ModeModelRef voice;
    std::vector<std::string> languages;
    {
        // Mode, voice and languages are resolved while cfg is still whole; it is moved into the
        // task's input below.
        const config::DictationMode mode = config::find_active_mode(cfg);
        voice = config::resolve_voice_ref(cfg, mode);
        languages = config::resolve_languages(cfg, mode);
    }

    TaskInput in;
    in.state = st;
    in.config = std::move(cfg);
    in.capture = std::move(capture);
    in.voice = std::move(voice);
    in.languages = std::move(languages);
    in.prompt = std::move(prompt);
    in.context = std::move(context);
    in.ask_session = ask;
    in.refine_session = refine;
    in.insert_result = insert_result;
    in.token = token;
    in.readings = std::move(*readings);
    // From here the task runs by itself and may even finish before the next block. The locals
    // moved into its input must not be read any more.
    runtime::spawn(processing_task(std::move(in)), "processing task");
    // The tray's check may take a while (it can ask the sound server for
    // its microphones): done while the task runs, off the io threads so
    // that the task does not wait for it, unless the task has already ended
    // and put the tray back to idle (which it does under the same lock).
    {
        auto g = co_await s.audio_state->lock();
        if (*g == AudioState::Processing) {
            // Capturing by reference works because the blocking call is awaited, which keeps this
            // frame and both objects in place.
            auto set_tray = [&s, &hooks] { tray(s, *hooks, AudioState::Processing); };
            co_await runtime::blocking(std::move(set_tray));
        }
    }
    config::latency_trace_write("processing_tray_set");
}

// A caller that gets true must go on to process_captured_audio, which starts the task that brings
// the session back to Idle; the claim does not undo itself.
runtime::Task<bool> claim_processing_for_retranscribe(std::shared_ptr<AppState> st) {
    auto g = co_await st->audio_state->lock();
    // Test and write share one lock hold, so of two commands arriving together one claims the
    // session and the other gets false, reported as Busy.
    if (*g != AudioState::Idle) co_return false;
    *g = AudioState::Processing;
    co_return true;
}

runtime::Task<RetranscribeStart> retranscribe_last_capture(std::shared_ptr<AppState> st) {
    std::optional<LastCapture> capture;
    {
        auto g = co_await st->last_capture->lock();
        // Works on a copy so that the lock is free during the disk read and the processing.
        capture = *g;
    }
    if (!capture || !capture->usable()) {
        // The disk read happens before the claim, so the session stays Idle meanwhile and finding
        // nothing leaves no state to restore.
        auto load = [] { return pipeline::last_capture::load_from_disk(); };
        capture = co_await runtime::blocking(std::move(load));
        if (!capture) co_return RetranscribeStart::NothingToTranscribe;
        // A recording read back from disk lost the flag its dictation had:
        // the sensitive rule is applied again to the application it went to.
        const auto cfg = co_await config::current_config(*st->config);
        // The check can raise the flag but not clear it: a capture already marked sensitive stays
        // so, whatever the patterns say.
        if (cfg.privacy.sensitive_app_detection && capture->target_app_name)
            capture->sensitive =
                capture->sensitive ||
                config::foreground_matches_sensitive_patterns(cfg.privacy.sensitive_app_patterns,
                                                              *capture->target_app_name, "");
        // The loaded capture also becomes the stored one, so if it is usable the next
        // re-transcription can skip the disk.
        pipeline::last_capture::USABLE.store(capture->usable());
        auto g = co_await st->last_capture->lock();
        *g = *capture;
    }
    const bool claimed = co_await claim_processing_for_retranscribe(st);
    if (!claimed) co_return RetranscribeStart::Busy;
    // Read into a local before the capture is moved into the call below. A take without a history
    // row is inserted as a fresh dictation would be; one with a row goes to the clipboard.
    const bool insert = !capture->in_history;
    co_await process_captured_audio(std::move(*capture), st, insert);
    // Started means that the task is running; a failure after this point reaches the user through
    // the overlay and not through this result.
    co_return RetranscribeStart::Started;
}

}  // namespace orvel::pipeline
