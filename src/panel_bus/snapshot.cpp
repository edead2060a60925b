/*
 * Turns partial panel updates into stored state and a record of what really changed. An update is
 * a set of optionals, and an absent field means "leave as it is". merge_update folds a newer
 * update into a waiting one without looking at stored values; PanelSnapshot::apply compares each
 * present field with the snapshot, moves a different value in and raises the matching flag.
 * Nothing here locks, so callers must keep two threads from using one snapshot or pending update
 * at once. A new field has to be added to each_field, any and apply alike.
 */
#include "panel_bus/snapshot.hpp"

#include "panel_bus/accent.hpp"

namespace orvel::panel_bus {
namespace {

// Plain replace-when-different for texts, counts, booleans and lists; for
// doubles operator== is IEEE comparison, so a NaN is a change every time.
template <class T>
bool store(T& target, std::optional<T>& incoming) {
    // Absent is not a request to clear: to empty a text, a producer sends a present, empty string.
    if (!incoming) return false;
    // A stored word_count of 5 met by 5 gives false and stays unannounced; met by 6 it gives true.
    if (*incoming == target) return false;
    target = std::move(*incoming);
    return true;
}

// Overwrites without comparing, as apply does that later. With level 0.2 pending, a newer update
// carrying 0.5 leaves 0.5, and one carrying only a state leaves 0.2.
template <class T>
void take(std::optional<T>& pending, std::optional<T>& newer) {
    if (newer) pending = std::move(newer);
}

// Applies `f` to every field of two updates in declaration order.
template <class A, class B, class F>
void each_field(A& a, B& b, F&& f) {
    // A field missing from this list would be dropped by merge_update, and an update carrying only
    // that field would pass as empty.
    f(a.state, b.state);
    f(a.mode_id, b.mode_id);
    f(a.mode_name, b.mode_name);
    f(a.accent_color, b.accent_color);
    f(a.level, b.level);
    f(a.elapsed_secs, b.elapsed_secs);
    f(a.attempt, b.attempt);
    f(a.expected_secs, b.expected_secs);
    f(a.dictation_enabled, b.dictation_enabled);
    f(a.last_preview, b.last_preview);
    f(a.word_count, b.word_count);
    f(a.sensitive_app, b.sensitive_app);
    f(a.error_message, b.error_message);
    f(a.status_message, b.status_message);
    f(a.waveform_style, b.waveform_style);
    f(a.pill_scale, b.pill_scale);
    f(a.modes, b.modes);
    f(a.modifier_chords, b.modifier_chords);
    f(a.shortcuts, b.shortcuts);
    f(a.options, b.options);
    f(a.session_kind, b.session_kind);
    f(a.command_name, b.command_name);
    f(a.command_instruction, b.command_instruction);
    f(a.command_stage, b.command_stage);
    f(a.command_result_text, b.command_result_text);
    f(a.command_target_app, b.command_target_app);
    f(a.context_sources, b.context_sources);
    f(a.can_retranscribe, b.can_retranscribe);
    f(a.needs_fix_code, b.needs_fix_code);
    f(a.copied, b.copied);
}

}  // namespace

bool PanelChanged::any() const {
    return state || mode_id || mode_name || accent_color || level || elapsed_secs || attempt ||
           expected_secs || dictation_enabled || last_preview || word_count || sensitive_app ||
           error_message || status_message || waveform_style || pill_scale || modes ||
           modifier_chords || shortcuts || options || session_kind || command_name ||
           command_instruction || command_stage || command_result_text || command_target_app ||
           context_sources || can_retranscribe || needs_fix_code || copied;
}

bool PanelUpdate::empty() const {
    bool present = false;
    // The walker needs two updates, so this one is passed twice and the second field ignored. A
    // present false or 0 counts as content.
    each_field(*this, *this, [&](auto& field, auto&) { present = present || field.has_value(); });
    return !present;
}

bool set_if_changed(std::vector<TextPair>& target, std::optional<std::vector<TextPair>> incoming) {
    return store(target, incoming);
}

PanelChanged PanelSnapshot::apply(PanelUpdate u) {
    PanelChanged c;
    c.state = store(state, u.state);
    c.mode_id = store(mode_id, u.mode_id);
    c.mode_name = store(mode_name, u.mode_name);
    // Normalised before the comparison, so another spelling that normalises to the stored text is
    // no change.
    if (u.accent_color) u.accent_color = css_accent_to_srgb_hex(*u.accent_color);
    c.accent_color = store(accent_color, u.accent_color);
    c.level = store(level, u.level);
    c.elapsed_secs = store(elapsed_secs, u.elapsed_secs);
    c.attempt = store(attempt, u.attempt);
    c.expected_secs = store(expected_secs, u.expected_secs);
    c.dictation_enabled = store(dictation_enabled, u.dictation_enabled);
    c.last_preview = store(last_preview, u.last_preview);
    c.word_count = store(word_count, u.word_count);
    c.sensitive_app = store(sensitive_app, u.sensitive_app);
    c.error_message = store(error_message, u.error_message);
    c.status_message = store(status_message, u.status_message);
    c.waveform_style = store(waveform_style, u.waveform_style);
    c.pill_scale = store(pill_scale, u.pill_scale);
    // The snapshot keeps triples, so the entries are converted first and compared afterwards. A
    // present but empty list replaces a filled one, and the same modes in another order count as a
    // change.
    if (u.modes) {
        std::optional<std::vector<ModeTriple>> triples(std::in_place);
        triples->reserve(u.modes->size());
        for (auto& m : *u.modes)
            triples->emplace_back(std::move(m.id), std::move(m.name),
                                  css_accent_to_srgb_hex(m.accent_color));
        c.modes = store(modes, triples);
    }
    c.modifier_chords = set_if_changed(modifier_chords, std::move(u.modifier_chords));
    c.shortcuts = set_if_changed(shortcuts, std::move(u.shortcuts));
    c.options = store(options, u.options);
    c.session_kind = store(session_kind, u.session_kind);
    c.command_name = store(command_name, u.command_name);
    c.command_instruction = store(command_instruction, u.command_instruction);
    c.command_stage = store(command_stage, u.command_stage);
    c.command_result_text = store(command_result_text, u.command_result_text);
    c.command_target_app = store(command_target_app, u.command_target_app);
    c.context_sources = store(context_sources, u.context_sources);
    c.can_retranscribe = store(can_retranscribe, u.can_retranscribe);
    c.needs_fix_code = store(needs_fix_code, u.needs_fix_code);
    c.copied = store(copied, u.copied);
    return c;
}

void merge_update(PanelUpdate& pending, PanelUpdate newer) {
    each_field(pending, newer, [](auto& p, auto& n) { take(p, n); });
}

}  // namespace orvel::panel_bus
