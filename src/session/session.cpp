/*
 * Takes a dictation from key press to processing, moving audio_state from Idle through Starting
 * and Recording to Processing, or back to Idle on a cancel or failure. start_dictation claims the
 * state and a new session generation, gathers context from the foreground app, clipboard and
 * selection, then opens the microphone. stop_dictation collects the samples, packs them with that
 * context into a LastCapture and awaits process_captured_audio. Steps in between suspend, so a
 * start tests state and generation again before it goes on. Where audio_state and audio_capture
 * are locked together, audio_state comes first.
 */
#include "session/session.hpp"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <utility>

#include "app_state/app_state.hpp"
#include "common/text.hpp"
#include "config/latency_trace.hpp"
#include "config/mode_catalog.hpp"
#include "config/mode_resolution.hpp"
#include "config/paths.hpp"
#include "config/privacy.hpp"
#include "config/shared_config.hpp"
#include "hotkey/registry.hpp"
#include "log/log.hpp"
#include "media_control/pause_control.hpp"
#include "pipeline/dictation_generation.hpp"
#include "pipeline/process.hpp"
#include "pipeline/session_hooks.hpp"
#include "runtime/race.hpp"
#include "stt/local/engine_link.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::session {

using app_state::AppState;
using audio::AudioState;
using pipeline::ForegroundApp;
using pipeline::LastCapture;
using pipeline::OverlayContextHint;
using pipeline::SessionHooks;
namespace last_capture = pipeline::last_capture;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTarget = "orvel_voice";

// Counts the starts that reached the overlay, over the life of the process; it only numbers a
// marker in the latency trace.
std::atomic<std::uint64_t> LISTENING_EMIT_RUN{0};

// Never waits for the config lock: without a config, or while another holder has it, dictation
// counts as enabled. The answer only feeds the tray menu, so a passing wrong value blocks no
// dictation.
bool current_dictation_enabled(AppState& s) {
    if (!s.config) return true;
    auto guard = s.config->try_lock();
    if (!guard) return true;
    return (*guard)->config().dictation_enabled;
}

void tray(AppState& s, SessionHooks& hooks, AudioState state) {
    (void)hooks.apply_tray_menu_state(current_dictation_enabled(s), state);
}

// Returns a copy and lets the lock go, so the state may have changed by the time the caller acts
// on it. Code that changes the state must test it again while holding the lock itself.
runtime::Task<AudioState> read_state(AppState& s) {
    auto g = co_await s.audio_state->lock();
    co_return *g;
}

// The value is copied out and the lock released before the caller goes on, so no field lock is
// held across the caller's next await.
template <class T>
runtime::Task<T> read(runtime::Mutex<T>& m) {
    auto g = co_await m.lock();
    co_return *g;
}

template <class T, class V>
runtime::Task<void> write(runtime::Mutex<T>& m, V value) {
    auto g = co_await m.lock();
    *g = std::move(value);
}

template <class T>
runtime::Task<void> clear(runtime::Mutex<std::optional<T>>& m) {
    auto g = co_await m.lock();
    g->reset();
}

// Needs a known foreground app, the detection switched on and at least one pattern; with one of
// these absent the take is treated as not sensitive.
bool sensitive_for(const config::AppConfig& cfg, const std::optional<ForegroundApp>& fg) {
    if (!fg || !cfg.privacy.sensitive_app_detection || cfg.privacy.sensitive_app_patterns.empty())
        return false;
    return config::foreground_matches_sensitive_patterns(cfg.privacy.sensitive_app_patterns,
                                                         fg->process_name, fg->title);
}

// An enabled command asks for the clipboard by its include_clipboard flag or by being an AI
// prompt, whatever that flag says. Failing that, the active mode must have improvement, context
// and clipboard reading all switched on: with context off, read_clipboard alone gives false.
bool clipboard_wanted(const config::AppConfig& cfg) {
    for (const auto& c : cfg.commands) {
        if (!c.enabled) continue;
        if (c.context.include_clipboard) return true;
        if (std::holds_alternative<config::CommandActionSpec::AiPrompt>(c.action.value))
            return true;
    }
    const auto mode = config::find_active_mode(cfg);
    return mode.improve_enabled && mode.context.enabled && mode.context.read_clipboard;
}

// Only commands are looked at here, not the active mode. One enabled command that requires a
// selection, or includes it as context, is enough.
bool selection_wanted(const config::AppConfig& cfg) {
    for (const auto& c : cfg.commands) {
        if (!c.enabled) continue;
        if (c.selection_requirement != config::SelectionRequirement::None ||
            c.context.include_selection)
            return true;
    }
    return false;
}

// The local model whose WebSocket engine this take's speech goes to, as the
// speech gate will choose it; none for the cloud and the HTTP engine. A
// sensitive take may be moved to the local engine later: it connects then.
std::optional<std::string> websocket_engine_model(const config::AppConfig& cfg, bool sensitive) {
    if (sensitive) return std::nullopt;
    config::STTConfig stt = cfg.stt_config;
    // The active mode's voice can override the speech settings, so local or cloud is decided on
    // the merged copy and not on cfg.stt_config.
    stt = config::merge_stt_config_for_voice(
        std::move(stt), config::resolve_voice_ref(cfg, config::find_active_mode(cfg)));
    if (stt.mode != config::STTMode::Local) return std::nullopt;
    // An unset model means "sensevoice", but a model set to an empty string gives none, as
    // "whisper_base" does.
    std::string model = stt.local_model.value_or("sensevoice");
    if (model.empty() || model == "whisper_base") return std::nullopt;
    return model;
}

// Blank text and the literal word "null" both mean the default device. Other ids are trimmed, so "
// mic1 " becomes "mic1".
std::string device_id_of(const std::optional<std::string>& configured) {
    if (!configured) return "default";
    const auto id = text::trim(*configured);
    if (id.empty() || id == "null") return "default";
    return std::string(id);
}

std::string outer_message(const Error& e) {
    auto m = std::string(text::trim(e.message()));
    return m.empty() ? std::string("Could not open the microphone") : m;
}

overlay::OverlayEvent error_notice(std::string message) {
    return overlay::ev::Error{std::move(message), false};
}

// The start's state belongs to it only while it is Starting and no newer
// start has begun.
// The take has ended: the hotkeys' pressed state goes, and a hotkey list
// that saving the settings parked while the take ran is installed now.
void end_of_take(SessionHooks& hooks) {
    hooks.reset_dictation_registrations();
    if (auto parked = hotkey::take_pending_registrations())
        hooks.install_registrations(std::move(*parked));
}

// The state alone is not enough: if start 7 is cancelled and start 8 begins, the state is Starting
// again, and only the generation tells start 7 that it has lost. The answer holds only while the
// caller keeps the audio_state lock.
bool still_ours(AudioState state, std::uint64_t generation) {
    return state == AudioState::Starting && pipeline::session_generation() == generation;
}

// Runs the selection hook on a blocking thread and stores its text for the take. The handle
// carries two signals: `token` tells this task that its result is no longer wanted, and `finished`
// tells a waiting stop that the task is done.
runtime::Task<void> selection_capture(std::shared_ptr<AppState> st, app_state::TaskHandle handle,
                                      std::shared_ptr<SessionHooks> hooks) {
    auto work = [hooks] { return hooks->capture_selected_text(); };
    Result<std::optional<std::string>> got = std::optional<std::string>();
    try {
        got = co_await runtime::blocking(std::move(work));
    } catch (const std::exception& e) {
        // A thrown exception becomes an ordinary error, so control still reaches the lines below
        // that signal the end.
        got = std::unexpected(Error(e.what()));
    }
    if (!got) {
        log::warn(kTarget, "Selection capture task failed: {}", got.error().to_string());
    } else if (*got && !handle.token.is_cancelled()) {
        const std::optional<std::string> text = **got;
        co_await write(*st->captured_selection, text);
    }
    // A cancelled task leaves the flag alone, since by now it may describe the selection of a
    // newer take.
    if (!handle.token.is_cancelled()) st->selection_ready->store(true);
    // Signalled on success, failure and cancellation alike; without it a stop would sit out its
    // full 600 ms wait.
    handle.finished.cancel();
}

// Shares the capture's atomics, so the meter can read them while start_dictation holds the
// audio_capture lock to open the device.
struct MeterHandles {
    std::shared_ptr<std::atomic<bool>> stream_error;
    std::shared_ptr<audio::AtomicF32> peak_level;
    std::shared_ptr<std::atomic<std::uint64_t>> frames_captured;
};

// Feeds the overlay about every 50 ms, from before the microphone opens until the take ends. It
// sends Starting while no frame has arrived and Recording with level and context afterwards.
// `running` covers the opening phase and `recording_active` the recording itself; a newer session
// generation ends the loop in either phase.
runtime::Task<void> level_meter(std::shared_ptr<AppState> st,
                                std::shared_ptr<std::atomic<bool>> running,
                                RecordingActive recording_active, MeterHandles h,
                                OverlayContextHint hint, std::uint64_t generation,
                                std::shared_ptr<SessionHooks> hooks) {
    auto alive = [&] {
        return (running->load() || recording_active->load()) &&
               pipeline::session_generation() == generation;
    };
    std::optional<app_state::TimePoint> first;
    float level = 0.0f;
    while (alive()) {
        const auto frames = h.frames_captured->load();
        const auto now = app_state::Clock::now();
        if (frames != 0 && !first) {
            first = now;
            // The first frame marks the moment the microphone opened. Only an empty slot is
            // filled, and try_lock keeps the meter from waiting on it.
            if (auto slot = st->mic_opened_at->try_lock(); slot && !**slot) **slot = *first;
        }
        bool silent = false;
        // Silence is judged only once 1200 ms have passed since the first frame, so a speaker's
        // short pause at the start raises no warning. After that, a peak of 0.00005 counts as
        // silent and 0.02 does not; a stream error or a peak that is not finite also counts as
        // silent.
        if (first && now - *first >= 1200ms) {
            const float peak = h.peak_level->load();
            silent = !std::isfinite(peak) || peak < 0.0001f || h.stream_error->load();
        }
        if (frames != 0) {
            // The start holds this lock for the whole device opening. When it is taken, the
            // previous level is shown again rather than stalling the overlay.
            if (auto cap = st->audio_capture->try_lock())
                level = (*cap)->get_current_recording_level();
        }
        const auto selected = co_await read(*st->captured_selection);
        const bool selection_present = selected && !text::trim(*selected).empty();
        // The await above can suspend, and the take may have ended meanwhile. Without this second
        // test a stale Recording event could cover the Processing one.
        if (!alive()) break;
        if (frames == 0) {
            hooks->emit_overlay_event(overlay::ev::Starting{});
        } else {
            const bool is_command = st->session_is_ask->load() || st->session_is_refine->load();
            const bool sensitive = st->sensitive_app_active->load();
            overlay::ev::Recording r;
            r.level = level;
            r.is_command = is_command;
            r.voice_edit_has_selection = selection_present;
            r.sensitive_app = sensitive;
            // Ask and refine sessions and sensitive apps never show the context as active, even
            // when the hint found some.
            r.context_active = hint.active && !is_command && !sensitive;
            r.context_label = hint.label;
            r.context_sources = hint.sources;
            r.capture_silent = silent;
            hooks->emit_overlay_event(r);
        }
        co_await runtime::sleep_for(50ms);
    }
}

// What this take's processing will read from data.db, read while it records.
runtime::Task<void> read_for_processing(std::shared_ptr<AppState> st, std::uint64_t generation) {
    auto readings = co_await runtime::blocking([] { return pipeline::read_take_readings(); });
    // The stamp ties the readings to their take, because they may arrive after a newer take has
    // begun.
    readings.generation = generation;
    st->take_readings.set(std::move(readings));
}

// The end of a start that lost its session while the microphone opened.
runtime::Task<void> drop_late_recording(AppState& s, RecordingActive recording_active) {
    {
        auto cap = co_await s.audio_capture->lock();
        (void)co_await cap->stop_recording();
    }
    // A cancel has already done this once, but the start may have paused the media after that
    // cancel, so it is undone again here.
    media_control::disarm_media_duck_guard(*s.media_guard);
    if (s.media) s.media->try_resume_after_dictation();
    recording_active->store(false);
    s.sensitive_app_active->store(false);
}

}  // namespace

void latency_trace_write(std::string_view marker) {
    // One writer for the trace file: it is created 0600 and markers are escaped.
    config::latency_trace_write(marker);
}

// Gives the time from the start of the dictation to the first audio, and empties both time slots
// so the next take cannot inherit them. Starting at 10.000 s with the first frame at 10.180 s
// gives 180. The result is none when a time is unknown, below 1 ms or too large for 32 bits.
runtime::Task<std::optional<std::uint32_t>> take_mic_open_ms(AppState& s,
                                                             std::uint64_t frames_captured) {
    std::optional<app_state::TimePoint> started, first;
    {
        auto g = co_await s.dictation_started_at->lock();
        started = std::exchange(*g, std::nullopt);
    }
    {
        auto g = co_await s.mic_opened_at->lock();
        first = std::exchange(*g, std::nullopt);
    }
    // Frames arrived but no opening time was noted, for instance because the take ended before the
    // meter's next pass; the present moment then stands in for it.
    if (!first && frames_captured != 0) first = app_state::Clock::now();
    if (!first || !started) co_return std::nullopt;
    // A first frame dated before the start counts as zero, which the range test below turns into
    // none.
    const auto d = *first > *started ? *first - *started : app_state::Clock::duration::zero();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms < 1 || ms > std::numeric_limits<std::uint32_t>::max()) co_return std::nullopt;
    co_return static_cast<std::uint32_t>(ms);
}

// Runs a start in this order: refuse if busy or not ready, claim the state, gather context, show
// the overlay, open the microphone, switch to Recording. From the claim on, a cancel or a newer
// start can take the session away at any await, so the later steps check still_ours before they
// change shared state.
runtime::Task<void> start_dictation(std::shared_ptr<AppState> st,
                                    RecordingActive recording_active) {
    AppState& s = *st;
    auto hooks = s.session_hooks;

    // Both requests are consumed before the first early return, so a refused start leaves none
    // behind for the next dictation.
    const bool ask = s.ask_requested->exchange(false);
    bool refine = s.refine_requested->exchange(false);
    if (!refine) refine = s.command_notch_open->load() && hooks->applet_review_visible();

    if (recording_active->load()) {
        log::debug(kTarget, "Already recording, ignoring start request");
        co_return;
    }
    // A cheap early refusal that saves the foreground capture. It decides nothing for good: the
    // same test is repeated under the lock before the state is claimed.
    if (const auto now = co_await read_state(s); now != AudioState::Idle) {
        log::debug(kTarget, "Cannot start dictation, current state: {}",
                   audio::audio_state_name(now));
        co_return;
    }
    s.session_is_ask->store(ask);
    s.session_is_refine->store(refine);

    const auto pressed = co_await read(*s.hotkey_pressed_at);
    // Latency counts from the key press where one is noted, otherwise from now.
    const std::optional<app_state::TimePoint> t0 = pressed.value_or(app_state::Clock::now());
    co_await write(*s.dictation_started_at, t0);
    co_await clear(*s.mic_opened_at);

    latency_trace_write("before_fg_capture");
    auto fg_work = [hooks] { return hooks->capture_foreground(); };
    const auto foreground = co_await runtime::blocking(std::move(fg_work));
    latency_trace_write("after_fg_capture");

    auto cfg = co_await config::current_config(*s.config);
    const bool sensitive = sensitive_for(cfg, foreground);

    // Readiness reads the kept microphone fact, never the sound server: a
    // hung server must not hold up the start.
    const auto needs = hooks->start_dictation_needs_fix(cfg, sensitive);
    if (needs) {
        log::info(kTarget, "Dictation not started, needs a fix: {}", needs->code);
        // Before onboarding the overlay stays out of the way.
        if (cfg.onboarding_complete) hooks->emit_needs_fix(*needs);
        // The state is still Idle and no generation has begun, so there is no claim to give back.
        co_return;
    }

    std::uint64_t generation = 0;
    {
        // Test, claim and new generation share one lock. Two starts may both have seen Idle above,
        // but only the first to get here goes on.
        auto g = co_await s.audio_state->lock();
        if (*g != AudioState::Idle) {
            log::debug(kTarget, "Cannot start dictation, current state: {}",
                       audio::audio_state_name(*g));
            co_return;
        }
        *g = AudioState::Starting;
        generation = pipeline::begin_session_generation();
    }

    latency_trace_write("start_dictation_entered");
    tray(s, *hooks, AudioState::Starting);
    log::info(kTarget, "Starting dictation...");

    const bool voice_edit = co_await read(*s.voice_edit_active);

    latency_trace_write("before_clipboard");
    // The settings may have been saved during the awaits above, so they are read afresh; the same
    // is done again before the sounds and the recording.
    cfg = co_await config::current_config(*s.config);
    std::optional<std::string> clip;
    if (!voice_edit && clipboard_wanted(cfg) && !sensitive) {
        auto clip_work = [hooks] { return hooks->read_clipboard_text(); };
        if (auto text = co_await runtime::blocking(std::move(clip_work)); text) {
            auto trimmed = text::trim(*text);
            if (!trimmed.empty()) clip = std::string(trimmed);
        }
    }
    // Written even when nothing was read, so that text left from an earlier take is overwritten.
    co_await write(*s.clipboard_snapshot, clip);
    latency_trace_write("after_clipboard");
    {
        auto g = co_await s.selection_task->lock();
        // The earlier task is aborted before its result is cleared; the other way round it could
        // fill the slot again between the two steps.
        if (auto old = std::exchange(*g, std::nullopt)) old->abort();
    }
    co_await clear(*s.captured_selection);
    // True means that no selection is awaited. It becomes false only when a capture is really
    // started below.
    s.selection_ready->store(true);

    if (voice_edit) {
        {
            auto g = co_await s.audio_state->lock();
            // Voice editing ends here with a notice. The state goes back to Idle only if this
            // start still owns it, so a newer session is not knocked out.
            if (still_ours(*g, generation)) *g = AudioState::Idle;
        }
        tray(s, *hooks, AudioState::Idle);
        cfg = co_await config::current_config(*s.config);
        hooks->emit_overlay_event(error_notice(
            sensitive_for(cfg, foreground)
                ? "Voice editing is disabled for sensitive apps."
                : "Voice editing is not supported on this platform yet (coming with AX write "
                  "support in a future update)."));
        pipeline::spawn_overlay_reset(hooks, 2000ms, generation);
        co_return;
    }

    if (!sensitive && selection_wanted(cfg)) {
        // Must come before the spawn: a fast task could set the flag to true first, and this line
        // would then leave it false for good.
        s.selection_ready->store(false);
        app_state::TaskHandle handle;
        {
            // The handle is stored before the task runs, so a stop can wait for it and a cancel
            // can abort it from the first moment.
            auto g = co_await s.selection_task->lock();
            *g = handle;  // an older handle is released, its task left running
        }
        runtime::spawn(selection_capture(st, handle, hooks), "selection capture");
    }

    latency_trace_write("before_linux_inject_target");
    auto target_work = [hooks] { return hooks->capture_insertion_target(); };
    auto target = co_await runtime::blocking(std::move(target_work));
    if (target.app_name && !target.app_name->empty())
        co_await write(*s.target_app_name, target.app_name);
    if (target.app_path) co_await write(*s.target_app_detail, target.app_path);
    co_await write(*s.focus_target, std::move(target.target));
    latency_trace_write("after_linux_inject_target");

    latency_trace_write("T2_before_resize");
    hooks->resize_overlay(1);
    latency_trace_write("T2_after_resize");

    cfg = co_await config::current_config(*s.config);
    // The foreground app is still the one captured at the start; only the settings are newer. The
    // meter and stop_dictation read this flag.
    s.sensitive_app_active->store(sensitive_for(cfg, foreground));

    const auto now = co_await read_state(s);
    // A cancel during the awaits above has already cleaned up and told the user, so this start
    // just leaves. A stop request does not end it here, because that keeps the state at Starting.
    if (!still_ours(now, generation)) co_return;

    const auto n = ++LISTENING_EMIT_RUN;
    latency_trace_write(fmt::format("listening_emit_run_{}", n));
    latency_trace_write("T4_before_emit");
    hooks->emit_overlay_event(overlay::ev::Starting{});
    latency_trace_write("after_emit_listening");

    latency_trace_write("T3_before_play_sound");
    if (cfg.notifications.sound_enabled) {
        if (auto played = hooks->play_cue("dictation-started", nullptr); !played)
            log::warn(kTarget, "Failed to play dictation start sound: {}",
                      played.error().to_string());
    }
    latency_trace_write("T3_after_play_sound");
    latency_trace_write("after_play_sound");

    latency_trace_write("before_update_overlay_position");
    (void)hooks->update_overlay_position();
    latency_trace_write("after_update_overlay_position");

    media_control::begin_media_pause_for_dictation(*s.media_guard, s.media,
                                                   cfg.pause_media_during_dictation,
                                                   cfg.duck_other_audio_during_dictation);
    latency_trace_write("T_media_pause_queued");

    const auto app_name = co_await read(*s.target_app_name);
    const auto hint = hooks->compute_overlay_context_hint(cfg, app_name);

    MeterHandles handles;
    {
        auto cap = co_await s.audio_capture->lock();
        // Cleared before the meter is spawned; otherwise it would take the last take's frame count
        // for audio of this one and show Recording before the microphone is open.
        cap->stream_error()->store(false);
        cap->peak_level()->store(0.0f);
        cap->frames_captured()->store(0);
        handles = {cap->stream_error(), cap->peak_level(), cap->frames_captured()};
    }
    auto meter_running = std::make_shared<std::atomic<bool>>(true);
    // Spawned ahead of the opening, so the overlay keeps getting Starting events while a slow
    // device opens.
    runtime::spawn(
        level_meter(st, meter_running, recording_active, handles, hint, generation, hooks),
        "level meter");

    latency_trace_write("before_start_recording");
    const auto device = device_id_of(cfg.audio_device);
    Result<void> started;
    {
        auto cap = co_await s.audio_capture->lock();
        auto& capture = *cap;
        // Runs on a blocking thread, since opening a device can take long. The captured references
        // stay valid because this coroutine, with its locals and the capture lock, waits for the
        // result. A device that is already set is used as it is.
        auto open = [&capture, &device, &cfg]() -> Result<void> {
            if (!capture.has_device())
                if (auto r = capture.set_device(device); !r) return r;
            return capture.start_recording(audio::CaptureUse::Dictation,
                                           cfg.stt_config.audio_filter,
                                           audio::vad_config_for(cfg.stt_config.vad_preset));
        };
        started = co_await runtime::blocking(std::move(open));
    }
    if (!started) {
        meter_running->store(false);
        log::error(kTarget, "Microphone capture did not start: {}", started.error().to_string());
        bool ours = false;
        {
            auto g = co_await s.audio_state->lock();
            // Undoing the media pause and the flags is right only while the session is ours;
            // otherwise they may belong to a newer take. The lock keeps a new start out until the
            // undo is complete.
            ours = still_ours(*g, generation);
            if (ours) {
                media_control::disarm_media_duck_guard(*s.media_guard);
                if (s.media) s.media->try_resume_after_dictation();
                *g = AudioState::Idle;
                recording_active->store(false);
                s.sensitive_app_active->store(false);
            }
        }
        // Whoever took the session over also owns the overlay, so no error notice is shown.
        if (!ours) co_return;
        tray(s, *hooks, AudioState::Idle);
        hooks->emit_overlay_event(error_notice(outer_message(started.error())));
        pipeline::spawn_overlay_reset(hooks, 4000ms, generation);
        co_return;
    }

    latency_trace_write("after_start_recording");
    bool stop_now = false;
    {
        auto g = co_await s.audio_state->lock();
        meter_running->store(false);
        if (!still_ours(*g, generation)) {
            // Cancelled while the microphone opened. A newer start owns the
            // microphone and the media guard once it has begun.
            if (pipeline::session_generation() == generation)
                co_await drop_late_recording(s, recording_active);
            co_return;
        }
        // Set together with the state, so a cancel or a stop in between sees
        // either a start still under way or a running recording, never half.
        *g = AudioState::Recording;
        recording_active->store(true);
        // A key released while the microphone was opening left this request. It is taken under the
        // state lock, which stop_dictation also holds when it sets it, so the request lands either
        // before this line or on a running recording.
        stop_now = s.stop_requested_during_start->exchange(false);
    }
    tray(s, *hooks, AudioState::Recording);
    if (stop_now) {
        // Called after the block above has released the state lock, because stop_dictation takes
        // that lock itself and would otherwise wait forever.
        co_await stop_dictation(st, recording_active);
    } else {
        log::info(kTarget, "Audio recording started");
        runtime::spawn(read_for_processing(st, generation), "take readings");
    }
}

runtime::Task<void> start_ask_orvel(std::shared_ptr<AppState> st) {
    const auto cfg = co_await config::current_config(*st->config);
    if (!cfg.dictation_enabled) {
        log::info(kTarget, "Ask Orvel ignored: dictation is off");
        co_return;
    }
    const auto now = co_await read_state(*st);
    if (now != AudioState::Idle) {
        log::info(kTarget, "Ask Orvel ignored: Orvel is busy");
        co_return;
    }
    // start_dictation picks this flag up and clears it. Setting it only after both checks keeps an
    // ignored request from turning a later dictation into an ask.
    st->ask_requested->store(true);
    // Copied out first: the order in which call arguments are evaluated is not fixed, so `st`
    // might already be moved from when is_recording is read.
    auto recording = st->is_recording;
    co_await start_dictation(std::move(st), std::move(recording));
}

// Ends a recording and carries it through to processing. Only a running recording is stopped;
// during Starting the wish is noted for start_dictation to honour, and in other states the call
// does nothing.
runtime::Task<void> stop_dictation(std::shared_ptr<AppState> st, RecordingActive recording_active) {
    AppState& s = *st;
    auto hooks = s.session_hooks;

    // The state is tested under its lock, where the start sets it together
    // with the recording flag, so a release during the start is never lost.
    auto guard = co_await s.audio_state->lock();
    // The guard sits in an optional so it can be let go before processing, while the early returns
    // still release it by themselves. `state` refers into it and must not be used after
    // held.reset().
    std::optional<runtime::Mutex<AudioState>::Guard> held(std::move(guard));
    AudioState& state = **held;
    if (!recording_active->load()) {
        if (state == AudioState::Starting) {
            s.stop_requested_during_start->store(true);
            log::info(kTarget,
                      "Hold release during dictation startup; will stop when recording begins");
        } else {
            log::debug(kTarget, "Not recording, ignoring stop request");
        }
        co_return;
    }
    if (state != AudioState::Recording) {
        log::debug(kTarget, "Cannot stop dictation, current state: {}",
                   audio::audio_state_name(state));
        co_return;
    }

    latency_trace_write("stop_dictation_entered");
    log::info(kTarget, "Stopping dictation...");
    state = AudioState::Processing;
    // Also ends the level meter at its next check, so that it stops sending Recording events.
    recording_active->store(false);
    {
        // The device's last audio is on its way while the rest is done.
        auto cap = co_await s.audio_capture->lock();
        cap->mark_stop();
    }
    end_of_take(*hooks);
    latency_trace_write("stop_hotkeys_reset");
    const std::uint64_t generation = pipeline::session_generation();

    // Kept in a local because the shared flag is cleared further down, before the capture that
    // needs the value is built.
    const bool sensitive = s.sensitive_app_active->load();
    const auto app_name = co_await read(*s.target_app_name);
    const bool is_voice_edit = co_await read(*s.voice_edit_active);

    {
        auto g = co_await s.selection_task->lock();
        if (auto task = std::exchange(*g, std::nullopt)) {
            // `finished` is the token selection_capture cancels when it ends. A capture that needs
            // 200 ms more holds the stop for 200 ms; one still running after 600 ms is logged and
            // left behind.
            const bool finished = co_await runtime::sleep_unless_cancelled(600ms, task->finished);
            if (!finished)
                log::warn(kTarget,
                          "Selection capture still running at stop; proceeding without it");
        }
    }
    s.selection_ready->store(true);
    const auto selected = co_await read(*s.captured_selection);
    latency_trace_write("stop_selection_settled");

    const auto cfg = co_await config::current_config(*s.config);
    // Connecting starts now, side by side with finishing the recording, so that the link may be
    // ready when the speech is sent.
    if (auto model = websocket_engine_model(cfg, sensitive); model && s.local_models)
        runtime::spawn(stt::open_engine_link(s.local_models, std::move(*model), s.engine_links),
                       "engine link");
    OverlayContextHint context;
    // A voice edit shows only the selection as context, and only if it is more than blanks. Other
    // takes use the computed hint, emptied for a sensitive app so that neither label nor sources
    // reach the overlay.
    if (is_voice_edit) {
        if (selected && !text::trim(*selected).empty()) context.sources = {"selection"};
        context.active = !context.sources.empty();
    } else {
        context = hooks->compute_overlay_context_hint(cfg, app_name);
        if (sensitive || !context.active) context = {};
    }
    s.sensitive_app_active->store(false);
    latency_trace_write("stop_context_ready");

    overlay::ev::Processing processing;
    processing.expected_secs = 120;
    processing.attempt = 1;
    processing.is_voice_edit = is_voice_edit;
    processing.context_active = context.active;
    processing.context_label = context.label;
    processing.context_sources = context.sources;
    hooks->emit_overlay_event(processing);
    latency_trace_write("stop_overlay_shown");

    audio::CapturedAudio recorded;
    bool capture_silent = false;
    {
        auto cap = co_await s.audio_capture->lock();
        latency_trace_write("stop_capture_locked");
        auto stopped = co_await cap->stop_recording();
        if (!stopped) {
            log::error(kTarget, "Failed to stop recording: {}", stopped.error().to_string());
            state = AudioState::Idle;
            hooks->emit_overlay_event(error_notice("Recording failed"));
            pipeline::spawn_overlay_reset(hooks, 4000ms, generation);
            co_return;
        }
        latency_trace_write("stop_samples_ready");
        recorded = std::move(*stopped);
        const float peak = cap->peak_level()->load();
        // The same threshold as in the level meter, but without its 1200 ms delay: here no frames
        // at all also count as silent.
        capture_silent = cap->stream_error()->load() || cap->frames_captured()->load() == 0 ||
                         !std::isfinite(peak) || peak < 0.0001f;
    }

    auto media = s.media;
    media_control::disarm_media_duck_guard(*s.media_guard);
    if (cfg.notifications.sound_enabled && media) {
        // The epoch is read before the cue plays and handed to the callback, so the resume names
        // this take's pause even if another has begun by the time the sound ends.
        const auto epoch = media->pause_epoch();
        auto played = hooks->play_cue("dictation-ended",
                                      [media, epoch] { media->try_resume_for_epoch(epoch); });
        if (!played) {
            log::warn(kTarget, "Failed to play dictation end sound: {}",
                      played.error().to_string());
            // A cue that did not play cannot be relied on to call back, so the media is resumed
            // directly.
            media->try_resume_for_epoch(epoch);
        }
    } else if (media) {
        media->try_resume_after_dictation();
    }
    // Released before processing: request_cancel must read the state to cancel a running process,
    // and would wait for its whole length if the lock were still held.
    held.reset();

    log::info(kTarget, "Audio recording stopped, {} samples at {}Hz", recorded.samples.size(),
              recorded.sample_rate);

    std::uint64_t frames = 0;
    {
        auto cap = co_await s.audio_capture->lock();
        frames = cap->frames_captured()->load();
    }
    // The frame count lets the function fall back on the present time when the meter noted no
    // first frame.
    const auto mic_open_ms = co_await take_mic_open_ms(s, frames);

    LastCapture capture;
    capture.samples = std::make_shared<const std::vector<float>>(std::move(recorded.samples));
    capture.sample_rate = recorded.sample_rate;
    capture.prepared = std::move(recorded.prepared);
    capture.capture_silent = capture_silent;
    capture.mic_open_ms = mic_open_ms;
    capture.focus_target = co_await read(*s.focus_target);
    capture.target_app_name = co_await read(*s.target_app_name);
    capture.target_app_path = co_await read(*s.target_app_detail);
    capture.is_voice_edit = co_await read(*s.voice_edit_active);
    // Read again instead of reusing `selected`, so text that arrived after the 600 ms wait can
    // still go along.
    capture.selected_text = co_await read(*s.captured_selection);
    capture.clipboard_snapshot = co_await read(*s.clipboard_snapshot);
    capture.sensitive = sensitive;
    capture.mode_auto_activated = s.auto_activate_applied->load();

    last_capture::USABLE.store(capture.usable());
    {
        // The take before this one is let go off the stop road: its buffers
        // are as long as it was.
        auto slot = co_await s.last_capture->lock();
        // The slot gets a copy while the original goes on to processing. The samples sit behind a
        // shared pointer, so the audio itself is not duplicated.
        runtime::release_later(std::exchange(*slot, capture));
    }

    // Cleared only now that the capture holds its own copies, so the next take starts without this
    // one's target, selection or clipboard.
    co_await clear(*s.focus_target);
    co_await clear(*s.target_app_name);
    co_await clear(*s.target_app_detail);
    co_await clear(*s.captured_selection);
    co_await clear(*s.clipboard_snapshot);

    // Its starting layer also puts the tray into the processing state.
    pipeline::ProgressContext shown;
    // The same context the Processing event showed is passed on, so the overlay does not change
    // its label when processing takes over.
    shown.is_voice_edit = is_voice_edit;
    shown.context_active = context.active;
    shown.context_label = std::move(context.label);
    shown.context_sources = std::move(context.sources);
    co_await pipeline::process_captured_audio(std::move(capture), st, true, std::move(shown));
}

runtime::Task<void> cancel_dictation(std::shared_ptr<AppState> st,
                                     RecordingActive recording_active) {
    AppState& s = *st;
    auto hooks = s.session_hooks;
    log::info(kTarget, "Cancelling dictation (short press or interrupted)");

    // The clean-up runs under the state lock: a new start waits for it, so
    // nothing here reaches into the next dictation's fields, microphone or
    // media guard.
    auto g = co_await s.audio_state->lock();
    // Noted before the state is overwritten, because the microphone is stopped only for a take
    // that was really recording.
    const bool was_recording = *g == AudioState::Recording;
    // An idle session has nothing to cancel, and one in Processing is stopped through the cancel
    // token in request_cancel.
    if (*g != AudioState::Starting && *g != AudioState::Recording) co_return;
    *g = AudioState::Idle;
    const std::uint64_t generation = pipeline::session_generation();

    // Dropped so that a release noted during this start cannot stop the next recording as soon as
    // it begins.
    s.stop_requested_during_start->store(false);
    recording_active->store(false);
    end_of_take(*hooks);
    s.sensitive_app_active->store(false);
    {
        auto t = co_await s.selection_task->lock();
        if (auto task = std::exchange(*t, std::nullopt)) task->abort();
    }
    co_await clear(*s.captured_selection);
    s.selection_ready->store(true);
    co_await clear(*s.clipboard_snapshot);
    tray(s, *hooks, AudioState::Idle);
    // During Starting the microphone is still in the hands of start_dictation, which holds the
    // capture lock while opening it. That start finds the state changed and stops the recording
    // itself through drop_late_recording.
    if (was_recording) {
        auto cap = co_await s.audio_capture->lock();
        (void)co_await cap->stop_recording();
    }
    media_control::disarm_media_duck_guard(*s.media_guard);
    if (s.media) s.media->try_resume_after_dictation();
    hooks->emit_overlay_event(overlay::ev::ShortPress{});
    // The generation goes with the delayed reset to tie it to this session.
    pipeline::spawn_overlay_reset(hooks, 1500ms, generation);
}

// Picks the action from a momentary copy of the state; the function called tests it again under
// the lock. A second press during Starting goes to stop_dictation, which notes the request, so the
// recording ends right after it begins.
runtime::Task<void> toggle_dictation(std::shared_ptr<AppState> st,
                                     RecordingActive recording_active) {
    const auto now = co_await read_state(*st);
    switch (now) {
        case AudioState::Idle: co_await start_dictation(st, recording_active); break;
        case AudioState::Starting:
        case AudioState::Recording: co_await stop_dictation(st, recording_active); break;
        case AudioState::Processing:
            log::info(kTarget, "Dictation already processing, ignoring...");
            break;
    }
}

// Has two ways to cancel. A take that is starting or recording is torn down by cancel_dictation;
// otherwise the shared cancel token is triggered.
runtime::Task<void> request_cancel(std::shared_ptr<AppState> st) {
    const auto state = co_await read_state(*st);
    if (state == AudioState::Starting || state == AudioState::Recording) {
        co_await cancel_dictation(st, st->is_recording);
        co_return;
    }
    {
        auto token = co_await st->cancel_token->write();
        token->cancel();
    }
    auto hooks = st->session_hooks;
    // While Idle no processing task is there to wind down and reset the
    // overlay: "Cancelling" would stay on screen for good.
    if (state == AudioState::Idle)
        hooks->reset_overlay_state();
    else
        hooks->emit_overlay_event(overlay::ev::Cancelling{});
}

}  // namespace orvel::session
