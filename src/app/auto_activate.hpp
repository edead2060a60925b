#pragma once
// The auto-activation loop: every 450 ms it keeps the sensitive-application
// flag of a running take up to date, shows the sensitive-application peek at
// idle, and switches the dictation mode to suit the application in front:
// by the modes' rules, or by asking the decide service for the
// application's class when no rule applies.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/background_tasks.hpp"
#include "config/app_config.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app {

struct AppState;

// The application-class question (settings, name, title) -> mode id.
using AppClassRequest = std::function<runtime::Task<std::optional<std::string>>(
    config::AppConfig, std::string, std::string)>;
// The decide service's foreground classification over its shared client.
AppClassRequest default_app_class_request();

// What the loop keeps between ticks.
struct AutoActivateMemory {
    bool peek_shown = false;
    // The foreground last offered to the decide service.
    std::optional<std::pair<std::string, std::string>> last_classified;
    // A mode chosen by application class holds while that application stays
    // in front; then the user's mode returns.
    struct ClassSwitch {
        std::string app_name;
        std::string mode_id;
    };
    std::optional<ClassSwitch> class_switch;
};

// One tick (without the wait before it).
runtime::Task<void> auto_activate_tick(std::shared_ptr<AppState> state, AutoActivateMemory& memory,
                                       const AppClassRequest& ask_class);

// Ticks every 450 ms until the state is gone.
runtime::Task<void> auto_activate_task(std::weak_ptr<AppState> state, Sleeper sleep,
                                       AppClassRequest ask_class);

// Starts the loop with the run time's timer and the decide service.
void spawn_auto_activate_task(const std::shared_ptr<AppState>& state);

}  // namespace orvel::app
