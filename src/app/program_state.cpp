#include "app/program_state.hpp"

#include "app/action_hooks.hpp"
#include "app/program_session_hooks.hpp"
#include "app/settings_neighbours.hpp"
#include "log/log.hpp"
#include "media_control/pause_control.hpp"

namespace orvel::app {
namespace {

constexpr const char* kProgramStateLog = "orvel_voice::state";

// For a state made without a notifier (start-up always hands one in; tests of
// the state alone do not).
class LoggedNotifications final : public app_state::NotificationSink {
public:
    Result<void> show(const std::string&) override {
        log::debug(kProgramStateLog, "no notification sink was given; one dropped");
        return fail("no notification service");
    }
};

// For a state made without a media-control worker (likewise): nothing is
// paused, so nothing needs resuming.
class NoMediaControl final : public media_control::MediaPauseControl {
public:
    bool try_pause_for_dictation(bool, bool) override {
        log::debug(kProgramStateLog, "no media-control worker was given; nothing paused");
        return false;
    }
    void try_resume_after_dictation() override {}
};

}  // namespace

Result<std::shared_ptr<app_state::AppState>> make_app_state(ipc::AppHandle* app,
                                                            app_state::AppStateParts parts) {
    if (!parts.actions) parts.actions = make_session_action_hooks();
    if (!parts.settings)
        parts.settings = std::make_shared<commands::SettingsServices>(program_settings_services());
    if (!parts.notifications) parts.notifications = std::make_shared<LoggedNotifications>();
    if (!parts.media) parts.media = std::make_shared<NoMediaControl>();
    if (!parts.session)
        parts.session = [](std::weak_ptr<app_state::AppState> state) {
            return make_program_session_hooks(std::move(state));
        };
    return app_state::AppState::create(app, std::move(parts));
}

}  // namespace orvel::app
