#pragma once
// Privacy settings: retention, telemetry switch, sensitive-application rules
// and the recordings kept.
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::config {

// What a sensitive-application pattern is searched in.
enum class PatternType : std::uint8_t { ProcessName, WindowTitle, BundleId, BrowserUrl };

// The one thing a matching rule does: keep the dictation on a local engine.
enum class PrivacyAction : std::uint8_t { ForceLocal };

// The names are the JSON texts.
enum class RecordingFormat : std::uint8_t { opus, flac };

struct SensitiveAppPattern {
    std::string pattern;  // a regular expression, compiled where it is used
    PatternType pattern_type = PatternType::ProcessName;
    PrivacyAction action = PrivacyAction::ForceLocal;

    bool operator==(const SensitiveAppPattern&) const = default;
};

inline constexpr const char* kDefaultSensitivePattern =
    "(?i)(1password|bitwarden|keepass|lastpass|dashlane|nordpass)";

struct PrivacyConfig {
    std::uint32_t history_retention_days = 30;  // 0 keeps history without limit
    bool telemetry_enabled = false;
    bool sensitive_app_detection = true;
    std::vector<SensitiveAppPattern> sensitive_app_patterns = {SensitiveAppPattern{
        kDefaultSensitivePattern, PatternType::ProcessName, PrivacyAction::ForceLocal}};
    bool keep_recordings = true;
    std::uint32_t recording_retention_days = 7;
    RecordingFormat recording_format = RecordingFormat::opus;

    bool operator==(const PrivacyConfig&) const = default;
};

}  // namespace orvel::config
