#pragma once
// Turns what the rest of the program knows (the settings, a running voice
// command and its answer) into partial panel updates.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "panel_bus/snapshot.hpp"
#include "voice/mode_health.hpp"

namespace orvel::panel_bus {

PanelUpdate update_from_config(const config::AppConfig& settings);
std::vector<OptionPair> config_options(const config::AppConfig& settings);
// Stores an applet's option flip in `settings`; false for an unknown id or
// when "polish" finds no active mode.
bool apply_option(config::AppConfig& settings, std::string_view id, bool on);
std::vector<TextPair> config_shortcut_labels(const config::AppConfig& settings);
std::vector<TextPair> config_modifier_chords(const config::AppConfig& settings);

PanelUpdate update_from_command_progress(const std::string& name, const std::string& instruction,
                                         const std::string& stage,
                                         const std::vector<std::string>& context_sources,
                                         const std::optional<std::string>& partial_text,
                                         const std::optional<std::string>& target_app);
PanelUpdate update_from_command_review(
    const std::string& name, const std::string& instruction, const std::string& result_text,
    const std::optional<std::string>& target_app,
    const std::optional<std::vector<std::string>>& context_sources);

// The snapshot the service starts with; `machine` is the kept microphone fact.
PanelSnapshot initial_snapshot(const config::AppConfig& settings, bool sensitive_app,
                               const voice::MachineReadiness& machine);

}  // namespace orvel::panel_bus
