#pragma once
// The settings record: every user setting and the program state kept beside
// them in config.json. Other parts of the program work on copies of the live
// record that the configuration manager holds.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/appearance.hpp"
#include "config/formatting_config.hpp"
#include "config/json_reader.hpp"
#include "config/logging_config.hpp"
#include "config/model_ref.hpp"
#include "config/modes.hpp"
#include "config/privacy_config.hpp"
#include "config/sections.hpp"
#include "config/settings_helpers.hpp"
#include "config/stt_config.hpp"
#include "config/voice_commands.hpp"

namespace orvel::config {

inline constexpr std::uint32_t kConfigVersion = 29;

// The stored interface language: unset (outer none), cleared (inner none) or
// a text, kept apart because a save must not turn one into the other.
using UiLocale = std::optional<std::optional<std::string>>;

enum class JsonForm : std::uint8_t {
    File,     // indented, as config.json holds it
    Compact,  // no white space, for IPC replies and "settings_updated"
};

// Member initialisers hold the fresh values of a new record, except that the
// built-in modes and commands need a time stamp: `default_config` adds them.
struct AppConfig {
    std::uint32_t config_version = kConfigVersion;
    std::optional<std::string> hotkey = "Ctrl+Alt+Space";
    std::optional<std::string> toggle_dictation_hotkey;
    std::optional<RecordingMode> recording_mode;  // legacy
    std::optional<std::string> audio_device;
    STTConfig stt_config;
    FormattingConfig formatting;
    PrivacyConfig privacy;
    NotificationConfig notifications;
    LoggingConfig logging;
    std::vector<Snippet> snippets;
    bool auto_start = true;
    ModeModelRef voice_model = fallback_voice_ref();
    ModeModelRef language_model;
    std::vector<std::string> languages = default_languages();
    std::optional<std::string> language;            // legacy
    std::optional<std::string> secondary_language;  // legacy
    std::optional<std::string> language_toggle_hotkey;
    bool start_in_focus = true;
    std::optional<double> window_width;
    std::optional<double> window_height;
    std::uint64_t min_hold_ms = 300;
    bool onboarding_complete = false;
    // The first-run setup's agreements ticked (before it is finished).
    bool agreements_accepted = false;
    WaveformStyle waveform_style = WaveformStyle::Ramp;
    OverlayPosition overlay_position = OverlayPosition::BottomCenter;
    std::int32_t overlay_offset_x = 0;
    std::int32_t overlay_offset_y = 0;
    double pill_scale = 1.0;
    ExpandDirection overlay_expand_direction = ExpandDirection::Up;
    OverlayActivePreference overlay_active_preference = OverlayActivePreference::Mini;
    bool overlay_always_visible = false;
    OverlayIdleBehavior overlay_idle_behavior = OverlayIdleBehavior::Visible;
    bool dictation_enabled = true;
    std::optional<std::string> user_email;
    bool marketing_opt_in = false;
    bool notifications_opt_in = false;
    std::optional<std::string> onboarding_os_name;
    std::optional<std::string> onboarding_os_version;
    CommandConfig command_config;
    json::StringMap provider_keys;                               // provider id -> API key
    std::optional<std::string> default_llm_provider;             // legacy
    std::optional<std::string> default_llm_model;                // legacy
    std::optional<CustomOpenAiEndpoint> custom_openai_endpoint;  // legacy
    UpdateChannel update_channel = UpdateChannel::stable;
    bool update_channel_locked = false;
    std::uint64_t last_update_check_ms = 0;
    std::optional<std::string> pending_update_version;
    bool sidebar_collapsed = false;
    bool prompts_v2_migrated = true;
    bool coding_doc_prompts_transcribe_migrated = true;
    bool prompts_v3_migrated = true;
    bool prompts_v4_migrated = true;
    bool prompts_v5_migrated = true;
    bool prompts_v6_migrated = true;
    bool prompts_v7_migrated = true;
    bool prompts_v8_migrated = true;
    std::vector<std::string> removed_builtin_ids;
    ThemePreference theme_preference = ThemePreference::Auto;
    UiLocale ui_locale;
    std::vector<DictationMode> modes;
    std::string active_mode_id = default_active_mode_id();
    std::string default_mode_id = default_active_mode_id();
    std::optional<std::string> mode_cycle_hotkey = default_mode_cycle_hotkey();
    std::optional<std::string> voice_edit_hotkey;
    std::optional<std::string> ask_orvel_hotkey;
    bool return_to_origin = true;
    bool pause_media_during_dictation = false;
    bool duck_other_audio_during_dictation = false;
    bool voice_capture_press_enter = false;
    VoiceCaptureSearchEngine voice_capture_search_engine = VoiceCaptureSearchEngine::duckduckgo;
    std::vector<VoiceCommandItem> commands;
    std::vector<std::string> removed_builtin_command_ids;
    std::vector<std::string> sync_pending_command_deletes;
    CommandDeliveryMode command_default_delivery = CommandDeliveryMode::instant_insert;
    DecisionFeatures decision_features;
    std::string recipe_library_url = default_recipe_library_url();
    // Bearer credential of the maker's account service (key "account_token").
    std::optional<std::string> account_token;
    // Set only in the copies sent to the windows; never read from JSON.
    bool beta_build = false;
    bool telemetry_forced = false;
    bool sync_enabled = false;
    bool sync_preference_set = false;
    std::optional<std::string> sync_last_at;
    std::optional<std::string> sync_device_id;
    bool sync_config_dirty = false;
    std::optional<std::string> sync_settings_rev;
    std::optional<std::string> sync_last_merged_settings_at;
    std::optional<std::string> sync_last_merged_keys_at;
    std::optional<std::string> sync_encryption_secret;
    std::optional<std::string> sync_restore_decision;
    std::vector<std::string> sync_restore_buckets;
    std::vector<std::string> sync_pending_mode_deletes;
    bool workspace_tasks_visible = false;
    bool workspace_reminders_nav_visible = false;
    bool sync_paused = false;
    std::optional<std::string> workspace_last_export_at;
    std::optional<std::string> account_email;
    std::optional<std::string> device_token;

    // The fresh record: member values plus the built-in modes and voice
    // commands, each list stamped with the current UTC time read for it.
    static AppConfig default_config();
    // The same with fixed stamps (tests, reproducible output).
    static AppConfig default_config(std::string_view modes_stamp, std::string_view commands_stamp);

    // A full copy; nothing is shared with this record.
    AppConfig clone() const { return *this; }

    // Every key in the fixed order; legacy keys are never written.
    std::string serialize(JsonForm form) const;

    bool operator==(const AppConfig&) const = default;
};

// The settings record from JSON text (repeated keys rejected, positions in
// messages) or from an already parsed value. Six keys are required:
// `stt_config`, `formatting`, `privacy`, `snippets`, `auto_start`,
// `start_in_focus`; every other key has its absence value. API keys found in
// legacy places are folded into `provider_keys` (see fold_legacy_provider_keys).
Result<AppConfig> read_app_config(std::string_view text);
Result<AppConfig> read_app_config_value(const nlohmann::json& value);

// The record as a JSON value, in the fixed key order.
nlohmann::ordered_json app_config_to_json(const AppConfig& config);

}  // namespace orvel::config
