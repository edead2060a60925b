#pragma once
// What the settings and mode commands ask of areas that run beside them (the
// overlay, the tray, autostart, the hotkey registrations, the dictation
// session, automatic mode activation, the sync cycle, the save dialog). The
// application state carries them (AppStateParts::settings): the composition
// root gives the program's owners, tests give recorders.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "overlay_model/event.hpp"
#include "platform/desktop_session.hpp"
#include "runtime/runtime.hpp"
#include "shell/save_dialog.hpp"
#include "update/updater.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::commands {

// The error of a sync cycle asked for while no cycle is part of the build.
inline constexpr std::string_view kSyncUnavailable =
    "sync_unavailable: this build has no sync cycle";

struct SettingsServices {
    // The overlay's idle presentation for the current settings. The defaults
    // run the overlay's own; tests replace them with recorders.
    std::function<void(ipc::AppHandle*)> reset_overlay_state;
    // A short "Mode: …" message on an idle overlay.
    std::function<void(ipc::AppHandle*, const std::string&)> schedule_overlay_idle_peek;
    std::function<void(ipc::AppHandle*, const overlay::OverlayEvent&)>
        apply_overlay_idle_visibility;
    // Size and position of the overlay after the settings changed.
    std::function<void(ipc::AppHandle*)> refresh_overlay_geometry;
    std::function<void(ipc::AppHandle*, bool enabled)> sync_autostart;
    std::function<void(ipc::AppHandle*, bool dictation_enabled)> apply_tray_menu_state;
    // Builds the hotkey registrations of `config` and installs them: at once,
    // or parked until the current take ends when `defer` is true.
    std::function<void(ipc::AppHandle*, const config::AppConfig& config, bool defer)>
        install_hotkeys;
    // The session's cancel path: stops a take without transcribing it.
    std::function<runtime::Task<void>(ipc::AppHandle*)> cancel_dictation;
    // Lets automatic activation adopt or forget a manual mode choice.
    std::function<void(ipc::AppHandle*, const std::string& mode_id)>
        reconcile_auto_activate_after_manual_mode_change;
    // One sync cycle; the error text on failure. The default runs the sync
    // cycle on the live settings (nothing while sync is off).
    std::function<runtime::Task<std::optional<std::string>>(ipc::AppHandle*, bool manual)>
        run_sync_cycle;
    // The in-memory sync state: whether a cycle runs and its last error.
    std::function<std::pair<bool, std::optional<std::string>>()> sync_ui_state;
    // Replaces the account requests' time-outs (30 s summary, 60 s reset).
    std::optional<std::chrono::milliseconds> account_timeout_override;
    // The native save dialog (JSON filter, suggested name); none on cancel.
    std::function<std::optional<std::filesystem::path>(const std::string& suggested_name)>
        save_dialog;
    // The native save dialog with the caller's filter; none on cancel.
    std::function<std::optional<std::filesystem::path>(const shell::SaveDialogRequest&)>
        save_file_dialog;
    // The release server and its signing key; the program's own when unset.
    std::optional<update::ReleaseSource> release_source;
    // The native open dialog for one file; none on cancel.
    std::function<std::optional<std::filesystem::path>(const shell::OpenDialogRequest&)>
        open_file_dialog;
};

// The neighbours the commands reach on their own: the overlay's functions,
// the sync cycle and its state, the native dialogs, the program's release
// source. The tray, autostart, the hotkey registrations, the dictation cancel
// and automatic mode activation belong to the application and are left for
// its composition root to give.
SettingsServices make_settings_services();

// The services of the application state the handle serves; fails when the
// handle has no state.
Result<std::shared_ptr<SettingsServices>> services_of(ipc::AppHandle* app);

// The desktop session of the application state the handle serves (the one
// detected at start-up); fails when the handle has no state.
Result<platform::DesktopSession> desktop_of(ipc::AppHandle* app);

}  // namespace orvel::commands
