#pragma once
// The saved settings as the desktop hears of them: the "settings_updated"
// announcement to the windows, the tray and the panel applets, and the form a
// window receives.
#include <nlohmann/json.hpp>
#include <string_view>

#include "config/app_config.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::commands {

// The record with the flags of a build of `version` set on a copy (the stored
// record is not changed).
config::AppConfig settings_announcement(const config::AppConfig& saved, std::string_view version);

// The record as a window receives it (get_settings and "settings_updated"):
// this build's flags set, compact form, secrets masked.
nlohmann::json settings_window_form(const config::AppConfig& config);

// Never waits for a lock and never fails its caller. The tray follows through
// the state's settings services.
void emit_settings_updated(ipc::AppHandle& app, const config::AppConfig& saved);

}  // namespace orvel::commands
