#include "config/builtin_ensure.hpp"

#include <algorithm>

#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "log/log.hpp"

namespace orvel::config {
namespace {

constexpr std::string_view kTarget = "orvel_voice::config";
// What older releases stored as the base mode's colour.
constexpr std::string_view kOldDefaultAccent = "oklch(68% 0.1 240)";

DictationMode* first_default_mode(AppConfig& config) {
    for (auto& m : config.modes)
        if (m.id == "default") return &m;
    return nullptr;
}

bool has_mode(const AppConfig& config, std::string_view id) {
    return std::any_of(config.modes.begin(), config.modes.end(),
                       [&](const DictationMode& m) { return m.id == id; });
}

bool has_trigger(const std::vector<std::string>& triggers, std::string_view phrase) {
    return std::any_of(triggers.begin(), triggers.end(),
                       [&](const std::string& t) { return text::eq_ignore_ascii_case(t, phrase); });
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

void repair_builtin_command(VoiceCommandItem& cmd, const VoiceCommandItem& builtin) {
    static const std::vector<std::string> kOldEditTriggers = {
        "edit this", "rewrite this", "make this", "change this", "fix grammar"};
    if (builtin.id == "builtin-edit-selection" && cmd.triggers == kOldEditTriggers) {
        cmd.triggers = builtin.triggers;
        cmd.description = builtin.description;
    }
    // Context the built-in gathers is switched on, never off.
    cmd.context.include_clipboard |= builtin.context.include_clipboard;
    cmd.context.include_app |= builtin.context.include_app;
    cmd.context.include_url |= builtin.context.include_url;
    if (builtin.id == "builtin-ask-orvel" && cmd.name == "Ask Orvel") {
        cmd.name = builtin.name;
        cmd.description = builtin.description;
    }
    if (builtin.id == "builtin-explain-code")
        cmd.selection_requirement = builtin.selection_requirement;
    if (builtin.id == "builtin-quick-edits") {
        cmd.trigger_match = builtin.trigger_match;
        cmd.description = builtin.description;
    }
    for (const auto& phrase : builtin.triggers)
        if (!has_trigger(cmd.triggers, phrase)) cmd.triggers.push_back(phrase);
}

}  // namespace

void ensure_default_mode_exists(AppConfig& config, std::string_view now) {
    const DictationMode* base = first_default_mode(config);
    if (config.voice_model.is_default()) {
        if (base && !base->voice_model.is_default()) config.voice_model = base->voice_model;
        if (config.voice_model.is_default()) config.voice_model = fallback_voice_ref();
    }
    if (config.language_model.is_default() && base && !base->language_model.is_default())
        config.language_model = base->language_model;
    if (config.languages.empty())
        config.languages =
            base && !base->languages.empty() ? base->languages : std::vector<std::string>{"en"};

    if (base) {
        for (auto& m : config.modes) {
            if (m.id != "default") continue;
            m.is_builtin = true;
            m.is_deletable = false;
            m.name = "Base";
            m.improve_enabled = false;
            m.ai_instructions.clear();
            m.context = ModeContextConfig{};
            if (text::is_blank(m.accent_color) || m.accent_color == kOldDefaultAccent)
                m.accent_color = default_accent_for_mode_id("default");
            m.voice_model = config.voice_model;
            m.language_model = config.language_model;
            m.languages = config.languages;
        }
    } else {
        log::warn(kTarget, "Default mode missing from config \u2014 re-creating it.");
        for (auto& m : build_default_modes(now)) {
            if (m.id != "default") continue;
            m.voice_model = config.voice_model;
            m.language_model = config.language_model;
            m.languages = config.languages;
            config.modes.insert(config.modes.begin(), std::move(m));
            break;
        }
    }

    if (text::is_blank(config.active_mode_id) || !has_mode(config, config.active_mode_id))
        config.active_mode_id = "default";
    if (text::is_blank(config.default_mode_id) || !has_mode(config, config.default_mode_id))
        config.default_mode_id = config.active_mode_id;
}

void ensure_default_commands_exist(AppConfig& config, std::string_view now) {
    auto& commands = config.commands;
    std::erase_if(commands,
                  [](const VoiceCommandItem& c) { return c.id == "builtin-spoken-punctuation"; });
    for (auto& builtin : build_default_commands(now)) {
        if (contains(config.removed_builtin_command_ids, builtin.id)) continue;
        auto it = std::find_if(commands.begin(), commands.end(),
                               [&](const VoiceCommandItem& c) { return c.id == builtin.id; });
        if (it != commands.end()) {
            // A command of the user's own under a built-in id is left alone.
            if (it->is_builtin) repair_builtin_command(*it, builtin);
            continue;
        }
        if (builtin.id == "builtin-press-enter") builtin.enabled = config.voice_capture_press_enter;
        if (builtin.id == "builtin-quick-edits") builtin.enabled = config.formatting.voice_commands;
        commands.push_back(std::move(builtin));
    }
    auto ask = std::find_if(commands.begin(), commands.end(),
                            [](const VoiceCommandItem& c) { return c.id == "builtin-ask-orvel"; });
    if (ask != commands.end() && ask != commands.begin())
        std::rotate(commands.begin(), ask, ask + 1);
}

void ensure_default_mode_exists(AppConfig& config) {
    ensure_default_mode_exists(config, format_rfc3339(now_utc()));
}

void ensure_default_commands_exist(AppConfig& config) {
    ensure_default_commands_exist(config, format_rfc3339(now_utc()));
}

void reconcile_active_mode_after_load(AppConfig& config) {
    if (config.active_mode_id == config.default_mode_id) return;
    log::info(kTarget,
              "Reconciling active_mode_id '{}' \u2192 default_mode_id '{}' after load (likely "
              "interrupted auto-activate).",
              config.active_mode_id, config.default_mode_id);
    config.active_mode_id = config.default_mode_id;
}

void apply_user_selected_mode(AppConfig& config, std::string_view mode_id) {
    config.active_mode_id = std::string(mode_id);
    config.default_mode_id = std::string(mode_id);
}

void mirror_command_switches(AppConfig& config) {
    for (auto& c : config.commands) {
        if (c.id == "builtin-press-enter") c.enabled = config.voice_capture_press_enter;
        if (c.id == "builtin-quick-edits") c.enabled = config.formatting.voice_commands;
    }
}

}  // namespace orvel::config
