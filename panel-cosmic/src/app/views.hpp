#pragma once
// The applet's two surfaces: the panel chip's button and the popup menu.
#include "app/model.hpp"
#include "toolkit/element.hpp"
#include "toolkit/theme.hpp"

namespace orvel::panel_cosmic::app {

toolkit::Element view(const AppModel& model, MonoTime now);
toolkit::Element menu_view(const AppModel& model, const toolkit::Theme& theme);

// The first line of the menu's header.
std::string menu_headline(const AppModel& model);

}  // namespace orvel::panel_cosmic::app
