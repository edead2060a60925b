#pragma once
// Repairs that every loaded, migrated, synced or saved record goes through:
// a usable base mode mirroring the global models and languages, the built-in
// voice commands the user did not delete, and active and default mode ids
// that name existing modes. `now` is the RFC 3339 stamp of anything built;
// the overloads without it read the clock.
#include <string_view>

#include "config/app_config.hpp"

namespace orvel::config {

// Fills the global speech and language models and languages from the base
// mode, normalises every "default" mode (or re-creates one at the front),
// then makes `active_mode_id` and `default_mode_id` name existing modes.
void ensure_default_mode_exists(AppConfig& config, std::string_view now);
void ensure_default_commands_exist(AppConfig& config, std::string_view now);
void ensure_default_mode_exists(AppConfig& config);
void ensure_default_commands_exist(AppConfig& config);

// A start after an automatic switch returns to the mode the user chose.
void reconcile_active_mode_after_load(AppConfig& config);

// Records the user's own choice as both the active and the default mode.
void apply_user_selected_mode(AppConfig& config, std::string_view mode_id);

// "builtin-press-enter" follows `voice_capture_press_enter` and
// "builtin-quick-edits" follows `formatting.voice_commands` (every match).
void mirror_command_switches(AppConfig& config);

}  // namespace orvel::config
