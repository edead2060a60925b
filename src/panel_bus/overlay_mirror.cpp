/*
 * Turns overlay events into partial panel updates and publishes them. update_from_overlay_event
 * maps an event kind and its JSON fields to panel fields, reading them through helpers that
 * replace missing or mistyped values with defaults. publish_overlay_event adds what the event
 * lacks: an open command answer takes the place of the Dormant state, and idle states also carry
 * the active mode and the dictation switch. Shared state is read only through try-locks, so a busy
 * lock costs some detail in the update but does not stall the caller.
 */
#include "panel_bus/overlay_mirror.hpp"

#include <algorithm>
#include <cmath>

#include "app_state/app_state.hpp"
#include "panel_bus/service.hpp"

namespace orvel::panel_bus {
namespace {

using nlohmann::json;

// A missing key or a value of another type gives an empty string. If the JSON is not an object at
// all, find() returns end() and the default applies too.
std::string text_field(const json& f, const char* key) {
    auto it = f.find(key);
    return it != f.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_field(const json& f, const char* key) {
    auto it = f.find(key);
    return it != f.end() && it->is_boolean() && it->get<bool>();
}

// Tells "no count" from zero: 7 gives 7, while -3, 2.5, a string or a missing key gives none.
std::optional<std::uint64_t> count_field(const json& f, const char* key) {
    auto it = f.find(key);
    if (it == f.end()) return std::nullopt;
    // Checked before the signed case because is_number_integer() is also true for unsigned values,
    // and a very large one would turn negative when read as signed.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // A count written from a signed value; a negative one is no count.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

std::uint32_t u32_field(const json& f, const char* key) {
    return static_cast<std::uint32_t>(count_field(f, key).value_or(0));
}

// Elements that are not strings are skipped, so ["a", 1, "b"] gives "a" and "b".
std::vector<std::string> list_field(const json& f, const char* key) {
    std::vector<std::string> out;
    auto it = f.find(key);
    if (it == f.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// Sets the fields to empty strings and does not leave them unset, since an unset field would not
// clear the old text.
void clear_commands(PanelUpdate& u) {
    u.command_name = "";
    u.command_instruction = "";
    u.command_stage = "";
    u.command_result_text = "";
    u.command_target_app = "";
}

}  // namespace

// Each branch sets only what its state changes. A kind without a branch still yields an update,
// with just the state name in it.
PanelUpdate update_from_overlay_event(std::string_view kind, const json& f) {
    PanelUpdate u;
    u.state = std::string(kind);
    if (kind == "Hidden") {
        u.word_count = 0;
        u.elapsed_secs = 0;
        u.attempt = 1;
        u.session_kind = "dictation";
        clear_commands(u);
        u.needs_fix_code = "";
        u.context_sources = std::vector<std::string>{};
        u.can_retranscribe = false;
        u.copied = false;
    } else if (kind == "Dormant") {
        // Dormant carries the mode's name and accent itself; its id is not in this branch and is
        // added by publish_overlay_event.
        u.mode_name = text_field(f, "mode_name");
        u.accent_color = text_field(f, "accent_color");
        u.sensitive_app = bool_field(f, "sensitive_app");
        u.last_preview = text_field(f, "last_transcription_preview");
        u.level = 0.0;
        u.elapsed_secs = 0;
        u.attempt = 1;
        u.expected_secs = 120;
        u.error_message = "";
        u.status_message = "";
        u.word_count = 0;
        u.session_kind = "dictation";
        clear_commands(u);
        u.context_sources = std::vector<std::string>{};
        u.can_retranscribe = bool_field(f, "can_retranscribe");
        u.needs_fix_code = "";
        u.copied = false;
    } else if (kind == "Listening") {
        u.sensitive_app = bool_field(f, "sensitive_app");
        u.level = 0.0;
        u.error_message = "";
        u.status_message = "";
        u.word_count = 0;
        u.needs_fix_code = "";
        u.copied = false;
    } else if (kind == "Starting") {
        u.level = 0.0;
        u.error_message = "";
        u.status_message = "Starting microphone";
        u.word_count = 0;
        u.needs_fix_code = "";
        u.copied = false;
    } else if (kind == "ShortPress" || kind == "Cancelling" || kind == "SensitiveAppPeek") {
        // These brief states touch nothing but the state name and the copied mark, so the other
        // fields stay out of the update.
        u.copied = false;
    } else if (kind == "Recording") {
        double level = 0.0;
        if (auto it = f.find("level"); it != f.end() && it->is_number())
            level = static_cast<double>(it->get<float>());
        // std::clamp keeps a NaN as it is.
        u.level = std::isnan(level) ? level : std::clamp(level, 0.0, 1.0);
        u.sensitive_app = bool_field(f, "sensitive_app");
        u.word_count = 0;
        u.elapsed_secs = 0;
        u.attempt = 1;
        // Voice edit is tested first, so it wins if an event carries both marks; with neither, the
        // session is a dictation.
        u.session_kind = bool_field(f, "is_voice_edit") ? "voice_edit"
                         : bool_field(f, "is_command")  ? "command"
                                                        : "dictation";
        u.context_sources = list_field(f, "context_sources");
        // The empty alternative matters: it removes the silence warning as soon as a later event
        // reports sound.
        u.status_message =
            bool_field(f, "capture_silent") ? "No sound from the microphone" : std::string();
        u.needs_fix_code = "";
        u.copied = false;
    } else if (kind == "Processing") {
        u.elapsed_secs = u32_field(f, "elapsed_secs");
        u.expected_secs = u32_field(f, "expected_secs");
        // Attempts count from 1, so a missing or zero value is raised to 1.
        u.attempt = std::max<std::uint32_t>(1, u32_field(f, "attempt"));
        u.level = 0.0;
        u.status_message = text_field(f, "message");
        u.word_count = 0;
        // Set only for a voice edit; otherwise the kind stays unset so that a command session is
        // not relabelled while it is processed.
        if (bool_field(f, "is_voice_edit")) u.session_kind = "voice_edit";
        // An empty list is left out of the update, which keeps the sources reported during
        // recording.
        if (auto sources = list_field(f, "context_sources"); !sources.empty())
            u.context_sources = std::move(sources);
        u.needs_fix_code = "";
        u.copied = false;
    } else if (kind == "Success") {
        u.level = 0.0;
        u.error_message = "";
        u.word_count = static_cast<std::uint32_t>(count_field(f, "word_count").value_or(0));
        u.attempt = 1;
        u.copied = bool_field(f, "copied");
        u.needs_fix_code = "";
        u.command_stage = "";
        u.command_result_text = "";
        u.context_sources = std::vector<std::string>{};
    } else if (kind == "ClipboardFallback") {
        const auto label = text_field(f, "target_app_label");
        u.copied = true;
        u.needs_fix_code = "";
        u.command_target_app = label;
        // With the label "Notes" the text ends in "paste in Notes"; without a label it asks for a
        // manual paste.
        u.error_message = label.empty() ? std::string("Copied to clipboard \u2014 paste manually")
                                        : "Copied \u2014 paste in " + label;
    } else if (kind == "Error") {
        u.error_message = text_field(f, "message");
        u.word_count = 0;
        u.attempt = 1;
        u.can_retranscribe = bool_field(f, "can_retranscribe");
        u.needs_fix_code = "";
        u.copied = false;
    } else if (kind == "NeedsFix") {
        u.error_message = text_field(f, "message");
        u.needs_fix_code = text_field(f, "code");
        u.word_count = 0;
        u.copied = false;
        // An event without a mode id must not blank the current one.
        if (auto id = text_field(f, "mode_id"); !id.empty()) u.mode_id = id;
    } else if (kind == "Status") {
        u.status_message = text_field(f, "message");
        u.copied = false;
    }
    return u;
}

// With a null state the update is still built but goes nowhere. The locks taken below are released
// before publish() runs.
void publish_overlay_event(app_state::AppState* state, std::string_view kind, const json& fields) {
    const bool idle = kind == "Dormant";
    std::optional<PanelUpdate> update;
    // Only Dormant is replaced by the open answer; Hidden goes through as it is. If the review
    // lock is busy or holds no answer, the plain Dormant update is used.
    if (idle && state && state->command_notch_open && state->command_notch_open->load()) {
        if (auto review = state->command_review.try_lock(); review && **review) {
            const auto& open = ***review;
            // Leaves level, word count, context sources and the copied mark unset, unlike
            // update_from_command_review, which sets them when the answer first arrives.
            PanelUpdate u;
            u.state = "CommandReview";
            u.session_kind = "command";
            u.status_message = "Answer ready";
            u.command_stage = "Answer ready";
            u.command_name = open.command_name;
            u.command_instruction = open.instruction;
            u.command_result_text = open.answer;
            // The target app is optional detail: with no pending paste, a busy lock or no label,
            // the field stays unset.
            if (state->pending_paste)
                if (auto pending = state->pending_paste->try_lock(); pending && **pending)
                    if ((**pending)->target_label)
                        u.command_target_app = *(**pending)->target_label;
            update = std::move(u);
        }
    }
    if (!update) update = update_from_overlay_event(kind, fields);
    // This also runs when the open answer has replaced the idle state, so that update carries the
    // mode id and the dictation switch as well.
    if ((idle || kind == "Hidden") && state && state->config) {
        if (auto guard = state->config->try_lock()) {
            const auto settings = (*guard)->snapshot();
            // `settings` is a local value by now, so the config lock can be released before the
            // fields are filled.
            guard.reset();
            update->mode_id = settings.active_mode_id;
            update->dictation_enabled = settings.dictation_enabled;
        }
    }
    if (state) publish(*state, std::move(*update));
}

}  // namespace orvel::panel_bus
