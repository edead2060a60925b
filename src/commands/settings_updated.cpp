#include "commands/settings_updated.hpp"

#include "app_state/app_state.hpp"
#include "commands/settings_services.hpp"
#include "config/settings_helpers.hpp"
#include "config/version.hpp"
#include "ipc/call.hpp"
#include "ipc/settings_filter.hpp"
#include "panel_bus/mirror.hpp"
#include "panel_bus/service.hpp"

namespace orvel::commands {

config::AppConfig settings_announcement(const config::AppConfig& saved, std::string_view version) {
    config::AppConfig copy = saved;
    const bool pre = config::is_prerelease_version(version);
    copy.beta_build = pre;
    // Forced only once the user agreed: before that the page sends nothing.
    const bool forced = pre && config::outside_calls_allowed(saved);
    copy.telemetry_forced = forced;
    if (forced) copy.privacy.telemetry_enabled = true;
    return copy;
}

nlohmann::json settings_window_form(const config::AppConfig& config) {
    // The build's own version text decides, the same for every reader.
    const auto shown = settings_announcement(config, ORVEL_VERSION_TEXT);
    auto value = nlohmann::json::parse(shown.serialize(config::JsonForm::Compact), nullptr, false);
    return ipc::settings_for_window(value);
}

void emit_settings_updated(ipc::AppHandle& app, const config::AppConfig& saved) {
    auto state = app.state();
    if (state) state->onboarding_complete->store(saved.onboarding_complete);
    auto payload = settings_window_form(saved);
    if (!payload.is_discarded()) app.emit("settings_updated", payload);

    if (state && state->settings_services->apply_tray_menu_state)
        state->settings_services->apply_tray_menu_state(&app, saved.dictation_enabled);
    // Dropped until the panel bus service runs.
    if (state) panel_bus::publish(*state, panel_bus::update_from_config(saved));
}

}  // namespace orvel::commands
