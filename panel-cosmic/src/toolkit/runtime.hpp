#pragma once
// The applet entry: reads the panel's variables, connects to the Wayland
// compositor, shows the main surface and runs the application until the
// surface is closed or the process is asked to end.
#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "toolkit/application.hpp"

namespace orvel::panel_cosmic::toolkit {

struct AppletSettings {
    std::string app_id;
};

Result<void> run_applet(const AppletSettings& settings,
                        const std::function<std::unique_ptr<Application>(Core)>& make);

}  // namespace orvel::panel_cosmic::toolkit
