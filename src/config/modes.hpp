#pragma once
// Dictation modes: named profiles that choose the speech and language model,
// the languages, the polish instructions and context, and the applications
// that switch a mode on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/model_ref.hpp"
#include "config/privacy_config.hpp"

namespace orvel::config {

// How much of the foreground application the polish may read.
enum class AppContentDepth : std::uint8_t { Off, Label, Focused, Extended };

// "Off", "Label", "Focused", "Extended": the names log lines show.
std::string_view diagnostic_name(AppContentDepth depth);

struct ModeContextConfig {
    bool enabled = false;
    bool read_app = false;  // older switch; decides the depth while none is set
    std::optional<AppContentDepth> app_content_depth;
    bool read_clipboard = false;
    bool read_selection = false;
    bool include_system_info = false;

    // The set depth, else Extended when `read_app` is on and Off when not.
    AppContentDepth effective_depth() const;

    bool operator==(const ModeContextConfig&) const = default;
};

enum class AutoActivateOs : std::uint8_t { Any, Windows, MacOs, Linux };

struct AutoActivateRule {
    std::string app_pattern;
    PatternType pattern_type = PatternType::ProcessName;
    AutoActivateOs os = AutoActivateOs::Any;

    bool operator==(const AutoActivateRule&) const = default;
};

struct DictationMode {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::optional<std::string> logo_slug;
    std::optional<std::string> logo_domain;
    std::string accent_color;
    std::string ai_instructions;
    ModeModelRef voice_model;
    ModeModelRef language_model;
    std::vector<std::string> languages;  // empty: follow the default mode
    bool improve_enabled = false;
    ModeContextConfig context;
    std::vector<AutoActivateRule> auto_activate_rules;
    bool is_builtin = false;
    bool is_deletable = true;
    std::string created_at;
    std::string updated_at;

    bool operator==(const DictationMode&) const = default;
};

// "default": the id that absent `active_mode_id` and `default_mode_id` read as.
std::string default_active_mode_id();
// "Ctrl+Shift+M": what an absent `mode_cycle_hotkey` reads as.
std::string default_mode_cycle_hotkey();

// The built-in modes in catalogue order, each stamped with `stamp` (RFC 3339)
// as its creation and change time.
std::vector<DictationMode> build_default_modes(std::string_view stamp);

}  // namespace orvel::config
