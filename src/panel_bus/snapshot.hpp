#pragma once
// The published panel state, the partial updates its producers send, and the
// set of fields an update really changed (only those are announced).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace orvel::panel_bus {

using TextPair = std::pair<std::string, std::string>;
using OptionPair = std::pair<std::string, bool>;
// (id, name, accent colour as "#rrggbb")
using ModeTriple = std::tuple<std::string, std::string, std::string>;

// One mode as the settings hold it; its colour is normalised on apply.
struct ModeEntry {
    std::string id;
    std::string name;
    std::string accent_color;
    bool operator==(const ModeEntry&) const = default;
};

struct PanelChanged {
    bool state = false;
    bool mode_id = false;
    bool mode_name = false;
    bool accent_color = false;
    bool level = false;
    bool elapsed_secs = false;
    bool attempt = false;
    bool expected_secs = false;
    bool dictation_enabled = false;
    bool last_preview = false;
    bool word_count = false;
    bool sensitive_app = false;
    bool error_message = false;
    bool status_message = false;
    bool waveform_style = false;
    bool pill_scale = false;
    bool modes = false;
    bool modifier_chords = false;
    bool shortcuts = false;
    bool options = false;
    bool session_kind = false;
    bool command_name = false;
    bool command_instruction = false;
    bool command_stage = false;
    bool command_result_text = false;
    bool command_target_app = false;
    bool context_sources = false;
    bool can_retranscribe = false;
    bool needs_fix_code = false;
    bool copied = false;

    bool any() const;
};

struct PanelUpdate {
    std::optional<std::string> state;
    std::optional<std::string> mode_id;
    std::optional<std::string> mode_name;
    std::optional<std::string> accent_color;
    std::optional<double> level;
    std::optional<std::uint32_t> elapsed_secs;
    std::optional<std::uint32_t> attempt;
    std::optional<std::uint32_t> expected_secs;
    std::optional<bool> dictation_enabled;
    std::optional<std::string> last_preview;
    std::optional<std::uint32_t> word_count;
    std::optional<bool> sensitive_app;
    std::optional<std::string> error_message;
    std::optional<std::string> status_message;
    std::optional<std::string> waveform_style;
    std::optional<double> pill_scale;
    std::optional<std::vector<ModeEntry>> modes;
    std::optional<std::vector<TextPair>> modifier_chords;
    std::optional<std::vector<TextPair>> shortcuts;
    std::optional<std::vector<OptionPair>> options;
    std::optional<std::string> session_kind;
    std::optional<std::string> command_name;
    std::optional<std::string> command_instruction;
    std::optional<std::string> command_stage;
    std::optional<std::string> command_result_text;
    std::optional<std::string> command_target_app;
    std::optional<std::vector<std::string>> context_sources;
    std::optional<bool> can_retranscribe;
    std::optional<std::string> needs_fix_code;
    std::optional<bool> copied;

    // Every field absent.
    bool empty() const;
};

// A default-constructed snapshot holds the starting values.
struct PanelSnapshot {
    std::string state = "Hidden";
    std::string mode_id = "default";
    std::string mode_name = "Plain";
    std::string accent_color;
    double level = 0.0;
    std::uint32_t elapsed_secs = 0;
    std::uint32_t attempt = 1;
    std::uint32_t expected_secs = 120;
    bool dictation_enabled = true;
    std::string last_preview;
    std::uint32_t word_count = 0;
    bool sensitive_app = false;
    std::string error_message;
    std::string status_message;
    std::string waveform_style = "Ramp";
    double pill_scale = 1.0;
    std::vector<ModeTriple> modes;
    std::vector<TextPair> modifier_chords;
    std::vector<TextPair> shortcuts;
    std::vector<OptionPair> options;
    std::string session_kind = "dictation";
    std::string command_name;
    std::string command_instruction;
    std::string command_stage;
    std::string command_result_text;
    std::string command_target_app;
    std::vector<std::string> context_sources;
    bool can_retranscribe = false;
    std::string needs_fix_code;
    bool copied = false;

    // Stores every present field whose value differs from the stored one
    // and reports which fields changed.
    PanelChanged apply(PanelUpdate update);
};

// Replaces `target` with `incoming` when present and different; true when replaced.
bool set_if_changed(std::vector<TextPair>& target, std::optional<std::vector<TextPair>> incoming);

// Folds a newer update into the pending one: each field it carries wins.
void merge_update(PanelUpdate& pending, PanelUpdate newer);

}  // namespace orvel::panel_bus
