/*
 * Switches the login autostart entry on or off to match the flag and logs the outcome; callers get
 * no result, so a failure shows only in the log.
 */
#include "app/settings_event.hpp"

#include "log/log.hpp"
#include "shell/autostart.hpp"

namespace orvel::app {
namespace {
constexpr std::string_view kSettingsEventLog = "orvel_voice";
}

void sync_autostart(ipc::AppHandle&, bool enabled) {
    auto r = enabled ? shell::enable_autostart() : shell::disable_autostart();
    if (r)
        log::info(kSettingsEventLog, "Autostart {}.", enabled ? "enabled" : "disabled");
    else
        log::error(kSettingsEventLog, "Failed to sync autostart: {}", r.error().message());
}

}  // namespace orvel::app
