#pragma once
// Announces a changed settings record to the windows ("settings_updated"),
// in the form a window may see: secrets masked, pre-release fields set as
// get_settings reports them.
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app {

// The record as a window receives it (get_settings and the announcement).
nlohmann::json settings_window_form(const config::AppConfig& config);

// Sends "settings_updated" to every window; without an application handle
// nothing happens. Never fails.
void emit_settings_updated(ipc::AppHandle* app, const config::AppConfig& config);

}  // namespace orvel::app
