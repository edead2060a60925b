#pragma once
// The program's own neighbours of the settings and mode commands: the
// overlay, sync and dialogs of the commands themselves, and the application's
// hotkey registrations, autostart, tray, dictation cancel and automatic mode
// activation.
#include "commands/settings_services.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app {

commands::SettingsServices program_settings_services();

// The login autostart entry follows `auto_start`; a failure is logged.
void sync_autostart(ipc::AppHandle& app, bool enabled);

}  // namespace orvel::app
