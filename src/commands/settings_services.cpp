#include "commands/settings_services.hpp"

#include <mutex>

#include "app/app_state.hpp"
#include "config/shared_config.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "overlay/core.hpp"
#include "shell/save_dialog.hpp"

namespace orvel::commands {

namespace {

constexpr std::string_view kTarget = "orvel_voice::commands::settings_cmds";

// Owners built later (cloud sync).
void absent(std::string_view what) {
    log::debug(kTarget, "{}: not present yet", what);
}

std::shared_ptr<app::AppState> state_or_none(ipc::AppHandle* app) {
    auto state = app ? app->state() : nullptr;
    if (!state || !state->overlay) return nullptr;
    return state;
}

// Owners the setup sequence installs; only a test without them gets here.
void not_installed(std::string_view what) {
    log::debug(kTarget, "no {} hook was installed", what);
}

// The stand-in cycle's last error, so the sync status tells the truth.
struct AbsentSyncState {
    std::mutex m;
    std::optional<std::string> last_error;
};
AbsentSyncState& absent_sync() {
    static AbsentSyncState s;
    return s;
}

runtime::Task<std::optional<std::string>> absent_sync_cycle(ipc::AppHandle* app, bool) {
    auto state = app ? app->state() : nullptr;
    if (!state) co_return std::string("the application state is not registered");
    const config::AppConfig copy = co_await config::current_config(*state->config);
    // Sync switched off: a cycle would do nothing, which is a success.
    if (!copy.sync_enabled) co_return std::nullopt;
    absent("sync cycle");
    std::lock_guard lock(absent_sync().m);
    absent_sync().last_error = std::string(kSyncUnavailable);
    co_return std::string(kSyncUnavailable);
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
    s.run_sync_cycle = absent_sync_cycle;
    s.sync_ui_state = [] {
        std::lock_guard lock(absent_sync().m);
        return std::pair<bool, std::optional<std::string>>{false, absent_sync().last_error};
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
    std::lock_guard lock(absent_sync().m);
    absent_sync().last_error.reset();
}

}  // namespace orvel::commands
