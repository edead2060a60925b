#include "commands/settings_services.hpp"

#include "app_state/app_state.hpp"
#include "commands/sync_cmds.hpp"
#include "config/shared_config.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "overlay/core.hpp"
#include "shell/save_dialog.hpp"
#include "sync/cycle.hpp"

namespace orvel::commands {

namespace {

std::shared_ptr<app_state::AppState> state_or_none(ipc::AppHandle* app) {
    auto state = app ? app->state() : nullptr;
    if (!state || !state->overlay) return nullptr;
    return state;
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

SettingsServices make_settings_services() {
    return defaults();
}

Result<std::shared_ptr<SettingsServices>> services_of(ipc::AppHandle* app) {
    auto state = app ? app->state() : nullptr;
    if (!state || !state->settings_services) return fail("the application state is not ready");
    return state->settings_services;
}

Result<platform::DesktopSession> desktop_of(ipc::AppHandle* app) {
    auto state = app ? app->state() : nullptr;
    if (!state) return fail("the application state is not ready");
    return state->desktop;
}

}  // namespace orvel::commands
