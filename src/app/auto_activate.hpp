#pragma once
// The auto-activation loop: every 450 ms it keeps the sensitive-application
// flag of a running take up to date, shows the sensitive-application peek at
// idle, and switches the dictation mode to suit the application in front:
// by the modes' rules, or by asking the decide service for the
// application's class when no rule applies.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/background_tasks.hpp"
#include "config/app_config.hpp"
#include "pipeline/session_hooks.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::app {

// The application-class question (settings, name, title) -> mode id.
using AppClassRequest = std::function<runtime::Task<std::optional<std::string>>(
    config::AppConfig, std::string, std::string)>;
// The decide service's foreground classification over its shared client.
AppClassRequest default_app_class_request();

// The rules against the foreground, with the browser address read from the
// state's cache for `window_id` (0 when the window is not known).
std::optional<std::string> match_auto_activate_rules(const config::AppConfig& settings,
                                                     std::string_view app_name,
                                                     std::string_view window_title,
                                                     std::uint64_t window_id,
                                                     app_state::AppState& state);

// After the user chose a mode by hand: the tracking is kept (and set) only
// when the rules pick exactly that mode for the application in front;
// otherwise it is cleared. A busy settings lock leaves it as it is.
void reconcile_auto_activate_after_manual_mode_change(app_state::AppState& state,
                                                      std::string_view new_mode_id);

// What the loop keeps between ticks.
struct AutoActivateMemory {
    bool peek_shown = false;
    // The idle tick's last reading of the front window, with the count of
    // changes heard before it was made (ActionHooks::foreground_changes).
    struct IdleFront {
        std::uint64_t heard = 0;
        std::optional<pipeline::ForegroundApp> front;
    };
    std::optional<IdleFront> idle_front;
    // The browser window whose address picked the mode in force. While it
    // stays in front and its address cannot be read, the mode stays: a
    // browser that does not answer is no reason to switch back.
    struct BrowserHold {
        std::string app_name;
        std::uint64_t window_id = 0;
        std::string mode_id;
    };
    std::optional<BrowserHold> browser_hold;
    // The foreground last offered to the decide service.
    std::optional<std::pair<std::string, std::string>> last_classified;
    // A mode chosen by application class holds while that application stays
    // in front; then the user's mode returns.
    struct ClassSwitch {
        std::string app_name;
        std::string mode_id;
    };
    std::optional<ClassSwitch> class_switch;
    // A switch whose save failed (a full disk, a read-only folder): it is
    // logged once and not tried again while the same application is in
    // front and the same mode is active.
    struct FailedSwitch {
        std::string app_name;
        std::string from_mode_id;
        std::string to_mode_id;
        bool operator==(const FailedSwitch&) const = default;
    };
    std::optional<FailedSwitch> failed_switch;
};

// One tick (without the wait before it).
runtime::Task<void> auto_activate_tick(std::shared_ptr<app_state::AppState> state,
                                       AutoActivateMemory& memory,
                                       const AppClassRequest& ask_class);

// Ticks every 450 ms until the state is gone.
runtime::Task<void> auto_activate_task(std::weak_ptr<app_state::AppState> state, Sleeper sleep,
                                       AppClassRequest ask_class);

// Starts the loop with the run time's timer and the decide service.
void spawn_auto_activate_task(const std::shared_ptr<app_state::AppState>& state);

}  // namespace orvel::app
