#pragma once
// Which context a dictation reads, as the overlay tells the user: the hint
// the dictation copies into its overlay events, and the fixed answer of what
// this platform can read.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "overlay_model/event.hpp"

namespace orvel::overlay {

// From the active mode's context settings; `process_name` is the application
// the dictation is aimed at. Pure.
OverlayContextHint compute_overlay_context_hint(const config::AppConfig& settings,
                                                const std::optional<std::string>& process_name);

// {"readApp": "partial", …, "appContentDepthNote": "On Linux, only the window title is shared."}
nlohmann::ordered_json context_platform_support();

}  // namespace orvel::overlay
