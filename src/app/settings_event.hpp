#pragma once
// Keeping the desktop in step with saved settings: the "settings_updated"
// announcement to the windows, the tray and the panel applets, and the login
// autostart entry that follows `auto_start`.
#include <string_view>

#include "config/app_config.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app {

// A '-' followed by at least one character ("1.0.0-beta.5" yes, "1.0.0-" no).
bool is_prerelease_for_settings(std::string_view version);

// The payload of "settings_updated": the record with the build's flags set
// on a copy (the stored record is not changed).
config::AppConfig settings_announcement(const config::AppConfig& saved, std::string_view version);

// Never waits for a lock and never fails its caller.
void emit_settings_updated(ipc::AppHandle& app, const config::AppConfig& saved);

void sync_autostart(ipc::AppHandle& app, bool enabled);

}  // namespace orvel::app
