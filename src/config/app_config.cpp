// The settings record: its key table for reading, its writer in the fixed
// key order, and the fresh record.
#include "config/app_config.hpp"

#include <cmath>

#include "common/rfc3339.hpp"
#include "config/json_writer.hpp"
#include "config/modes_json.hpp"
#include "config/settings_json.hpp"

namespace orvel::config {

using json::field;
using json::Field;
using json::KO;
using json::Out;
using json::Presence;
using json::R;
using json::RecordSpec;
using json::secret_field;
using json::to_value;

namespace {

// Shared by both directions: a null scale reads as this, and app_config_to_json writes it for NaN
// or an infinity. A record holding NaN is therefore saved as 1.0 and comes back as 1.0.
constexpr double kDefaultPillScale = 1.0;

// null is what earlier versions wrote for a scale that was not a number;
// reading it as the default keeps such a file from failing as a whole.
Status read_pill_scale(ReadContext& c, const Node& n, AppConfig& o) {
    // Only an explicit null is handled here. A key that is missing altogether takes its value from
    // absent_values, and a node of another type goes on to read_value, whose failure is returned
    // as it is.
    if (n.type == Node::Type::Null) {
        o.pill_scale = kDefaultPillScale;
        return {};
    }
    return json::read_value(c, n, o.pill_scale);
}

// Keeps three states apart in a nested optional: the outer one empty when the key was absent, the
// outer one set with an empty inner one for null, and both set for a text.
Status read_ui_locale(ReadContext& c, const Node& n, AppConfig& o) {
    if (n.type == Node::Type::Null) {
        // The explicit inner type matters. Assigning std::nullopt would empty the outer optional
        // and make a cleared locale look like one that was never set, and the writer would then
        // leave the key out.
        o.ui_locale = std::optional<std::string>();
        return {};
    }
    // Read into a local first, so that a failed read leaves `o.ui_locale` as it was.
    std::string text;
    if (auto s = json::read_value(c, n, text); !s) return s;
    o.ui_locale = std::optional<std::string>(std::move(text));
    return {};
}

// Declaration order: the order of the positional form, and the order in
// which absent required keys are looked for.
constexpr Field<AppConfig> kFields[] = {
    field<&AppConfig::config_version>("config_version"),
    field<&AppConfig::hotkey>("hotkey"),
    field<&AppConfig::toggle_dictation_hotkey>("toggle_dictation_hotkey"),
    field<&AppConfig::recording_mode>("recording_mode"),
    field<&AppConfig::audio_device>("audio_device", KO),
    field<&AppConfig::stt_config>("stt_config", R),
    field<&AppConfig::formatting>("formatting", R),
    field<&AppConfig::privacy>("privacy", R),
    field<&AppConfig::notifications>("notifications"),
    field<&AppConfig::logging>("logging"),
    field<&AppConfig::snippets>("snippets", R),
    field<&AppConfig::auto_start>("auto_start", R),
    field<&AppConfig::voice_model>("voice_model"),
    field<&AppConfig::language_model>("language_model"),
    field<&AppConfig::languages>("languages"),
    field<&AppConfig::language>("language"),
    field<&AppConfig::secondary_language>("secondary_language"),
    field<&AppConfig::language_toggle_hotkey>("language_toggle_hotkey"),
    field<&AppConfig::start_in_focus>("start_in_focus", R),
    field<&AppConfig::window_width>("window_width"),
    field<&AppConfig::window_height>("window_height"),
    field<&AppConfig::min_hold_ms>("min_hold_ms"),
    field<&AppConfig::onboarding_complete>("onboarding_complete"),
    field<&AppConfig::waveform_style>("waveform_style"),
    field<&AppConfig::overlay_position>("overlay_position"),
    field<&AppConfig::overlay_offset_x>("overlay_offset_x"),
    field<&AppConfig::overlay_offset_y>("overlay_offset_y"),
    Field<AppConfig>{"pill_scale", Presence::Optional, read_pill_scale},
    field<&AppConfig::overlay_expand_direction>("overlay_expand_direction"),
    field<&AppConfig::overlay_active_preference>("overlay_active_preference"),
    field<&AppConfig::overlay_always_visible>("overlay_always_visible"),
    field<&AppConfig::overlay_idle_behavior>("overlay_idle_behavior"),
    field<&AppConfig::dictation_enabled>("dictation_enabled"),
    field<&AppConfig::user_email>("user_email"),
    field<&AppConfig::marketing_opt_in>("marketing_opt_in"),
    field<&AppConfig::notifications_opt_in>("notifications_opt_in"),
    field<&AppConfig::onboarding_os_name>("onboarding_os_name"),
    field<&AppConfig::onboarding_os_version>("onboarding_os_version"),
    field<&AppConfig::command_config>("command_config"),
    secret_field<&AppConfig::provider_keys>("provider_keys"),
    field<&AppConfig::default_llm_provider>("default_llm_provider"),
    field<&AppConfig::default_llm_model>("default_llm_model"),
    field<&AppConfig::custom_openai_endpoint>("custom_openai_endpoint"),
    field<&AppConfig::update_channel>("update_channel"),
    field<&AppConfig::update_channel_locked>("update_channel_locked"),
    field<&AppConfig::last_update_check_ms>("last_update_check_ms"),
    field<&AppConfig::pending_update_version>("pending_update_version"),
    field<&AppConfig::sidebar_collapsed>("sidebar_collapsed"),
    field<&AppConfig::prompts_v2_migrated>("prompts_v2_migrated"),
    field<&AppConfig::coding_doc_prompts_transcribe_migrated>(
        "coding_doc_prompts_transcribe_migrated"),
    field<&AppConfig::prompts_v3_migrated>("prompts_v3_migrated"),
    field<&AppConfig::prompts_v4_migrated>("prompts_v4_migrated"),
    field<&AppConfig::prompts_v5_migrated>("prompts_v5_migrated"),
    field<&AppConfig::prompts_v6_migrated>("prompts_v6_migrated"),
    field<&AppConfig::prompts_v7_migrated>("prompts_v7_migrated"),
    field<&AppConfig::prompts_v8_migrated>("prompts_v8_migrated"),
    field<&AppConfig::removed_builtin_ids>("removed_builtin_ids"),
    field<&AppConfig::theme_preference>("theme_preference"),
    Field<AppConfig>{"ui_locale", Presence::Optional, read_ui_locale},
    field<&AppConfig::modes>("modes"),
    field<&AppConfig::active_mode_id>("active_mode_id"),
    field<&AppConfig::default_mode_id>("default_mode_id"),
    field<&AppConfig::mode_cycle_hotkey>("mode_cycle_hotkey"),
    field<&AppConfig::voice_edit_hotkey>("voice_edit_hotkey"),
    field<&AppConfig::ask_orvel_hotkey>("ask_orvel_hotkey"),
    field<&AppConfig::return_to_origin>("return_to_origin"),
    field<&AppConfig::pause_media_during_dictation>("pause_media_during_dictation"),
    field<&AppConfig::duck_other_audio_during_dictation>("duck_other_audio_during_dictation"),
    field<&AppConfig::voice_capture_press_enter>("voice_capture_press_enter"),
    field<&AppConfig::voice_capture_search_engine>("voice_capture_search_engine"),
    field<&AppConfig::commands>("commands"),
    field<&AppConfig::removed_builtin_command_ids>("removed_builtin_command_ids"),
    field<&AppConfig::sync_pending_command_deletes>("sync_pending_command_deletes"),
    field<&AppConfig::command_default_delivery>("command_default_delivery"),
    field<&AppConfig::decision_features>("decision_features"),
    field<&AppConfig::recipe_library_url>("recipe_library_url"),
    secret_field<&AppConfig::account_token>("account_token"),
    field<&AppConfig::sync_enabled>("sync_enabled"),
    field<&AppConfig::sync_preference_set>("sync_preference_set"),
    field<&AppConfig::sync_last_at>("sync_last_at"),
    field<&AppConfig::sync_device_id>("sync_device_id"),
    field<&AppConfig::sync_config_dirty>("sync_config_dirty"),
    field<&AppConfig::sync_settings_rev>("sync_settings_rev"),
    field<&AppConfig::sync_last_merged_settings_at>("sync_last_merged_settings_at"),
    field<&AppConfig::sync_last_merged_keys_at>("sync_last_merged_keys_at"),
    secret_field<&AppConfig::sync_encryption_secret>("sync_encryption_secret"),
    field<&AppConfig::sync_restore_decision>("sync_restore_decision"),
    field<&AppConfig::sync_restore_buckets>("sync_restore_buckets"),
    field<&AppConfig::sync_pending_mode_deletes>("sync_pending_mode_deletes"),
    field<&AppConfig::workspace_tasks_visible>("workspace_tasks_visible"),
    field<&AppConfig::workspace_reminders_nav_visible>("workspace_reminders_nav_visible"),
    field<&AppConfig::sync_paused>("sync_paused"),
    field<&AppConfig::workspace_last_export_at>("workspace_last_export_at"),
    field<&AppConfig::account_email>("account_email"),
    secret_field<&AppConfig::device_token>("device_token"),
    field<&AppConfig::agreements_accepted>("agreements_accepted"),
};

// What absent keys read as. It differs from the fresh record: a file without
// the prompt markers has not had those migrations, the two workspace
// switches show their entries, and modes and commands start empty (the
// configuration manager adds the built-in ones).
AppConfig absent_values() {
    // Starts from AppConfig's own member initialisers, the same start default_config uses, so only
    // the values that differ for an absent key are set below. A new field needs a line here only
    // when a file without its key should read differently from a fresh record.
    AppConfig c;
    // Each marker is set on its own because a file may carry some of them and lack others: one
    // that has prompts_v2_migrated but no prompts_v3_migrated reads the first from the file and
    // the second as false.
    c.prompts_v2_migrated = false;
    c.coding_doc_prompts_transcribe_migrated = false;
    c.prompts_v3_migrated = false;
    c.prompts_v4_migrated = false;
    c.prompts_v5_migrated = false;
    c.prompts_v6_migrated = false;
    c.prompts_v7_migrated = false;
    c.prompts_v8_migrated = false;
    // True here means that a switch turned off has to be stored as an explicit false; leaving the
    // key out would turn it on again at the next load.
    c.workspace_tasks_visible = true;
    c.workspace_reminders_nav_visible = true;
    return c;
}

// Ties the record's name, its key table and the source of its absent values together for
// read_record. absent_values is handed over as a function, not as a finished record, so this
// constant can stay constexpr while AppConfig holds strings and lists.
constexpr RecordSpec<AppConfig> kAppConfig{"AppConfig", kFields, absent_values};

// Last step of both public readers. A failed read passes through with its error untouched; a
// successful one has its legacy provider keys folded in place before a caller sees the record.
Result<AppConfig> finish(Result<AppConfig> read) {
    if (read) fold_legacy_provider_keys(*read);
    return read;
}

}  // namespace

// Reads one node through the key table and does no folding of legacy provider keys. Code that
// needs the finished record has to come in through read_app_config or read_app_config_value.
Status read_json(ReadContext& c, const Node& n, AppConfig& out) {
    return json::read_record(c, n, kAppConfig, out);
}

// Entry for settings still in text form. Both readers end in finish, so the same settings are
// treated alike whether they arrive as text or as a parsed value.
Result<AppConfig> read_app_config(std::string_view text) {
    return finish(json::read_text<AppConfig>(text));
}

// For a caller that already holds a parsed JSON value, which spares it from dumping the value to
// text and parsing that again.
Result<AppConfig> read_app_config_value(const nlohmann::json& value) {
    return finish(json::read_parsed<AppConfig>(value));
}

// Fresh record stamped with the current time. The stamps use format_rfc3339's default suffix and
// so end in "+00:00", the stored form, not in "Z".
AppConfig AppConfig::default_config() {
    std::string modes_stamp = format_rfc3339(now_utc());
    // The clock is read a second time, so the two stamps can differ by a fraction of a second;
    // nothing should rely on their being equal.
    std::string commands_stamp = format_rfc3339(now_utc());
    // The overload takes views, and the two local strings keep the stamp text alive until it
    // returns.
    return default_config(modes_stamp, commands_stamp);
}

// Takes its times from the caller and reads no clock itself, which lets a caller choose fixed
// stamps. Everything except modes and commands keeps its member initialiser.
AppConfig AppConfig::default_config(std::string_view modes_stamp, std::string_view commands_stamp) {
    AppConfig c;
    // This is where a fresh record gets its built-in modes and commands. A record read from a file
    // does not pass through here, so its lists hold what the file gave.
    c.modes = build_default_modes(modes_stamp);
    c.commands = build_default_commands(commands_stamp);
    return c;
}

// Builds the JSON object for a whole record. The order of the statements is the key order, so a
// new key belongs at its place in the sequence and not simply at the end. A setting that should
// survive a save and a load needs both a line here and an entry in kFields, with the same spelling
// of the key.
Out app_config_to_json(const AppConfig& c) {
    Out o = Out::object();
    // Three ways of writing are mixed below: plain assignment for simple values, to_value for
    // fields that need a conversion, and write_json for nested records that have their own writer.
    o["config_version"] = c.config_version;
    o["hotkey"] = to_value(c.hotkey);
    o["toggle_dictation_hotkey"] = to_value(c.toggle_dictation_hotkey);
    // recording_mode precedes this key in kFields but is not written. The same goes for language,
    // secondary_language, default_llm_provider, default_llm_model and custom_openai_endpoint: they
    // are read from a file that has them and do not appear in the saved one.
    o["audio_device"] = to_value(c.audio_device);
    o["stt_config"] = write_json(c.stt_config);
    o["formatting"] = write_json(c.formatting);
    o["privacy"] = write_json(c.privacy);
    o["notifications"] = write_json(c.notifications);
    o["logging"] = write_json(c.logging);
    o["snippets"] = to_value(c.snippets);
    o["auto_start"] = c.auto_start;
    o["voice_model"] = write_json(c.voice_model);
    o["language_model"] = write_json(c.language_model);
    o["languages"] = to_value(c.languages);
    o["language_toggle_hotkey"] = to_value(c.language_toggle_hotkey);
    o["start_in_focus"] = c.start_in_focus;
    // The window size is left out while unset, and each dimension is tested on its own, so one can
    // be present without the other. Most optional settings, such as audio_device, have their key
    // assigned unconditionally instead.
    if (c.window_width) o["window_width"] = to_value(*c.window_width);
    if (c.window_height) o["window_height"] = to_value(*c.window_height);
    o["min_hold_ms"] = c.min_hold_ms;
    o["onboarding_complete"] = c.onboarding_complete;
    o["waveform_style"] = to_value(c.waveform_style);
    o["overlay_position"] = to_value(c.overlay_position);
    o["overlay_offset_x"] = c.overlay_offset_x;
    o["overlay_offset_y"] = c.overlay_offset_y;
    // A scale that is not a number would be written as null, which no reader
    // of an earlier version accepts: the default stands in.
    o["pill_scale"] = std::isfinite(c.pill_scale) ? c.pill_scale : kDefaultPillScale;
    o["overlay_expand_direction"] = to_value(c.overlay_expand_direction);
    o["overlay_active_preference"] = to_value(c.overlay_active_preference);
    o["overlay_always_visible"] = c.overlay_always_visible;
    o["overlay_idle_behavior"] = to_value(c.overlay_idle_behavior);
    o["dictation_enabled"] = c.dictation_enabled;
    o["user_email"] = to_value(c.user_email);
    o["marketing_opt_in"] = c.marketing_opt_in;
    o["notifications_opt_in"] = c.notifications_opt_in;
    o["onboarding_os_name"] = to_value(c.onboarding_os_name);
    o["onboarding_os_version"] = to_value(c.onboarding_os_version);
    o["command_config"] = write_json(c.command_config);
    // Declared with secret_field in the key table, as are account_token, sync_encryption_secret
    // and device_token. Writing makes no such distinction: these go through the same to_value call
    // as other settings, so the object built here carries them too.
    o["provider_keys"] = to_value(c.provider_keys);
    o["update_channel"] = to_value(c.update_channel);
    o["update_channel_locked"] = c.update_channel_locked;
    o["last_update_check_ms"] = c.last_update_check_ms;
    o["pending_update_version"] = to_value(c.pending_update_version);
    o["sidebar_collapsed"] = c.sidebar_collapsed;
    // The markers are written whatever their value. Since an absent marker reads as false, a
    // record with prompts_v8_migrated true and no key for it would come back as not yet migrated.
    o["prompts_v2_migrated"] = c.prompts_v2_migrated;
    o["coding_doc_prompts_transcribe_migrated"] = c.coding_doc_prompts_transcribe_migrated;
    o["prompts_v3_migrated"] = c.prompts_v3_migrated;
    o["prompts_v4_migrated"] = c.prompts_v4_migrated;
    o["prompts_v5_migrated"] = c.prompts_v5_migrated;
    o["prompts_v6_migrated"] = c.prompts_v6_migrated;
    o["prompts_v7_migrated"] = c.prompts_v7_migrated;
    o["prompts_v8_migrated"] = c.prompts_v8_migrated;
    o["removed_builtin_ids"] = to_value(c.removed_builtin_ids);
    o["theme_preference"] = to_value(c.theme_preference);
    // Left out while unset, so that unset and cleared survive a save apart.
    if (c.ui_locale) o["ui_locale"] = to_value(*c.ui_locale);
    o["modes"] = to_value(c.modes);
    o["active_mode_id"] = c.active_mode_id;
    o["default_mode_id"] = c.default_mode_id;
    o["mode_cycle_hotkey"] = to_value(c.mode_cycle_hotkey);
    o["voice_edit_hotkey"] = to_value(c.voice_edit_hotkey);
    o["ask_orvel_hotkey"] = to_value(c.ask_orvel_hotkey);
    o["return_to_origin"] = c.return_to_origin;
    o["pause_media_during_dictation"] = c.pause_media_during_dictation;
    o["duck_other_audio_during_dictation"] = c.duck_other_audio_during_dictation;
    o["voice_capture_press_enter"] = c.voice_capture_press_enter;
    o["voice_capture_search_engine"] = to_value(c.voice_capture_search_engine);
    o["commands"] = to_value(c.commands);
    o["removed_builtin_command_ids"] = to_value(c.removed_builtin_command_ids);
    o["sync_pending_command_deletes"] = to_value(c.sync_pending_command_deletes);
    o["command_default_delivery"] = to_value(c.command_default_delivery);
    o["decision_features"] = write_json(c.decision_features);
    o["recipe_library_url"] = c.recipe_library_url;
    o["account_token"] = to_value(c.account_token);
    // beta_build and telemetry_forced are written from the record but have no entry in kFields, so
    // the key table does not load them back from a file.
    o["beta_build"] = c.beta_build;
    o["telemetry_forced"] = c.telemetry_forced;
    o["sync_enabled"] = c.sync_enabled;
    o["sync_preference_set"] = c.sync_preference_set;
    o["sync_last_at"] = to_value(c.sync_last_at);
    o["sync_device_id"] = to_value(c.sync_device_id);
    o["sync_config_dirty"] = c.sync_config_dirty;
    o["sync_settings_rev"] = to_value(c.sync_settings_rev);
    o["sync_last_merged_settings_at"] = to_value(c.sync_last_merged_settings_at);
    o["sync_last_merged_keys_at"] = to_value(c.sync_last_merged_keys_at);
    o["sync_encryption_secret"] = to_value(c.sync_encryption_secret);
    o["sync_restore_decision"] = to_value(c.sync_restore_decision);
    o["sync_restore_buckets"] = to_value(c.sync_restore_buckets);
    o["sync_pending_mode_deletes"] = to_value(c.sync_pending_mode_deletes);
    // Written even when false, because absent_values gives true for both workspace switches.
    o["workspace_tasks_visible"] = c.workspace_tasks_visible;
    o["workspace_reminders_nav_visible"] = c.workspace_reminders_nav_visible;
    o["sync_paused"] = c.sync_paused;
    o["workspace_last_export_at"] = to_value(c.workspace_last_export_at);
    o["account_email"] = to_value(c.account_email);
    o["device_token"] = to_value(c.device_token);
    o["agreements_accepted"] = c.agreements_accepted;
    return o;
}

// Both forms share one object, so they hold the same keys and values in the same order; only the
// flag given to dump differs, true for JsonForm::File and false for any other form. The record
// itself is not changed, and the non-finite scale is replaced in the output alone.
std::string AppConfig::serialize(JsonForm form) const {
    return json::dump(app_config_to_json(*this), form == JsonForm::File);
}

}  // namespace orvel::config
