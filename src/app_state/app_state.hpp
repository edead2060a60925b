#pragma once
// The one record of live, shared state of the main program. Created once at
// start-up and kept until the process ends. Every member but `app` and
// `command_review` is a shared handle, so a task can keep a member alive
// after the call that started it returned.
//
// Lock kinds: runtime::Mutex is awaited by tasks and may be held across
// awaits; Guarded (a std::mutex) is held only for a read or a replacement;
// atomics are exchanged where a value is consumed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app_state/settings_edits.hpp"
#include "app_state/state_types.hpp"
#include "audio/audio.hpp"
#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "common/error.hpp"
#include "common/guarded.hpp"
#include "config/config_manager.hpp"
#include "config/shared_config.hpp"
#include "db/applications.hpp"
#include "injection/insert_roads.hpp"
#include "llm/endpoints.hpp"
#include "media_control/pause_control.hpp"
#include "overlay_model/state.hpp"
#include "platform/desktop_session.hpp"
#include "runtime/async_lock.hpp"
#include "runtime/cancellation.hpp"
#include "stt/cloud/endpoints.hpp"
#include "stt/local/engine_link.hpp"
#include "take/readings.hpp"
#include "voice/web_context.hpp"

namespace orvel::ipc {
class AppHandle;
}
namespace orvel::stt {
class LocalModelManager;
}

namespace orvel::commands {
struct SettingsServices;
}
namespace orvel::panel_bus {
class PanelBus;
}
namespace orvel::pipeline {
class SessionHooks;
}
// The three ports the state carries for the layers above it: the
// composition root gives their owners (app::make_app_state).
namespace orvel::app {
class ActionHooks;
}

namespace orvel::app_state {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

using orvel::Guarded;

template <class T>
using Shared = std::shared_ptr<T>;
template <class T>
using AsyncShared = std::shared_ptr<runtime::Mutex<T>>;
template <class T>
using GuardedShared = std::shared_ptr<Guarded<T>>;

// Desktop notifications as the state hands them out: every one is titled
// "Orvel"; the error is the notification service's own text.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual Result<void> show(const std::string& body) = 0;
};

// Where the cloud services are reached: the vendors' own hosts in the
// program; loopback stand-ins in tests.
struct ServiceEndpoints {
    stt::ServiceUrls speech;
    llm::LlmUrls chat;
    voice::WebContextUrls web;  // the assistant's web answers
};

// Where and when the text in `last_text` went in. A spoken quick edit acts
// on it only in that window and only for a while.
struct InsertionPlace {
    std::optional<LinuxFocusTarget> target;  // none: the window was not known
    TimePoint at{};
};

using audio::InputDevicesSeen;

// The pieces of the program the constructor wires in: the real ones in the
// program, test doubles in tests.
struct AppState;

// Makes the session's hooks for the state being built (they keep a weak
// pointer back to it).
using SessionHooksMaker =
    std::function<std::shared_ptr<pipeline::SessionHooks>(std::weak_ptr<AppState>)>;

struct AppStateParts {
    // What the settings and mode commands reach beside them. Required, as
    // are `actions`, `session`, `notifications` and `media`:
    // app::make_app_state fills those left empty.
    std::shared_ptr<commands::SettingsServices> settings;
    // The neighbours of the hotkey actions, background tasks, automatic mode
    // activation and panel commands.
    std::shared_ptr<app::ActionHooks> actions;
    // What a dictation and its pipeline call.
    SessionHooksMaker session;
    std::shared_ptr<NotificationSink> notifications;
    // Made here when none is given (the engines' own manager).
    std::shared_ptr<stt::LocalModelManager> local_models;
    std::shared_ptr<media_control::MediaPauseControl> media;
    std::shared_ptr<const ServiceEndpoints> endpoints;
    // The overlay's window, clock, panel mirror and main-window focus.
    overlay::OverlayPorts overlay;
    // Runs before the settings are loaded; its failures are ignored.
    bool migrate_legacy_history = true;
    // The desktop session the composition root detected; tests give the one
    // they mean (left as it is, a session with no desktop and no display).
    platform::DesktopSession desktop;
    // The insertion roads' kept portal session and focus answer; made for
    // `desktop` when left empty.
    std::shared_ptr<injection::libei::PortalLink> portal_link;
    std::shared_ptr<focus::FocusAnswer> focus_answer;
    // Names and icons of applications from their desktop entries (the
    // composition root's); none: the readable process name, no icon.
    db::AppResolver app_names;
};

struct AppState {
    AsyncShared<config::ConfigManager> config;                                  // 1
    Shared<NotificationSink> notifications;                                     // 2
    AsyncShared<audio::AudioState> audio_state;                                 // 3
    ipc::AppHandle* app = nullptr;                                              // 4
    Shared<std::atomic<bool>> is_recording;                                     // 5
    AsyncShared<audio::AudioCapture> audio_capture;                             // 6
    Shared<std::atomic<std::uint64_t>> last_text_chars;                         // 7
    AsyncShared<std::string> last_text;                                         // 8
    AsyncShared<std::optional<std::uint64_t>> pending_value_a;                  // 9
    AsyncShared<std::optional<std::uint64_t>> pending_value_b;                  // 10
    AsyncShared<std::optional<LinuxFocusTarget>> focus_target;                  // 11
    AsyncShared<std::optional<std::string>> target_app_name;                    // 12
    AsyncShared<std::optional<std::string>> target_app_detail;                  // 13
    AsyncShared<std::optional<TimePoint>> hotkey_pressed_at;                    // 14
    AsyncShared<std::optional<TimePoint>> dictation_started_at;                 // 15
    AsyncShared<std::optional<TimePoint>> mic_opened_at;                        // 16
    Shared<std::atomic<bool>> stop_requested_during_start;                      // 17
    Shared<stt::LocalModelManager> local_models;                                // 18
    AsyncShared<bool> voice_edit_active;                                        // 19
    std::shared_ptr<runtime::RwLock<runtime::CancellationToken>> cancel_token;  // 22
    Shared<std::atomic<bool>> sensitive_app_active;                             // 23
    AsyncShared<std::optional<std::string>> captured_selection;                 // 24
    AsyncShared<std::optional<TaskHandle>> selection_task;                      // 25
    Shared<std::atomic<bool>> selection_ready;                                  // 26
    AsyncShared<std::optional<std::string>> clipboard_snapshot;                 // 27
    AsyncShared<std::optional<PendingHeyOrvelPlan>> pending_assistant_plan;     // 28
    Shared<std::atomic<bool>> ask_requested;                                    // 29
    Shared<std::atomic<bool>> session_is_ask;                                   // 30
    Shared<std::atomic<bool>> refine_requested;                                 // 31
    Shared<std::atomic<bool>> session_is_refine;                                // 32
    GuardedShared<std::optional<std::string>> auto_activate_restore_mode_id;    // 33
    Shared<std::atomic<bool>> auto_activate_applied;                            // 34
    Shared<std::atomic<bool>> browser_url_notice_shown;                         // 35
    GuardedShared<std::optional<ExternalForegroundCache>> foreground_cache;     // 36
    GuardedShared<std::optional<BrowserUrlCache>> browser_url_cache;            // 37
    Shared<std::atomic<bool>> close_notice_shown;                               // 58
    AsyncShared<std::optional<PendingInjection>> pending_paste;                 // 59
    runtime::Mutex<std::optional<ActiveCommandReview>> command_review;          // 60
    Shared<std::atomic<bool>> command_notch_open;                               // 61
    AsyncShared<std::optional<LastCapture>> last_capture;                       // 62
    Shared<media_control::MediaPauseControl> media;                             // 63
    Shared<media_control::MediaDuckSlot> media_guard;                           // 64
    Shared<std::atomic<bool>> onboarding_complete;                              // 65
    Shared<const ServiceEndpoints> endpoints;                                   // 66
    // The overlay window's shared values and the neighbours it reaches.
    Shared<overlay::OverlayState> overlay;
    // What the hotkey actions, background tasks, automatic mode activation
    // and panel commands call (AppStateParts::actions); never null.
    std::shared_ptr<app::ActionHooks> actions;
    // What the settings and mode commands call (AppStateParts::settings);
    // never null.
    std::shared_ptr<commands::SettingsServices> settings_services;
    // What a dictation and its pipeline call (AppStateParts::session); never
    // null.
    std::shared_ptr<pipeline::SessionHooks> session_hooks;
    // None until a dictation went in, and after a text that was only copied.
    AsyncShared<std::optional<InsertionPlace>> last_text_place;
    // Kept by the microphone watcher and the start-up notice, so the tray, the
    // idle overlay and a take's start never wait for the sound server.
    Shared<std::atomic<InputDevicesSeen>> input_devices;
    // What the running (or last) take's processing reads from data.db, read
    // while it records; its processing takes it.
    Guarded<std::optional<pipeline::TakeReadings>> take_readings;
    // The desktop session the program started in (AppStateParts::desktop):
    // every road chosen per desktop reads it here.
    platform::DesktopSession desktop;
    // The RemoteDesktop portal session kept for the run, and the desktop's
    // answer of which window is in front; never null.
    Shared<injection::libei::PortalLink> portal_link;
    Shared<focus::FocusAnswer> focus_answer;
    injection::InsertRoads insert_roads() const { return {desktop, portal_link, focus_answer}; }
    // How an application missing from the applications cache is named
    // (AppStateParts::app_names).
    db::AppResolver app_names;
    // A connection to the local engine that a stop opened for its request.
    Shared<stt::EngineLinkSlot> engine_links = std::make_shared<stt::EngineLinkSlot>();
    // The tray's and the panel applets' settings changes waiting for their save.
    Shared<SettingsEditQueue> settings_edits = std::make_shared<SettingsEditQueue>();
    // The panel service, given by the composition root once it runs; none
    // before (and in tests without one): updates for the applets are dropped.
    Guarded<std::shared_ptr<const panel_bus::PanelBus>> panel;

    // Creates the state in its order: legacy history migration, settings,
    // snippet move, capture object, engine manager, media worker. Only the
    // settings, the capture object and a missing port can fail it. Runs on the main thread,
    // outside the run time's tasks (it takes the settings lock in blocking
    // form).
    static Result<std::shared_ptr<AppState>> create(ipc::AppHandle* app, AppStateParts parts = {});

    // A copy of the live settings, waiting for the lock: for plain threads
    // only. A task awaits config::current_config instead.
    config::AppConfig config_snapshot() const;
};

// Keeps what a look at the microphones found; true when that changed the
// kept fact.
bool record_input_devices(AppState& state, bool any_present);
// The kept fact; unknown on a state made without it.
InputDevicesSeen input_devices_seen(const AppState& state);

// Clears the two auto-activation members together.
void clear_auto_activate_tracking(AppState& state);

}  // namespace orvel::app_state
