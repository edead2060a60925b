#pragma once
// The system-tray icon (a StatusNotifierItem through libayatana-appindicator)
// with its fixed ten-entry menu and a title that follows the dictation
// session. Built once by the setup sequence; every part that changes
// `dictation_enabled` or the session state calls apply_tray_menu_state.
// While a panel applet shows its own menu the icon is hidden.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "runtime/runtime.hpp"

namespace orvel::ipc {
class AppHandle;
}
namespace orvel::shell {
class Shell;
}

namespace orvel::app {

inline constexpr std::string_view kTrayTarget = "orvel_voice::tray";

// Label of the dictation item.
std::string_view dictation_item_label(bool dictation_enabled);
// The tooltip for a session state code (Idle 0, Starting 1, Recording 2,
// Processing 3).
std::string_view tray_tooltip(bool dictation_enabled, std::uint8_t audio_state,
                              bool permissions_needed);

// Sets the tray to the session state, read under the lock a take's start
// and stop hold while they change it: at once when it is free, else once it
// is let go (never a guess while a take holds it). `dictation_enabled` when
// the caller knows it, else the setting. Any thread.
void refresh_tray_menu_state(ipc::AppHandle& app,
                             std::optional<bool> dictation_enabled = std::nullopt);

class TrayManager {
public:
    static Result<void> setup(shell::Shell& shell);
    static Result<void> set_applet_connected(ipc::AppHandle& app, bool connected);
};

bool current_dictation_enabled(ipc::AppHandle& app);
bool tray_permissions_needed(ipc::AppHandle& app);
std::optional<std::string> permissions_needed_health_code(ipc::AppHandle& app);

// Any thread; the menu and icon changes are carried to the GUI thread.
Result<void> apply_tray_menu_state(ipc::AppHandle& app, bool dictation_enabled,
                                   std::uint8_t audio_state);

// GUI thread: shows and focuses "main" and, unless `page` is "main", sends
// "tray-navigate" with the page.
Result<void> show_window(ipc::AppHandle& app, std::string_view page);

// What the tray shows right now (for checks and diagnostics).
struct TraySnapshot {
    bool built = false;
    bool visible = false;
    std::string dictation_label;
    bool permissions_enabled = false;
    std::string tooltip;
};
TraySnapshot tray_snapshot();

}  // namespace orvel::app
