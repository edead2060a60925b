#pragma once
// The model as the toolkit's application: its messages, views and sources.
#include <memory>

#include "toolkit/application.hpp"

namespace orvel::panel_cosmic::app {

std::unique_ptr<toolkit::Application> make_applet(toolkit::Core core);

// The event sources: the bus worker's stream always, the 16 ms animation
// timer while State animates.
std::vector<toolkit::Subscription> subscription(const struct AppModel& model);

}  // namespace orvel::panel_cosmic::app
