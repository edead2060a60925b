#include "app/program_state.hpp"

#include "app/action_hooks.hpp"
#include "app/program_session_hooks.hpp"
#include "app/settings_neighbours.hpp"

namespace orvel::app {

Result<std::shared_ptr<app_state::AppState>> make_app_state(ipc::AppHandle* app,
                                                            app_state::AppStateParts parts) {
    if (!parts.actions) parts.actions = make_session_action_hooks();
    if (!parts.settings)
        parts.settings = std::make_shared<commands::SettingsServices>(program_settings_services());
    if (!parts.session)
        parts.session = [](std::weak_ptr<app_state::AppState> state) {
            return make_program_session_hooks(std::move(state));
        };
    return app_state::AppState::create(app, std::move(parts));
}

}  // namespace orvel::app
