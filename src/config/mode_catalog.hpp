#pragma once
// The built-in dictation modes and voice commands, and the small lookups
// around them. Everything here is pure: each call builds fresh values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace orvel::config {

// Built-in modes the user may delete and later restore, in offer order.
// "default" is never among them: it is re-created whenever it is missing.
inline constexpr std::string_view kRestorableBuiltinModeIds[] = {"email", "message", "notes",
                                                                 "coding", "document"};

// Built-in commands the settings window offers to restore, in offer order.
inline constexpr std::string_view kRestorableBuiltinCommandIds[] = {
    "builtin-edit-selection", "builtin-translate-selection", "builtin-summarize",
    "builtin-ask-orvel",      "builtin-save-note",           "builtin-copy-clipboard",
    "builtin-web-search",     "builtin-ask-google",          "builtin-site-search",
    "builtin-open-url",       "builtin-press-enter",         "builtin-quick-edits",
};
inline constexpr const auto& RESTORABLE_BUILTIN_COMMAND_IDS = kRestorableBuiltinCommandIds;

// The mode's catalogue colour, or for any other id an oklch colour whose hue
// is derived from the id's bytes.
std::string default_accent_for_mode_id(std::string_view mode_id);

// The prompt the settings window shows for a built-in mode (the base profile
// for "default"); none for ids that are not built in.
std::optional<std::string> display_builtin_ai_instructions(std::string_view mode_id);

// What resetting a built-in mode's prompt stores (empty for "default").
std::optional<std::string> reset_storage_ai_instructions(std::string_view mode_id);

// Restorable built-in mode ids that no entry of `settings.modes` carries.
std::vector<std::string> list_missing_builtin_mode_ids(const AppConfig& settings);

// Restorable built-in command ids that no entry of `settings.commands` carries.
std::vector<std::string> list_missing_builtin_command_ids(const AppConfig& settings);

// The mode in force, the one answer everywhere: the mode whose id is
// `active_mode_id`, else the mode "default", else the built-in default mode.
DictationMode find_active_mode(const AppConfig& settings);
// The same rule within the record's own modes: none when it holds neither
// the active id nor "default" (for callers that edit the mode in place or
// have a fallback of their own).
const DictationMode* find_user_active_mode(const AppConfig& settings);

// "Plain" for the default mode, otherwise the mode's own name.
std::string user_facing_mode_name(std::string_view mode_id, std::string_view name);

}  // namespace orvel::config
