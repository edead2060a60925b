#pragma once
// The program's own neighbours of the settings and mode commands: the
// overlay, sync and dialogs of the commands themselves, and the application's
// hotkey registrations, autostart, tray, dictation cancel and automatic mode
// activation.
#include "commands/settings_services.hpp"

namespace orvel::app {

commands::SettingsServices program_settings_services();

}  // namespace orvel::app
