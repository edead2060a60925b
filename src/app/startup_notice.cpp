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
    (void)apply_tray_menu_state(app, current_dictation_enabled(app), session_state_code_now(app));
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

void keep_input_devices_fact(ipc::AppHandle& app, bool any_present) {
    auto state = app.state();
    if (!state || !app_state::record_input_devices(*state, any_present)) return;
    log::info(kStartupNoticeLog, "Input devices seen: {}", any_present ? "some" : "none");
    (void)apply_tray_menu_state(app, current_dictation_enabled(app), session_state_code_now(app));
    // A take shows its own states and resets the overlay when it ends.
    if (state->is_recording->load()) return;
    {
        auto guard = state->audio_state->try_lock();
        if (!guard || **guard != audio::AudioState::Idle) return;
    }
    // What the last take left (its error, the copied text) stays until it is
    // dismissed or times out; only an idle pill is redrawn.
    if (const auto last = state->overlay->last_event.get();
        last && !last->is<overlay::ev::Hidden>() && !last->is<overlay::ev::Dormant>() &&
        !last->is<overlay::ev::NeedsFix>())
        return;
    overlay::reset_overlay_state(*state);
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
