#pragma once
// The panel's view of what the overlay shows: one overlay event (its kind
// and its fields as the overlay receives them) becomes a partial update.
#include <nlohmann/json.hpp>
#include <string_view>

#include "panel_bus/snapshot.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::panel_bus {

PanelUpdate update_from_overlay_event(std::string_view kind, const nlohmann::json& fields);

// Adds the settings values of the idle states, shows an open command answer
// instead of the idle state, and publishes. Takes no lock that is busy.
void publish_overlay_event(app_state::AppState* state, std::string_view kind,
                           const nlohmann::json& fields);

}  // namespace orvel::panel_bus
