#include "app/setup.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <cstdlib>
#include <thread>
#include <utility>

#include "app/action_hooks.hpp"
#include "app/app_icon.hpp"
#include "app/app_info.hpp"
#include "app/auto_activate.hpp"
#include "app/background_tasks.hpp"
#include "app/beta_telemetry_tasks.hpp"
#include "app/hotkey_actions.hpp"
#include "app/linux_protocol.hpp"
#include "app/notifications.hpp"
#include "app/overlay_window.hpp"
#include "app/panel_commands.hpp"
#include "app/program_session_hooks.hpp"
#include "app/program_state.hpp"
#include "app/settings_neighbours.hpp"
#include "app/startup_notice.hpp"
#include "app/tray.hpp"
#include "app/window_min_size.hpp"
#include "applets/linux_applets.hpp"
#include "audio/capture.hpp"
#include "audio/hotplug.hpp"
#include "audio/playback.hpp"
#include "commands/account.hpp"
#include "commands/settings_services.hpp"
#include "commands/settings_updated.hpp"
#include "commands/updates.hpp"
#include "common/text.hpp"
#include "config/shared_config.hpp"
#include "config/version.hpp"
#include "db/applications.hpp"
#include "db/database.hpp"
#include "focus/cosmic.hpp"
#include "history/history.hpp"
#include "history/legacy_import.hpp"
#include "history/recording.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/registry.hpp"
#include "log/log.hpp"
#include "logger/app_log.hpp"
#include "media_control/worker.hpp"
#include "overlay/core.hpp"
#include "overlay/trace.hpp"
#include "panel_bus/mirror.hpp"
#include "panel_bus/overlay_mirror.hpp"
#include "panel_bus/service.hpp"
#include "pipeline/data_notices.hpp"
#include "pipeline/session_hooks.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace orvel::app {
namespace {

constexpr std::string_view kSetupLog = "orvel_voice";

// The resource folder installed beside the program (<prefix>/share/orvel-voice
// for <prefix>/bin/orvel-voice, inside the mount when it runs as an AppImage).
Result<std::filesystem::path> program_resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("the program's own path is unknown: " + ec.message());
    return exe.parent_path().parent_path() / "share" / "orvel-voice";
}

// Cue sounds: without the program's own path, those of a package install.
audio::ResourceResolver resource_resolver() {
    return audio::resource_folder_resolver(
        program_resource_dir().value_or(std::filesystem::path("/usr/share/orvel-voice")));
}

// What the microphone hot-plug watcher needs of the application state.
class StateHotplugHost final : public audio::HotplugHost {
public:
    explicit StateHotplugHost(shell::Shell& shell) : shell_(shell) {}

    std::optional<std::string> configured_audio_device() override {
        auto state = shell_.state();
        if (!state) return std::nullopt;
        return state->config_snapshot().audio_device;
    }
    void with_capture(const std::function<void(audio::AudioCapture&)>& step) override {
        auto state = shell_.state();
        if (!state) return;
        auto capture = state->audio_capture;
        runtime::block_on(
            [](decltype(capture) c,
               const std::function<void(audio::AudioCapture&)>* s) -> runtime::Task<void> {
                auto guard = co_await c->lock();
                (*s)(*guard);
            }(capture, &step));
    }
    void save_default_device() override {
        auto state = shell_.state();
        if (!state) return;
        auto saved = runtime::block_on(config::update_config(
            *state->config, [](config::AppConfig& c) { c.audio_device = "default"; },
            config::SaveCause::upkeep));
        if (saved) commands::emit_settings_updated(shell_, *saved);
    }
    void overlay_trace(std::string_view event, std::string_view detail) override {
        overlay_trace::trace(event, detail);
    }
    // The one road of overlay events (the panel applets mirror it).
    void show_overlay_error(std::string_view message) override {
        if (auto state = shell_.state())
            overlay::emit_overlay_event(*state, overlay::ev::Error{std::string(message), false});
    }
    void record_input_devices(bool any_present) override {
        keep_input_devices_fact(shell_, any_present);
    }

private:
    shell::Shell& shell_;
};

std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
    if (!text || text::is_blank(*text)) return std::nullopt;
    return text;
}

// The panel bus service, with the applets' commands going to the actions they
// name; gives the bus name it serves.
Result<std::string> start_panel_service(ipc::AppHandle& app, app_state::AppState& state,
                                        const config::AppConfig& settings) {
    ipc::AppHandle* handle = &app;  // the handle outlives the service
    auto started = panel_bus::start(
        panel_bus::initial_snapshot(settings, state.sensitive_app_active->load(),
                                    voice::kept_readiness(app_state::input_devices_seen(state))),
        [handle](panel_bus::PanelCommand command) {
            handle_panel_command(*handle, std::move(command));
        });
    if (!started) return fail(started.error());
    // Producers reach the service through the state from now on; installed
    // hotkeys announce their modifier-only chords with it.
    std::string bus_name = started->bus_name();
    state.panel.set(std::make_shared<const panel_bus::PanelBus>(std::move(*started)));
    return bus_name;
}

// The history of older versions comes over, then retention runs, on the
// blocking pool: both open the database and may wait for its lock, and an
// old history of half a million entries once held the start for minutes
// with no window.
void import_and_prune_history_in_background(bool import_legacy, std::uint32_t days) {
    if (!import_legacy && days == 0) return;
    boost::asio::post(runtime::blocking_pool(), [import_legacy, days] {
        if (import_legacy) {
            const auto report = history::migrate_legacy_history();
            if (report.json_imported || report.legacy_db_imported)
                log::info(kSetupLog, "Older history imported in the background");
        }
        if (days == 0) return;
        auto conn = db::open_db();
        Result<void> r = conn ? history::prune_history_by_retention_on_conn(*conn, days)
                              : Result<void>(std::unexpected(conn.error()));
        if (!r)
            log::warn(kSetupLog, "History retention prune on startup failed: {}",
                      r.error().message());
    });
}

}  // namespace

Result<void> run_setup(shell::Shell& shell, const platform::DesktopSession& desktop,
                       app_state::AppStateParts parts) {
    ipc::AppHandle& app = shell;
    // Stored applications get their desktop entry's name and icon.
    if (!parts.app_names)
        parts.app_names = [](const std::string& name_or_path) -> std::optional<db::ResolvedApp> {
            auto found = app_info::resolve(name_or_path);
            if (!found) return std::nullopt;
            return db::ResolvedApp{std::move(found->display_name), std::move(found->icon_png)};
        };

    // 1. The application state, with the media-control worker it keeps for
    // the life of the process.
    if (!parts.media) {
        auto media = media_control::MediaControl::spawn(media_control::system_media_ops());
        if (!media) return fail(media.error());
        parts.media = std::move(*media);
    }
    if (!parts.notifications) parts.notifications = std::make_shared<NotificationManager>(&app);
    if (!parts.actions) parts.actions = make_session_action_hooks();
    if (!parts.settings)
        parts.settings = std::make_shared<commands::SettingsServices>(program_settings_services());
    if (!parts.session)
        parts.session = [](std::weak_ptr<app_state::AppState> built) {
            return make_program_session_hooks(std::move(built), resource_resolver());
        };
    // The overlay reaches its window, the panel applets and the main window
    // through these; the window itself is created below.
    if (!parts.overlay.window) parts.overlay.window = make_overlay_window_port(shell, desktop);
    if (!parts.overlay.publish_to_panel)
        parts.overlay.publish_to_panel = [](app_state::AppState& s,
                                            const overlay::OverlayEvent& event) {
            panel_bus::publish_overlay_event(&s, overlay::kind_name(event),
                                             overlay::to_json(event));
        };
    if (!parts.overlay.focus_main_window)
        parts.overlay.focus_main_window = [&shell] { focus_main_window(shell); };
    parts.desktop = desktop;
    // Imported once the window is up (below), not while the start waits.
    const bool import_legacy_history = std::exchange(parts.migrate_legacy_history, false);
    auto created = app::make_app_state(&app, std::move(parts));
    if (!created) return fail(created.error());
    std::shared_ptr<app_state::AppState> state = std::move(*created);

    // 2. Logging from the settings.
    app_log::reconfigure(state->config_snapshot().logging);

    // 3.-4. Window settings and login autostart.
    {
        const auto settings = state->config_snapshot();
        sync_autostart(app, settings.auto_start);

        GtkWidget* main = shell.gtk_window("main");
        // 5. The main window's icon.
        if (main) {
            if (auto r = set_window_icon(main); !r)
                log::warn(kSetupLog, "Failed to set main window icon: {}", r.error().message());
        }
        // 6. Start-up size and visibility.
        if (main) {
            window_min_size::apply_startup_size(shell, "main", settings.window_width,
                                                settings.window_height);
            if (settings.start_in_focus) {
                // A window that cannot be mapped or focused is no reason to stop: the
                // tray and a second start can still bring it up.
                gtk_widget_show(main);
                window_min_size::reassert_applied_inner_size(shell, "main");
                gtk_window_present(GTK_WINDOW(main));
                if (!gtk_widget_get_visible(main))
                    log::warn(kSetupLog, "Failed to show the main window at start-up");
                else
                    log::info(kSetupLog, "Window shown and focused on startup");
            } else {
                if (settings.notifications.sound_enabled) {
                    auto r = audio::play_sound_with_callback(resource_resolver(),
                                                             "started-in-background");
                    if (!r)
                        log::warn(kSetupLog, "Failed to play background start sound: {}",
                                  r.error().message());
                }
                log::info(kSetupLog, "App started in background (minimized to tray)");
            }
        }
    }

    // 7. Register the state; from here every handler reaches it.
    auto is_recording = state->is_recording;
    shell.manage_state(state);

    // 8.-10.
    beta_telemetry::start(app);
    state->media->request_startup_restore();
    warn_startup_permissions(app);
    // A damaged or newer settings file and a damaged data.db (moved aside
    // here, before anything stores a dictation) are told to the user.
    pipeline::notify_startup_data_problems(state);

    // 11. Pre-release builds follow the beta channel unless the user locked it.
    if (config::is_prerelease_version(app.app_version())) {
        auto saved = runtime::block_on(
            [](std::shared_ptr<app_state::AppState> s) -> runtime::Task<Result<bool>> {
                auto guard = co_await s->config->lock();
                config::AppConfig copy = guard->config();
                if (copy.update_channel_locked ||
                    copy.update_channel != config::UpdateChannel::stable)
                    co_return false;
                copy.update_channel = config::UpdateChannel::beta;
                auto work = [&] { return guard->save(std::move(copy), config::SaveCause::upkeep); };
                auto r = co_await runtime::blocking(std::move(work));
                if (!r) co_return std::unexpected(r.error());
                co_return true;
            }(state));
        if (!saved)
            log::warn(kSetupLog, "Failed to set default beta update channel: {}",
                      saved.error().message());
        else if (*saved)
            log::info(kSetupLog, "Update channel set to Beta (pre-release build)");
    }

    // 12. Start-up goes on at once; the settings lock orders it before any check.
    runtime::spawn(commands::clear_stale_pending_update(app), "clear stale pending update");

    // 13.-15. Retention of history and recordings.
    {
        const auto privacy = state->config_snapshot().privacy;
        import_and_prune_history_in_background(import_legacy_history,
                                               privacy.history_retention_days);
        history::recording::spawn_startup_prune(privacy.recording_retention_days,
                                                privacy.history_retention_days);
    }

    // 16. Panel bus service.
    {
        auto served = start_panel_service(app, *state, state->config_snapshot());
        if (!served)
            log::warn(kSetupLog,
                      "panel_bus: not available ({}); panel applets will show disconnected",
                      served.error().message());
        else
            log::info(kSetupLog, "panel_bus: serving {} at /org/orvel/Voice1", *served);
    }

    // 17. Panel applets and the bus activation file, on a thread of their own.
    linux_applets::deploy_on_startup(program_resource_dir(), app.app_version(), desktop);

    // 18. The overlay window: hidden until the first event shows it.
    if (auto made = create_overlay_window(shell); !made)
        log::warn(kSetupLog, "Failed to create the overlay window: {}", made.error().message());
    if (GtkWidget* overlay = shell.gtk_window("overlay")) {
        if (auto* view = shell.web_view("overlay")) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }
        gtk_window_set_accept_focus(GTK_WINDOW(overlay), FALSE);
        overlay::overlay_set_ignore_cursor_events(*state, true);
        overlay::spawn_overlay_cursor_hit_test_loop(state);
        overlay::spawn_overlay_recovery_watchdog(state);
    }

    // 19. Background tasks.
    spawn_background_tasks(state);
    spawn_auto_activate_task(state);

    // 20. Tray.
    if (auto r = TrayManager::setup(shell); !r) return r;

    // 21.
    commands::spawn_scheduled_update_checks(app);

    // 22. Microphone hot-plug watcher.
    audio::mic_hotplug_watcher(std::make_shared<StateHotplugHost>(shell));

    // 23.-24. Hotkeys.
    {
        const auto settings = state->config_snapshot();
        DictationHotkeys hotkeys{settings.hotkey,
                                 settings.toggle_dictation_hotkey,
                                 settings.language_toggle_hotkey,
                                 unless_blank(settings.ask_orvel_hotkey),
                                 unless_blank(settings.voice_edit_hotkey),
                                 settings.mode_cycle_hotkey};
        auto list = create_registrations(state, is_recording, hotkeys, settings.recording_mode);
        if (!list.empty()) {
            install_registrations(*state, std::move(list));
            hotkey::spawn_platform_key_listener_once(desktop);
        }
    }

    // 25. Escape closes the command notch.
    register_command_notch_dismissal(state);

    // 26.
    log::info(kSetupLog, "Orvel initialized successfully");

    // 27.-28. The orvel:// scheme, off the GUI thread (desktop programs run).
    linux_protocol::register_and_polish(app);

    // 29.
    (void)focus::make_focus_tracker(desktop);

    // 30. URLs the deep-link receiver reports as opened go to the sign-in handling.
    shell.set_deep_link_handler([&app](std::vector<std::string> urls) {
        commands::account::handle_opened_urls(app, urls);
    });

    // 31. The idle event reads data.db for its preview: never on the GUI thread.
    boost::asio::post(runtime::blocking_pool(), [state] { overlay::reset_overlay_state(*state); });
    return {};
}

}  // namespace orvel::app
