/*
 * Routes the shell's start-up, tray, overlay and sign-in steps to the areas that carry them out,
 * through one shared object that is created on first use unless another was installed. The tray's
 * update check is spawned on the run time and the overlay reset is posted to its blocking pool, so
 * their callers do not wait for them. The overlay steps that need the application state are
 * skipped without a log line when there is none, while saving settings reports that as an error.
 */
#include "app/later_services.hpp"

#include <boost/asio/post.hpp>
#include <mutex>

#include "app/app_state.hpp"
#include "app/beta_telemetry_tasks.hpp"
#include "app/settings_event.hpp"
#include "commands/account.hpp"
#include "commands/updates.hpp"
#include "config/shared_config.hpp"
#include "hotkey/registry.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "overlay/core.hpp"
#include "overlay/trace.hpp"
#include "panel_bus/execute.hpp"
#include "panel_bus/mirror.hpp"
#include "panel_bus/service.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {
namespace {

constexpr std::string_view kLaterServicesLog = "orvel_voice";

void absent(std::string_view what) {
    log::debug(kLaterServicesLog, "{}: not present yet", what);
}

// Guards the pointer g_services alone; calls made through the object run outside the lock.
std::mutex g_mutex;
std::shared_ptr<LaterServices> g_services;

}  // namespace

void LaterServices::install_updater(ipc::AppHandle&) {
    absent("self-updater");
}
void LaterServices::beta_telemetry_start(ipc::AppHandle& app) {
    beta_telemetry::start(app);
}
void LaterServices::clear_stale_pending_update(ipc::AppHandle& app) {
    // Start-up goes on at once; the settings lock orders it before any check.
    runtime::spawn(commands::clear_stale_pending_update(app), "clear stale pending update");
}
Result<std::string> LaterServices::start_panel_bus(ipc::AppHandle& app,
                                                   const config::AppConfig& settings,
                                                   bool sensitive_app_active) {
    ipc::AppHandle* handle = &app;  // the handle outlives the service
    auto state = app.state();
    // Without a state the microphones count as unknown and the bus is still started.
    const auto microphones = state ? input_devices_seen(*state) : InputDevicesSeen::unknown;
    auto started =
        panel_bus::start(panel_bus::initial_snapshot(settings, sensitive_app_active,
                                                     voice::kept_readiness(microphones)),
                         [handle](panel_bus::PanelCommand command) {
                             panel_bus::handle_panel_command(*handle, std::move(command));
                         });
    // A failed start returns before the publisher below is set, so this call wires no chords to a
    // bus that did not come up.
    if (!started) return fail(started.error());
    // Installed hotkeys announce their modifier-only chords from now on.
    hotkey::set_modifier_chords_publisher([](hotkey::ModifierChords chords) {
        // Only the chords are filled in; the other fields keep their defaults.
        panel_bus::PanelUpdate update;
        update.modifier_chords = std::move(chords);
        panel_bus::publish_global(std::move(update));
    });
    return started->bus_name();
}
void LaterServices::publish_panel_update(const config::AppConfig& settings) {
    panel_bus::publish_global(panel_bus::update_from_config(settings));
}
void LaterServices::overlay_set_ignore_cursor_events(ipc::AppHandle& app, bool ignore) {
    if (auto state = app.state()) overlay::overlay_set_ignore_cursor_events(*state, ignore);
}
void LaterServices::spawn_overlay_cursor_hit_test_loop(ipc::AppHandle& app) {
    if (auto state = app.state()) overlay::spawn_overlay_cursor_hit_test_loop(std::move(state));
}
void LaterServices::spawn_overlay_recovery_watchdog(ipc::AppHandle& app) {
    if (auto state = app.state()) overlay::spawn_overlay_recovery_watchdog(std::move(state));
}
// The lambda takes over the state handle, so the state outlives the wait in the pool; the reset
// may still be pending when this returns.
void LaterServices::reset_overlay_state(ipc::AppHandle& app) {
    // The idle event reads data.db for its preview: never on the caller's (GTK) thread.
    if (auto state = app.state())
        boost::asio::post(runtime::blocking_pool(),
                          [state = std::move(state)] { overlay::reset_overlay_state(*state); });
}
void LaterServices::overlay_trace(std::string_view event, std::string_view detail) {
    overlay_trace::trace(event, detail);
}
void LaterServices::show_overlay_error(ipc::AppHandle& app, std::string_view message) {
    if (auto state = app.state())
        overlay::emit_overlay_event(*state, overlay::ev::Error{std::string(message), false});
}
void LaterServices::spawn_scheduled_update_checks(ipc::AppHandle& app) {
    commands::spawn_scheduled_update_checks(app);
}
void LaterServices::run_update_check_user_initiated(ipc::AppHandle& app) {
    // The lambda captures nothing and takes the handle as an argument: parameters are copied into
    // the coroutine frame, whereas captures would stay in the lambda object, a temporary that is
    // gone once this statement ends. The handle itself must outlive the check.
    runtime::spawn(
        [](ipc::AppHandle* a) -> runtime::Task<void> {
            auto checked = co_await commands::run_update_check_user_initiated(*a);
            if (!checked)
                log::warn("orvel_voice::tray", "Update check failed: {}",
                          checked.error().to_string());
        }(&app),
        "tray update check");
}
void LaterServices::handle_opened_url(ipc::AppHandle& app, const std::string& url) {
    commands::account::handle_opened_urls(app, {url});
}
void LaterServices::spawn_account_sign_in_from_deep_link(ipc::AppHandle& app,
                                                         const std::string& url) {
    commands::account::spawn_account_sign_in_from_deep_link(app, url);
}

runtime::Task<Result<void>> LaterServices::save_settings(ipc::AppHandle& app,
                                                         config::AppConfig settings) {
    auto state = app.state();
    if (!state) co_return fail("the application state is not registered");
    // Only a successful save is announced, and with the record save_config gave back, since the
    // argument has been moved from.
    auto saved = co_await config::save_config(*state->config, std::move(settings));
    if (!saved) co_return fail(saved.error());
    emit_settings_updated(app, *saved);
    co_return Result<void>{};
}

// The reference does not share ownership: it is valid until set_later_services replaces the
// object, hence a subclass goes in before the shell runs.
LaterServices& later_services() {
    std::lock_guard lock(g_mutex);
    if (!g_services) g_services = std::make_shared<LaterServices>();
    return *g_services;
}

// A null pointer is accepted and makes the next later_services call build the default object
// again.
void set_later_services(std::shared_ptr<LaterServices> services) {
    std::lock_guard lock(g_mutex);
    g_services = std::move(services);
}

}  // namespace orvel::app
