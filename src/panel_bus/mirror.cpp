/*
 * Translates settings and voice-command data into partial panel updates, where a field left unset
 * is simply not part of the update. update_from_config collects the mode list, options, shortcuts
 * and chords through the smaller helpers, and two more builders cover a running command and its
 * finished answer. initial_snapshot layers the overlay's idle state over the settings to form the
 * starting state. Apart from apply_option, which edits the settings it is handed, the functions
 * only read their input.
 */
#include "panel_bus/mirror.hpp"

#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "config/settings_json.hpp"
#include "hotkey/formats.hpp"
#include "hotkey/parse.hpp"
#include "overlay/core.hpp"
#include "panel_bus/overlay_mirror.hpp"
#include "panel_bus/service.hpp"

namespace orvel::panel_bus {
namespace {

// A blank accent counts as not set and falls back to the default for the mode's id.
std::string shown_accent(const config::DictationMode& m) {
    return text::is_blank(m.accent_color) ? config::default_accent_for_mode_id(m.id)
                                          : m.accent_color;
}

// The two dictation hotkeys that count under the recording mode.
struct DictationKeys {
    // Null when the recording mode rules this key out; otherwise it points into the settings,
    // which must outlive this struct.
    const std::optional<std::string>* hold = nullptr;
    const std::optional<std::string>* toggle = nullptr;
};

// Starts with both keys and drops the one the mode excludes: Hold keeps only the hold key, Toggle
// only the toggle key, and any other mode keeps both.
DictationKeys dictation_keys(const config::AppConfig& s) {
    DictationKeys k{&s.hotkey, &s.toggle_dictation_hotkey};
    if (s.recording_mode == config::RecordingMode::Hold) k.toggle = nullptr;
    if (s.recording_mode == config::RecordingMode::Toggle) k.hold = nullptr;
    return k;
}

// Folds three cases into "none": a key ruled out by the mode, one that is not configured, and one
// that is only white space. The result is a view, so callers copy it if they keep it.
std::optional<std::string_view> set_text(const std::optional<std::string>* hotkey) {
    if (!hotkey || !*hotkey) return std::nullopt;
    auto t = text::trim(**hotkey);
    if (t.empty()) return std::nullopt;
    return t;
}

std::size_t word_count(std::string_view s) {
    return text::split_white_space(s).size();
}

}  // namespace

// The ids here must match those apply_option accepts, since an applet sends them back to flip an
// option.
std::vector<OptionPair> config_options(const config::AppConfig& s) {
    return {{"polish", config::find_active_mode(s).improve_enabled},
            {"quiet-apps", s.duck_other_audio_during_dictation},
            {"sounds", s.notifications.sound_enabled}};
}

bool apply_option(config::AppConfig& s, std::string_view id, bool on) {
    if (id == "polish") {
        const auto* mode = config::find_user_active_mode(s);
        if (!mode) return false;
        // The lookup gives a const pointer, so its distance from the start of the list serves as
        // an index to the writable entry. This needs the pointer to lie inside `s.modes`.
        s.modes[static_cast<std::size_t>(mode - s.modes.data())].improve_enabled = on;
        return true;
    }
    if (id == "quiet-apps") {
        s.duck_other_audio_during_dictation = on;
        return true;
    }
    if (id == "sounds") {
        s.notifications.sound_enabled = on;
        return true;
    }
    return false;
}

// Labels follow the candidate order and unset keys are left out: in Hold mode "Start / stop" does
// not appear even if a toggle key is configured.
std::vector<TextPair> config_shortcut_labels(const config::AppConfig& s) {
    const auto keys = dictation_keys(s);
    const std::pair<const char*, const std::optional<std::string>*> candidates[] = {
        {"Hold to dictate", keys.hold},
        {"Start / stop", keys.toggle},
        {"Next mode", &s.mode_cycle_hotkey},
        {"Ask Orvel", &s.ask_orvel_hotkey},
        {"Edit selection", &s.voice_edit_hotkey}};
    std::vector<TextPair> out;
    for (const auto& [label, hotkey] : candidates)
        if (auto t = set_text(hotkey)) out.emplace_back(label, std::string(*t));
    return out;
}

// Unlike the shortcut labels, this list also covers the language toggle and carries ids, not
// display texts. Only keys that parse and consist of modifiers alone get in, so "Ctrl+Alt" can
// appear but a chord with a letter key cannot.
std::vector<TextPair> config_modifier_chords(const config::AppConfig& s) {
    const auto keys = dictation_keys(s);
    const std::pair<const char*, const std::optional<std::string>*> candidates[] = {
        {"hold", keys.hold},
        {"toggle", keys.toggle},
        {"language-toggle", &s.language_toggle_hotkey},
        {"voice-edit", &s.voice_edit_hotkey},
        {"mode-cycle", &s.mode_cycle_hotkey},
        {"ask-orvel", &s.ask_orvel_hotkey}};
    std::vector<TextPair> out;
    for (const auto& [id, hotkey] : candidates) {
        auto t = set_text(hotkey);
        // The loop variable `hotkey` does not hide the namespace, because a name before `::` is
        // looked up among namespaces and types only.
        if (!t || !hotkey::parse_hotkey(*t)) continue;
        if (auto chord = hotkey::modifier_only_chord(*t)) out.emplace_back(id, *chord);
    }
    return out;
}

// Fills the settings-based fields only; state, session and command fields stay unset.
PanelUpdate update_from_config(const config::AppConfig& s) {
    PanelUpdate u;
    u.mode_id = s.active_mode_id;
    const config::DictationMode mode = config::find_active_mode(s);
    u.mode_name = config::user_facing_mode_name(mode.id, mode.name);
    u.accent_color = shown_accent(mode);
    std::vector<ModeEntry> modes;
    modes.reserve(s.modes.size());
    for (const auto& m : s.modes)
        modes.push_back({m.id, config::user_facing_mode_name(m.id, m.name), shown_accent(m)});
    u.modes = std::move(modes);
    u.dictation_enabled = s.dictation_enabled;
    u.waveform_style = std::string(config::to_text(s.waveform_style));
    u.pill_scale = s.pill_scale;
    u.modifier_chords = config_modifier_chords(s);
    u.shortcuts = config_shortcut_labels(s);
    u.options = config_options(s);
    return u;
}

PanelUpdate update_from_command_progress(const std::string& name, const std::string& instruction,
                                         const std::string& stage,
                                         const std::vector<std::string>& context_sources,
                                         const std::optional<std::string>& partial_text,
                                         const std::optional<std::string>& target_app) {
    PanelUpdate u;
    u.state = "CommandProgress";
    u.session_kind = "command";
    u.level = 0.0;
    u.error_message = "";
    u.status_message = stage;
    u.command_stage = stage;
    u.command_name = name;
    u.command_instruction = instruction;
    // Without partial text this field stays unset, and so does the target app below when it is
    // absent.
    u.command_result_text = partial_text;
    u.command_target_app = target_app;
    u.context_sources = context_sources;
    u.copied = false;
    return u;
}

// Describes a finished answer. The word count comes from the answer itself: "all set now" gives 3.
PanelUpdate update_from_command_review(
    const std::string& name, const std::string& instruction, const std::string& result_text,
    const std::optional<std::string>& target_app,
    const std::optional<std::vector<std::string>>& context_sources) {
    PanelUpdate u;
    u.state = "CommandReview";
    u.session_kind = "command";
    u.level = 0.0;
    u.elapsed_secs = 0;
    u.attempt = 1;
    u.word_count = static_cast<std::uint32_t>(word_count(result_text));
    u.error_message = "";
    u.status_message = "Answer ready";
    u.command_stage = "Answer ready";
    u.command_name = name;
    u.command_instruction = instruction;
    u.command_result_text = result_text;
    // A missing target app becomes an empty string, which clears an earlier one, whereas missing
    // context sources stay unset.
    u.command_target_app = target_app.value_or("");
    u.context_sources = context_sources;
    u.copied = false;
    return u;
}

PanelSnapshot initial_snapshot(const config::AppConfig& settings, bool sensitive_app,
                               const voice::MachineReadiness& machine) {
    PanelSnapshot s;
    s.apply(update_from_config(settings));
    // The overlay's idle state: the active mode at rest with the last
    // preview and whether it can be transcribed again, a setup problem, or
    // hidden while dictation is off.
    const overlay::OverlayEvent idle =
        settings.dictation_enabled ? overlay::overlay_idle_event(settings, sensitive_app, machine)
                                   : overlay::OverlayEvent(overlay::ev::Hidden{});
    // Applied after the settings so that the overlay's values win where both set a field, such as
    // the mode name and accent of the Dormant state.
    s.apply(update_from_overlay_event(overlay::kind_name(idle), overlay::to_json(idle)));
    return s;
}

}  // namespace orvel::panel_bus
