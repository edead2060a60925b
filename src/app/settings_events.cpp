/*
 * Builds the settings JSON that windows receive from a copy of the record, so the build-dependent
 * flags never touch the stored settings, and emits it as an event.
 */
#include "app/settings_events.hpp"

#include "ipc/call.hpp"
#include "ipc/settings_filter.hpp"
#include "log/app_log.hpp"

namespace orvel::app {

nlohmann::json settings_window_form(const config::AppConfig& config) {
    config::AppConfig shown = config.clone();
    if (app_log::is_prerelease_build()) {
        shown.beta_build = true;
        shown.telemetry_forced = true;
        shown.privacy.telemetry_enabled = true;
    } else {
        shown.beta_build = false;
        shown.telemetry_forced = false;
    }
    // With exceptions turned off, text that does not parse yields a discarded value instead of a
    // throw.
    auto value = nlohmann::json::parse(shown.serialize(config::JsonForm::Compact), nullptr, false);
    return ipc::settings_for_window(value);
}

void emit_settings_updated(ipc::AppHandle* app, const config::AppConfig& config) {
    if (!app) return;
    app->emit("settings_updated", settings_window_form(config));
}

}  // namespace orvel::app
