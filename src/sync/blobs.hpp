#pragma once
// The part of the settings that travels between a user's devices as the
// "settings" item: built from the live record, read back from a pulled
// payload and merged into the local record. No provider key, no speech
// engine choice; the hotkeys travel but are never applied.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"

namespace orvel::sync {

struct SyncSettingsBlob {
    std::string updated_at;
    std::string active_mode_id;
    std::optional<std::string> default_mode_id;
    std::optional<config::ModeModelRef> voice_model;
    std::optional<config::ModeModelRef> language_model;
    config::FormattingConfig formatting;
    std::optional<config::RecordingMode> recording_mode;
    std::optional<std::string> hotkey;
    std::optional<std::string> toggle_dictation_hotkey;
    std::optional<std::string> language_toggle_hotkey;
    std::optional<std::string> mode_cycle_hotkey;
    std::optional<std::string> voice_edit_hotkey;
    std::uint64_t min_hold_ms = 0;
    std::vector<std::string> languages;
    config::STTConfig stt_config;
    bool command_enabled = false;
    std::optional<std::string> command_hotkey;
    std::optional<std::string> default_llm_provider;
    std::optional<std::string> default_llm_model;
    config::PrivacyConfig privacy;
    bool dictation_enabled = true;
    bool return_to_origin = true;
    bool pause_media_during_dictation = false;
    bool duck_other_audio_during_dictation = false;
    std::optional<std::vector<config::Snippet>> snippets;
    std::optional<std::vector<std::string>> removed_builtin_ids;
    std::optional<std::vector<config::VoiceCommandItem>> commands;
    std::optional<std::vector<std::string>> removed_builtin_command_ids;
    std::optional<config::CommandDeliveryMode> command_default_delivery;
    std::optional<config::VoiceCaptureSearchEngine> voice_capture_search_engine;
    std::optional<bool> voice_capture_press_enter;
    std::optional<config::DecisionFeatures> decision_features;
    config::UiLocale ui_locale;  // absent, cleared (null) or a code

    static SyncSettingsBlob from_config(const config::AppConfig& settings,
                                        std::string_view updated_at);
    void apply_to(config::AppConfig& settings) const;
};

// Compact JSON, keys in the record's order.
std::string write_settings_blob(const SyncSettingsBlob& blob);
Result<SyncSettingsBlob> read_settings_blob(std::string_view text);

}  // namespace orvel::sync
