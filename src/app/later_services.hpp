#pragma once
// The start-up steps whose owners are built later (updates, sign-in), and
// those of the panel bus and the overlay.
// The setup sequence, the tray and the second-start handler call them
// through this interface; each default body logs at debug that the feature
// is not present yet and does nothing. An area replaces the bodies it owns by
// installing a subclass with set_later_services before the shell runs.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "hotkey/registry.hpp"
#include "runtime/runtime.hpp"

namespace orvel::ipc {
class AppHandle;
}

namespace orvel::app {

class LaterServices {
public:
    virtual ~LaterServices() = default;

    // The self-updater's shell hook (its commands and endpoints).
    virtual void install_updater(ipc::AppHandle& app);
    // Pre-release telemetry (a no-op in release builds once present).
    virtual void beta_telemetry_start(ipc::AppHandle& app);
    virtual void clear_stale_pending_update(ipc::AppHandle& app);
    // Starts the panel bus service; gives the bus name it serves.
    virtual Result<std::string> start_panel_bus(ipc::AppHandle& app,
                                                const config::AppConfig& settings,
                                                bool sensitive_app_active);
    // Hands saved settings to the panel bus once it runs; dropped before.
    virtual void publish_panel_update(const config::AppConfig& settings);

    // The overlay window's start-up (only called when an "overlay" window exists).
    virtual void overlay_set_ignore_cursor_events(ipc::AppHandle& app, bool ignore);
    virtual void spawn_overlay_cursor_hit_test_loop(ipc::AppHandle& app);
    virtual void spawn_overlay_recovery_watchdog(ipc::AppHandle& app);
    virtual void reset_overlay_state(ipc::AppHandle& app);
    virtual void overlay_trace(std::string_view event, std::string_view detail);
    virtual void show_overlay_error(ipc::AppHandle& app, std::string_view message);

    virtual void spawn_scheduled_update_checks(ipc::AppHandle& app);
    // The tray's "Check for Updates".
    virtual void run_update_check_user_initiated(ipc::AppHandle& app);

    // An "orvel:" URL the desktop opened: the sign-in callback's handler.
    virtual void handle_opened_url(ipc::AppHandle& app, const std::string& url);
    // Starts the sign-in completion for a callback URL, not awaited.
    virtual void spawn_account_sign_in_from_deep_link(ipc::AppHandle& app, const std::string& url);

    // Stores new settings as the settings window's save does (validate,
    // save, apply, announce). Until the settings commands take this over,
    // the record is saved and announced.
    virtual runtime::Task<Result<void>> save_settings(ipc::AppHandle& app,
                                                      config::AppConfig settings);
};

LaterServices& later_services();
void set_later_services(std::shared_ptr<LaterServices> services);

}  // namespace orvel::app
