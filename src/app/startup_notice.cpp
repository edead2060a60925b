#include "app/startup_notice.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/tray.hpp"
#include "app_state/app_state.hpp"
#include "diagnostics/permission_status.hpp"
#include "ipc/call.hpp"
#include "log/log.hpp"
#include "overlay/core.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app {
namespace {
constexpr std::string_view kStartupNoticeLog = "orvel_voice";
}

void run_startup_permission_notice(ipc::AppHandle& app) {
    auto state = app.state();
    if (!state) return;
    const config::AppConfig settings = state->config_snapshot();
    const auto facts = diagnostics::current_permission_facts(state->desktop);
    keep_input_devices_fact(app, facts.input_device);
    const auto status = diagnostics::permission_status_from(facts);
    const auto blocks = diagnostics::startup_permission_blocks(
        status.platform, status.microphone.state, status.accessibility.state,
        status.input_monitoring.state);
    refresh_tray_menu_state(app);
    auto notice = diagnostics::startup_permission_notice(
        settings.onboarding_complete, settings.dictation_enabled, "", status.platform, blocks);
    if (!notice) return;
    auto shown = state->notifications->show(*notice);
    if (shown) {
        log::info(kStartupNoticeLog, "startup permission notice: {}", *notice);
    } else if (shown.error().message().find("Notifications not authorized") != std::string::npos) {
        log::info(kStartupNoticeLog,
                  "startup permission notice skipped: Notifications not authorized");
    } else {
        log::warn(kStartupNoticeLog, "startup permission notice failed: {}",
                  shown.error().message());
    }
}

namespace {

// The tray and an idle pill after a new microphone fact, with the session
// state's lock held by the caller: a take's start waits for the redraw, so
// its Starting pill is never replaced, and a take under way keeps its own.
void redraw_for_input_devices(ipc::AppHandle& app, app_state::AppState& state,
                              audio::AudioState now) {
    (void)apply_tray_menu_state(app, current_dictation_enabled(app),
                                static_cast<std::uint8_t>(now));
    // A take shows its own states and resets the overlay when it ends.
    if (now != audio::AudioState::Idle || state.is_recording->load()) return;
    // What the last take left (its error, the copied text) stays until it is
    // dismissed or times out; only an idle pill is redrawn.
    if (const auto last = state.overlay->last_event.get();
        last && !last->is<overlay::ev::Hidden>() && !last->is<overlay::ev::Dormant>() &&
        !last->is<overlay::ev::NeedsFix>())
        return;
    overlay::reset_overlay_state(state);
}

}  // namespace

void keep_input_devices_fact(ipc::AppHandle& app, bool any_present) {
    auto state = app.state();
    if (!state || !app_state::record_input_devices(*state, any_present)) return;
    log::info(kStartupNoticeLog, "Input devices seen: {}", any_present ? "some" : "none");
    if (auto guard = state->audio_state->try_lock()) {
        redraw_for_input_devices(app, *state, **guard);
        return;
    }
    // The state is being changed: redraw once it is let go.
    auto* handle = &app;
    runtime::spawn(
        [](ipc::AppHandle* a, std::shared_ptr<app_state::AppState> st) -> runtime::Task<void> {
            auto guard = co_await st->audio_state->lock();
            redraw_for_input_devices(*a, *st, *guard);
        }(handle, std::move(state)),
        "microphone fact redraw");
}

void warn_startup_permissions(ipc::AppHandle& app) {
    if (std::getenv("ORVEL_CONFIG_DIR")) return;
    try {
        std::thread([handle = &app] {
            pthread_setname_np(pthread_self(), "startup-perm-no");
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            run_startup_permission_notice(*handle);
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the tray keeps its set-up tooltip; nothing else depends on it.
    }
}

}  // namespace orvel::app
