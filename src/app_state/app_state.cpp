/*
 * Builds the program's shared state and holds the few operations that touch several of its members
 * or need care with threads. Creation checks the required ports, loads the settings, moves old
 * snippets to the database, and then fills the members from one settings snapshot. Members are
 * handed out as shared handles, each with its own lock or atomic, so work on one does not block
 * another. Creation and the settings snapshot may block the calling thread, while notices are
 * passed to the blocking pool.
 */
#include "app_state/app_state.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <string_view>

#include "app_state/notice.hpp"
#include "audio/vad.hpp"
#include "config/settings_json.hpp"
#include "db/workspace_migrations.hpp"
#include "history/legacy_import.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::app_state {
namespace {

constexpr const char* kAppStateLog = "orvel_voice::state";

template <class T, class... Args>
AsyncShared<T> async_value(Args&&... args) {
    return std::make_shared<runtime::Mutex<T>>(std::forward<Args>(args)...);
}
template <class T, class... Args>
GuardedShared<T> guarded(Args&&... args) {
    return std::make_shared<Guarded<T>>(std::forward<Args>(args)...);
}
template <class T>
Shared<std::atomic<T>> atomic_value(T v) {
    return std::make_shared<std::atomic<T>>(v);
}

// Blocking lock of an async mutex from a plain thread at start-up, when no
// task can hold it yet.
config::AppConfig blocking_snapshot(config::SharedConfigManager& shared) {
    // Takes the lock at once when it is free; otherwise it blocks this thread until the runtime
    // has produced a copy, which is why a runtime task must not call it.
    auto guard = shared.try_lock();
    if (guard) return (*guard)->snapshot();
    return runtime::block_on(config::current_config(shared));
}

void move_settings_snippets(config::SharedConfigManager& shared) {
    const config::AppConfig copy = blocking_snapshot(shared);
    if (copy.snippets.empty()) return;
    // The database is written first and the settings are cleared after. If the write fails, the
    // snippets are still in the settings and the move is tried again at the next start.
    auto moved = db::migrate_snippets_from_config(copy.snippets);
    if (!moved) {
        log::warn(kAppStateLog, "Moving snippets into the database failed: {}",
                  moved.error().message());
        return;
    }
    // A successful call that reports false leaves the settings' list as it is.
    if (!*moved) return;
    // Edits the live settings instead of saving the copy taken above, so only the snippet list
    // changes.
    auto saved = runtime::block_on(config::update_config(
        shared, [](config::AppConfig& c) { c.snippets.clear(); }, config::SaveCause::upkeep));
    if (!saved)
        log::warn(kAppStateLog, "Saving settings after the snippet move failed: {}",
                  saved.error().message());
}

}  // namespace

Result<std::shared_ptr<AppState>> AppState::create(ipc::AppHandle* app, AppStateParts parts) {
    // The owners of these ports live above the state; a state without one
    // would answer its callers with nothing.
    if (!parts.actions || !parts.settings || !parts.session || !parts.notifications || !parts.media)
        return fail(
            "the state was made without its action, settings, session, notification or media "
            "ports");
    // Its result is dropped on purpose: a failed import does not stop the start.
    if (parts.migrate_legacy_history) (void)history::migrate_legacy_history();

    auto manager = config::ConfigManager::load();
    if (!manager) return std::unexpected(std::move(manager.error()));

    // An error return further down releases this half-built state, apart from what others have
    // taken shared hold of.
    auto state = std::make_shared<AppState>();
    state->app = app;
    state->desktop = std::move(parts.desktop);
    state->portal_link = parts.portal_link ? std::move(parts.portal_link)
                                           : std::make_shared<injection::libei::PortalLink>();
    // Reads the desktop from the state, because the one in parts has already been moved from.
    state->focus_answer = parts.focus_answer ? std::move(parts.focus_answer)
                                             : focus::make_focus_answer(state->desktop);
    state->app_names = std::move(parts.app_names);
    state->config = std::make_shared<config::SharedConfigManager>(std::move(*manager));

    move_settings_snippets(*state->config);

    state->notifications = std::move(parts.notifications);
    state->actions = std::move(parts.actions);
    state->settings_services = std::move(parts.settings);
    // The maker receives a weak pointer, so hooks and state do not keep each other alive. The
    // audio, text and overlay members are still null at this point, so it may keep the pointer but
    // not use those members yet.
    state->session_hooks = parts.session(state);
    state->audio_state = async_value<audio::AudioState>(audio::AudioState::Idle);
    state->is_recording = atomic_value(false);

    // Taken after the snippet move, and used for the voice detection preset, the onboarding flag
    // and the overlay placement, so all three come from the same settings.
    const config::AppConfig settings = blocking_snapshot(*state->config);
    auto capture =
        audio::AudioCapture::create(audio::vad_config_for(settings.stt_config.vad_preset));
    // A capture object that cannot be made fails the whole creation.
    if (!capture) return std::unexpected(std::move(capture.error()));
    state->audio_capture = async_value<audio::AudioCapture>(std::move(*capture));

    state->last_text_chars = atomic_value<std::uint64_t>(0);
    state->last_text = async_value<std::string>();
    state->last_text_place = async_value<std::optional<InsertionPlace>>();
    // Stays unknown until record_input_devices is first called.
    state->input_devices = atomic_value(InputDevicesSeen::unknown);

    state->local_models = parts.local_models ? std::move(parts.local_models)
                                             : std::make_shared<stt::LocalModelManager>();
    // Defaults are made when no endpoints are given, so this member is set on any state built
    // here.
    state->endpoints =
        parts.endpoints ? std::move(parts.endpoints) : std::make_shared<const ServiceEndpoints>();

    state->pending_value_a = async_value<std::optional<std::uint64_t>>();
    state->pending_value_b = async_value<std::optional<std::uint64_t>>();
    state->focus_target = async_value<std::optional<LinuxFocusTarget>>();
    state->target_app_name = async_value<std::optional<std::string>>();
    state->target_app_detail = async_value<std::optional<std::string>>();
    state->hotkey_pressed_at = async_value<std::optional<TimePoint>>();
    state->dictation_started_at = async_value<std::optional<TimePoint>>();
    state->mic_opened_at = async_value<std::optional<TimePoint>>();
    state->stop_requested_during_start = atomic_value(false);
    state->voice_edit_active = async_value<bool>(false);
    state->cancel_token = std::make_shared<runtime::RwLock<runtime::CancellationToken>>();
    state->sensitive_app_active = atomic_value(false);
    state->captured_selection = async_value<std::optional<std::string>>();
    state->selection_task = async_value<std::optional<TaskHandle>>();
    // Starts true, unlike the other flags set here.
    state->selection_ready = atomic_value(true);
    state->clipboard_snapshot = async_value<std::optional<std::string>>();
    state->pending_assistant_plan = async_value<std::optional<PendingHeyOrvelPlan>>();
    state->ask_requested = atomic_value(false);
    state->session_is_ask = atomic_value(false);
    state->refine_requested = atomic_value(false);
    state->session_is_refine = atomic_value(false);
    state->auto_activate_restore_mode_id = guarded<std::optional<std::string>>();
    state->auto_activate_applied = atomic_value(false);
    state->browser_url_notice_shown = atomic_value(false);
    state->foreground_cache = guarded<std::optional<ExternalForegroundCache>>();
    state->browser_url_cache = guarded<std::optional<BrowserUrlCache>>();
    state->close_notice_shown = atomic_value(false);
    state->pending_paste = async_value<std::optional<PendingInjection>>();
    state->command_notch_open = atomic_value(false);
    state->last_capture = async_value<std::optional<LastCapture>>();
    state->onboarding_complete = atomic_value(settings.onboarding_complete);
    // The overlay gets its own copy of the onboarding flag and the placement, read from the same
    // snapshot as the state's flag.
    state->overlay = std::make_shared<overlay::OverlayState>(
        std::move(parts.overlay), settings.onboarding_complete,
        overlay::PlacementSettings{settings.overlay_position, settings.overlay_offset_x,
                                   settings.overlay_offset_y});

    state->media = std::move(parts.media);
    state->media_guard = std::make_shared<media_control::MediaDuckSlot>();
    return state;
}

config::AppConfig AppState::config_snapshot() const {
    return blocking_snapshot(*config);
}

bool record_input_devices(AppState& state, bool any_present) {
    if (!state.input_devices) return false;
    const auto seen = any_present ? InputDevicesSeen::some : InputDevicesSeen::none;
    // The exchange stores and compares in one step, so of two callers reporting the same change
    // only one gets true. The first look returns true either way, since unknown differs from both
    // answers: unknown to none is true, none again is false.
    return state.input_devices->exchange(seen) != seen;
}

InputDevicesSeen input_devices_seen(const AppState& state) {
    // Accepts a state without this member, as record_input_devices does.
    return state.input_devices ? state.input_devices->load() : InputDevicesSeen::unknown;
}

// These are two separate steps, so another thread can see the flag already false while the id is
// still there. Both handles must be set, as create does.
void clear_auto_activate_tracking(AppState& state) {
    state.auto_activate_applied->store(false);
    state.auto_activate_restore_mode_id->set(std::nullopt);
}

// Notices go out under the log target the take's own lines use.
void post_notice(std::shared_ptr<NotificationSink> sink, std::string body) {
    constexpr std::string_view kNoticeLog = "orvel_voice";
    // Checked before the flag is raised: returning after that would leave it set, and every later
    // notice would be dropped.
    if (!sink) return;
    // One flag for the whole process, whatever sink is passed, so at most one notice from here is
    // on its way.
    static std::atomic<bool> on_its_way{false};
    if (on_its_way.exchange(true)) {
        log::info(kNoticeLog, "Notice left out: the last one is still on its way");
        return;
    }
    // The work owns the sink and the text, so both outlive the caller while the notification
    // service answers.
    boost::asio::post(runtime::blocking_pool(), [sink = std::move(sink), body = std::move(body)] {
        if (auto shown = sink->show(body); !shown)
            log::warn(kNoticeLog, "Notice not shown: {}", shown.error().message());
        // Cleared after a failed notice as well as a shown one, so the next can go out.
        on_its_way = false;
    });
}

}  // namespace orvel::app_state
