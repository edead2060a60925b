#pragma once
// JSON readers and writers of the settings sections and their enumerations.
// Read a section on its own with json::read_text<T>(text) or
// json::read_parsed<T>(value); the settings record has read_app_config.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "config/app_config.hpp"
#include "config/audio_filter_config.hpp"
#include "config/json_reader.hpp"
#include "config/logging_config.hpp"

namespace orvel::config {

using json::Node;
using json::ReadContext;
using json::Status;

// Variant names as JSON writes them (and log lines show them).
std::string_view to_text(AudioFilterPreset v);
std::string_view to_text(STTMode v);
std::string_view to_text(VADPreset v);
std::string_view to_text(InjectionMethod v);
std::string_view to_text(PatternType v);
std::string_view to_text(PrivacyAction v);
std::string_view to_text(RecordingFormat v);
std::string_view to_text(LogLevel v);
std::string_view to_text(RecordingMode v);
std::string_view to_text(WaveformStyle v);
std::string_view to_text(OverlayActivePreference v);
std::string_view to_text(OverlayPosition v);
std::string_view to_text(ExpandDirection v);
std::string_view to_text(OverlayIdleBehavior v);
std::string_view to_text(ThemePreference v);
std::string_view to_text(UpdateChannel v);
std::string_view to_text(VoiceCaptureSearchEngine v);

Status read_json(ReadContext& c, const Node& n, AudioFilterPreset& out);
Status read_json(ReadContext& c, const Node& n, STTMode& out);
Status read_json(ReadContext& c, const Node& n, VADPreset& out);
Status read_json(ReadContext& c, const Node& n, InjectionMethod& out);
Status read_json(ReadContext& c, const Node& n, PatternType& out);
// Any string: the action has one value, whatever the text says.
Status read_json(ReadContext& c, const Node& n, PrivacyAction& out);
Status read_json(ReadContext& c, const Node& n, RecordingFormat& out);
Status read_json(ReadContext& c, const Node& n, LogLevel& out);
Status read_json(ReadContext& c, const Node& n, RecordingMode& out);
// Also the older names: "Hairline", "SiriWave", "RoundedBars" and twenty more.
Status read_json(ReadContext& c, const Node& n, WaveformStyle& out);
// "Mini", or "Full" of older files.
Status read_json(ReadContext& c, const Node& n, OverlayActivePreference& out);
Status read_json(ReadContext& c, const Node& n, OverlayPosition& out);
Status read_json(ReadContext& c, const Node& n, ExpandDirection& out);
Status read_json(ReadContext& c, const Node& n, OverlayIdleBehavior& out);
Status read_json(ReadContext& c, const Node& n, ThemePreference& out);
Status read_json(ReadContext& c, const Node& n, UpdateChannel& out);
Status read_json(ReadContext& c, const Node& n, VoiceCaptureSearchEngine& out);

Status read_json(ReadContext& c, const Node& n, AudioFilterConfig& out);
Status read_json(ReadContext& c, const Node& n, TranscriptionTimeoutConfig& out);
Status read_json(ReadContext& c, const Node& n, STTConfig& out);
Status read_json(ReadContext& c, const Node& n, FormattingRule& out);
Status read_json(ReadContext& c, const Node& n, AppInjectionRule& out);
Status read_json(ReadContext& c, const Node& n, FormattingConfig& out);
Status read_json(ReadContext& c, const Node& n, SensitiveAppPattern& out);
Status read_json(ReadContext& c, const Node& n, PrivacyConfig& out);
Status read_json(ReadContext& c, const Node& n, NotificationConfig& out);
Status read_json(ReadContext& c, const Node& n, LoggingConfig& out);
Status read_json(ReadContext& c, const Node& n, CommandConfig& out);
Status read_json(ReadContext& c, const Node& n, DecisionFeatures& out);
Status read_json(ReadContext& c, const Node& n, Snippet& out);
Status read_json(ReadContext& c, const Node& n, CustomOpenAiEndpoint& out);
Status read_json(ReadContext& c, const Node& n, AppConfig& out);

// Written keys only: of the speech settings `vad_preset`, `audio_filter` and
// `transcription_timeout`; of command mode `enabled` and `hotkey`.
nlohmann::ordered_json write_json(const AudioFilterConfig& v);
nlohmann::ordered_json write_json(const TranscriptionTimeoutConfig& v);
nlohmann::ordered_json write_json(const STTConfig& v);
nlohmann::ordered_json write_json(const FormattingRule& v);
nlohmann::ordered_json write_json(const AppInjectionRule& v);
nlohmann::ordered_json write_json(const FormattingConfig& v);
nlohmann::ordered_json write_json(const SensitiveAppPattern& v);
nlohmann::ordered_json write_json(const PrivacyConfig& v);
nlohmann::ordered_json write_json(const NotificationConfig& v);
nlohmann::ordered_json write_json(const LoggingConfig& v);
nlohmann::ordered_json write_json(const CommandConfig& v);
nlohmann::ordered_json write_json(const DecisionFeatures& v);
nlohmann::ordered_json write_json(const Snippet& v);

}  // namespace orvel::config
