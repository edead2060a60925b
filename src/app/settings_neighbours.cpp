/*
 * Connects the settings commands to the running application by filling a table of callbacks. Each
 * callback takes a handle that may be null and does nothing in that case; those that need the
 * application state also stop when the handle has none.
 */
#include "app/settings_neighbours.hpp"

#include "app/action_hooks.hpp"
#include "app/auto_activate.hpp"
#include "app/hotkey_actions.hpp"
#include "app/tray.hpp"
#include "app_state/app_state.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "shell/autostart.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {
namespace {
constexpr std::string_view kSettingsNeighboursLog = "orvel_voice";
}

void sync_autostart(ipc::AppHandle&, bool enabled) {
    auto r = enabled ? shell::enable_autostart() : shell::disable_autostart();
    if (r)
        log::info(kSettingsNeighboursLog, "Autostart {}.", enabled ? "enabled" : "disabled");
    else
        log::error(kSettingsNeighboursLog, "Failed to sync autostart: {}", r.error().message());
}

commands::SettingsServices program_settings_services() {
    // Starts from the commands' own services and replaces five entries; the others stay as they
    // were made.
    auto services = commands::make_settings_services();
    services.install_hotkeys = [](ipc::AppHandle* app, const config::AppConfig& saved, bool defer) {
        // The handle is tested before its state is asked for, so a null handle and a missing state
        // both end in the same skipped call.
        if (auto state = app ? app->state() : nullptr) install_saved_hotkeys(state, saved, defer);
    };
    services.sync_autostart = [](ipc::AppHandle* app, bool enabled) {
        if (app) sync_autostart(*app, enabled);
    };
    services.apply_tray_menu_state = [](ipc::AppHandle* app, bool dictation_enabled) {
        if (app) refresh_tray_menu_state(*app, dictation_enabled);
    };
    services.reconcile_auto_activate_after_manual_mode_change = [](ipc::AppHandle* app,
                                                                   const std::string& mode_id) {
        if (auto state = app ? app->state() : nullptr)
            reconcile_auto_activate_after_manual_mode_change(*state, mode_id);
    };
    services.cancel_dictation = [](ipc::AppHandle* app) -> runtime::Task<void> {
        auto state = app ? app->state() : nullptr;
        if (!state) co_return;
        // Both are copied out before the call, because the state is moved away in its argument
        // list. The local copy of the actions also remains in this coroutine's frame until the
        // cancel has finished.
        auto recording = state->is_recording;
        auto actions = state->actions;
        co_await actions->cancel_dictation(std::move(state), std::move(recording));
    };
    return services;
}

}  // namespace orvel::app
