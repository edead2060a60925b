#pragma once
// What a dictation needs of the areas around it: the overlay, the tray, the
// focus and clipboard readers, the cue player, the mode check, the routing of
// a transcript into commands, voice edit or polish, and the insertion. The
// hooks travel with the application state (AppStateParts::session): the
// program's own from the composition root, a test's doubles from its fixture.
// Every call is pure, so an owner left out is a compile error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.hpp"
#include "common/error.hpp"
#include "config/app_config.hpp"
#include "focus/linux_origin.hpp"
#include "hotkey/registry.hpp"
#include "injection/edit_action.hpp"
#include "overlay_model/event.hpp"
#include "pipeline/save_dictation.hpp"
#include "pipeline/transcription.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "take/last_capture.hpp"
#include "voice/mode_health.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::pipeline {

using overlay::OverlayContextHint;
using overlay::OverlayEvent;

struct ForegroundApp {
    std::string process_name;
    std::string title;
};

// The window the text must reach and the names of its application.
struct InsertionTarget {
    std::optional<focus::LinuxFocusTarget> target;
    std::optional<std::string> app_name;  // replaces the stored name only when present
    std::optional<std::string> app_path;  // likewise
};

// What the routing did with a transcript that is not handled by the plain
// road (a command, a capture phrase, a voice edit, the assistant).
struct RoutedOutcome {
    bool handled = false;    // the branch took the transcript; the plain road is skipped
    bool delivered = false;  // the branch delivered a result (the Success overlay)
    bool press_enter_notice = false;
    std::optional<std::string> cancel_log;  // set when the branch saw the cancel
    // For the plain road: the text it takes (the transcript less a spoken
    // "press enter" when that command is on), Return after it, and whether a
    // quick edit or the decide step lets it pass without the polish.
    std::optional<std::string> dictation_text;
    bool press_enter = false;
    bool passthrough = false;
    std::optional<std::uint32_t> decide_ms;
};

struct RouteRequest {
    std::string transcript;
    LastCapture capture;  // everything but the samples is meaningful here
    config::AppConfig config;
    bool insert_result = true;
    bool ask_session = false;
    bool refine_session = false;
    runtime::CancellationToken token;
    config::STTConfig stt;  // the speech settings in use, for the records
    std::uint32_t stt_ms = 0;
    std::string language;
};

// A transcript on the plain road, with the dictation it belongs to.
struct PolishRequest {
    std::string transcript;
    LastCapture capture;  // the window the result goes to, the selection
    config::AppConfig config;
    bool insert_result = true;  // false: a re-transcription, only copied
    runtime::CancellationToken token{};
    std::shared_ptr<app_state::AppState> state{};  // may be null in tests of the hooks alone
    bool passthrough = false;                      // a quick edit or the decide step's verdict
    std::string language;                          // the dictation's language label
    config::STTConfig stt;                         // the speech settings in use
    std::uint32_t stt_ms = 0;
    std::optional<std::uint32_t> recording_ms;
    std::chrono::steady_clock::time_point processing_start{};
};

// What the polish step leaves for the history row.
struct PolishTrace {
    pipeline::PolishRecord record;
    std::optional<std::uint32_t> context_ms;
    llm::CapturedContext context;
    bool app_source_used = false;  // the mode's app-content depth is not off
    std::optional<bool> fidelity_flag;
    std::vector<std::string> context_sources;
    std::optional<std::string> context_label;
};

// An answer shown in the command notch instead of being inserted.
struct AnswerForReview {
    std::string command_id;
    std::string command_name;
    std::string instruction;
    std::string answer;
    std::optional<std::string> context_note;
};

// The final text of the plain road, after polish and local formatting.
struct PolishedText {
    std::string text;
    std::optional<std::string> cancel_log;              // set when a checkpoint saw the cancel
    std::vector<injection::EditAction> edit_actions{};  // run before the text
    bool press_enter = false;                           // Return after the text
    std::optional<PolishTrace> trace{};                 // none: no polish step ran
    // Set when the dictation carried the Ask command's clipboard: the
    // message goes to the notch, not into the window.
    std::optional<AnswerForReview> answer{};
};

struct DeliveryRequest {
    std::string text;
    LastCapture capture;
    config::AppConfig config;
    bool insert_result = true;  // false: only the clipboard
    std::vector<injection::EditAction> edit_actions{};
    bool press_enter = false;
    runtime::CancellationToken token{};  // the dictation's; only the compositor insert races it
    std::shared_ptr<app_state::AppState> state{};  // may be null in tests of the hooks alone
};

// How a delivery ended. NotDelivered: the overlay already shows why (the
// clipboard offer or an error).
enum class DeliveryEnd { Delivered, NotDelivered, Cancelled };

class SessionHooks {
public:
    virtual ~SessionHooks() = default;

    // Overlay.
    virtual void emit_overlay_event(const OverlayEvent&) = 0;
    // A setup problem, in the Mini tier (dropped before onboarding).
    virtual void emit_needs_fix(const voice::NeedsFixInfo& info) = 0;
    virtual void reset_overlay_state() = 0;
    virtual void resize_overlay(int tier) = 0;
    virtual Result<void> update_overlay_position() = 0;
    virtual OverlayContextHint compute_overlay_context_hint(
        const config::AppConfig&, const std::optional<std::string>& process_name) = 0;

    // Tray: the dictation on/off item and the tooltip for the state.
    virtual Result<void> apply_tray_menu_state(bool dictation_enabled, audio::AudioState) = 0;

    // Mode readiness: what keeps this dictation from starting (dictation off,
    // no microphone, the mode's engine not ready, a sensitive application
    // without a local engine). Called on an io thread: it reads kept facts
    // and the model folders, and asks no sound server.
    virtual std::optional<voice::NeedsFixInfo> start_dictation_needs_fix(const config::AppConfig&,
                                                                         bool sensitive) = 0;

    // Focus, clipboard and selection readers (blocking; run off the io threads
    // where they may wait).
    virtual std::optional<ForegroundApp> capture_foreground() = 0;
    virtual InsertionTarget capture_insertion_target() = 0;
    virtual std::optional<std::string> read_clipboard_text() = 0;
    virtual Result<std::optional<std::string>> capture_selected_text() = 0;

    // Cue sounds: the callback runs once when the cue has ended (or at once
    // when no cue plays). An error means the callback was dropped unrun.
    virtual Result<void> play_cue(std::string_view name, std::function<void()> done) = 0;

    // A panel applet's menu is ready, reports reviews and shows one now.
    virtual bool applet_review_visible() = 0;

    // Clears the pressed state of the dictation hotkeys.
    virtual void reset_dictation_registrations() = 0;
    // Installs a hotkey list that a settings save parked while the take ran,
    // telling the panel applets of its modifier chords.
    virtual void install_registrations(std::vector<hotkey::HotkeyRegistration> list) = 0;

    // Whether the local engine can serve a sensitive application.
    virtual bool local_stt_ready() = 0;

    // The speech provider of one attempt, made on the attempt's thread; none
    // means the program's own (create_provider_sync with the engine manager).
    virtual std::shared_ptr<const pipeline::ProviderFactory> provider_factory() = 0;

    // Commands, capture phrases, voice edit and the assistant; what none of
    // them takes goes on to the plain road.
    virtual runtime::Task<RoutedOutcome> route_transcript(RouteRequest) = 0;

    // Polish and local formatting.
    virtual runtime::Task<PolishedText> polish(PolishRequest request) = 0;

    // Opens an answer in the command notch for the user to accept.
    virtual runtime::Task<void> present_answer(AnswerForReview answer,
                                               std::optional<std::string> target_app) = 0;

    // Inserts into the capture's target, or copies when insert_result is
    // false.
    virtual runtime::Task<DeliveryEnd> deliver(DeliveryRequest request) = 0;
};

}  // namespace orvel::pipeline
