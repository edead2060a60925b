#include "commands/settings_services.hpp"

#include <mutex>

#include "app/app_state.hpp"
#include "commands/sync_cmds.hpp"
#include "config/shared_config.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "overlay/core.hpp"
#include "shell/save_dialog.hpp"
#include "sync/cycle.hpp"

namespace orvel::commands {

namespace {

constexpr std::string_view kSettingsServicesLog = "orvel_voice::commands::settings_cmds";

std::shared_ptr<app::AppState> state_or_none(ipc::AppHandle* app) {
    auto state = app ? app->state() : nullptr;
    if (!state || !state->overlay) return nullptr;
    return state;
}

// Owners the setup sequence installs; only a test without them gets here.
void not_installed(std::string_view what) {
    log::debug(kSettingsServicesLog, "no {} hook was installed", what);
}

runtime::Task<std::optional<std::string>> sync_cycle(ipc::AppHandle* app, bool manual) {
    auto state = app ? app->state() : nullptr;
    if (!state) co_return std::string("the application state is not registered");
    auto cycling = sync::run_sync_cycle_with_options(sync_host(*app, *state), manual);
    auto cycled = co_await std::move(cycling);
    if (!cycled) co_return cycled.error().message();
    co_return std::nullopt;
}

SettingsServices defaults() {
    SettingsServices s;
    s.reset_overlay_state = [](ipc::AppHandle* app) {
        if (auto state = state_or_none(app)) overlay::reset_overlay_state(*state);
    };
    s.schedule_overlay_idle_peek = [](ipc::AppHandle* app, const std::string& message) {
        if (auto state = state_or_none(app)) overlay::schedule_overlay_idle_peek(*state, message);
    };
    s.apply_overlay_idle_visibility = [](ipc::AppHandle* app, const overlay::OverlayEvent& event) {
        if (auto state = state_or_none(app)) overlay::apply_overlay_idle_visibility(*state, event);
    };
    // A new pill scale changes the canvas, a new anchor or offset the place.
    s.refresh_overlay_geometry = [](ipc::AppHandle* app) {
        auto state = state_or_none(app);
        if (!state) return;
        (void)overlay::resize_overlay_inner(*state, state->overlay->size_tier.load());
        (void)overlay::update_overlay_position_inner(*state, false);
    };
    s.sync_autostart = [](ipc::AppHandle*, bool) { not_installed("autostart"); };
    s.apply_tray_menu_state = [](ipc::AppHandle*, bool) { not_installed("tray menu"); };
    s.install_hotkeys = [](ipc::AppHandle*, const config::AppConfig&, bool) {
        not_installed("hotkey registration");
    };
    s.cancel_dictation = [](ipc::AppHandle*) -> runtime::Task<void> {
        not_installed("dictation cancel");
        co_return;
    };
    s.reconcile_auto_activate_after_manual_mode_change = [](ipc::AppHandle*, const std::string&) {
        not_installed("automatic mode activation");
    };
    s.run_sync_cycle = sync_cycle;
    s.sync_ui_state = [] {
        auto ui = sync::sync_ui_snapshot();
        return std::pair<bool, std::optional<std::string>>{ui.running, ui.last_error};
    };
    s.save_dialog = [](const std::string& suggested) {
        return shell::run_save_dialog({suggested, "JSON", "*.json"});
    };
    s.save_file_dialog = [](const shell::SaveDialogRequest& request) {
        return shell::run_save_dialog(request);
    };
    s.open_file_dialog = [](const shell::OpenDialogRequest& request) {
        return shell::run_open_dialog(request);
    };
    return s;
}

}  // namespace

SettingsServices& settings_services() {
    static SettingsServices services = defaults();
    return services;
}

void reset_settings_services() {
    settings_services() = defaults();
    sync::set_sync_ui(false, std::nullopt);
}

}  // namespace orvel::commands
