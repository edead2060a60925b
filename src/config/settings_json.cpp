// Reading and writing the settings sections: one table per record, one name
// list per enumeration.
#include "config/settings_json.hpp"

#include "config/json_writer.hpp"
#include "config/modes_json.hpp"

namespace orvel::config {

using json::EnumName;
using json::field;
using json::Field;
using json::KO;
using json::name_of;
using json::Out;
using json::R;
using json::RecordSpec;
using json::secret_field;
using json::to_value;

// ---- Enumerations -------------------------------------------------------

namespace {
// Each table in this group ties the text in the settings file to its enumerator. Reading and
// writing normally share one table, so a text changed here changes both what is accepted and what
// is saved, and files with the former text no longer match.
constexpr EnumName<AudioFilterPreset> kAudioFilterPreset[] = {
    {"Off", AudioFilterPreset::Off},
    {"Light", AudioFilterPreset::Light},
    {"Moderate", AudioFilterPreset::Moderate},
    {"Custom", AudioFilterPreset::Custom},
};
// A new enumerator needs an entry in its table, since the table is all that name_of and read_enum
// are given to work with.
constexpr EnumName<STTMode> kSTTMode[] = {
    {"Cloud", STTMode::Cloud},
    {"Local", STTMode::Local},
    {"Hybrid", STTMode::Hybrid},
    {"Auto", STTMode::Auto},
};
constexpr EnumName<VADPreset> kVADPreset[] = {
    {"Fast", VADPreset::Fast},
    {"Balanced", VADPreset::Balanced},
    {"Accurate", VADPreset::Accurate},
};
constexpr EnumName<InjectionMethod> kInjectionMethod[] = {
    {"Keystrokes", InjectionMethod::Keystrokes},
    {"Clipboard", InjectionMethod::Clipboard},
    {"AccessibilityAPI", InjectionMethod::AccessibilityAPI},
    {"Auto", InjectionMethod::Auto},
};
// BrowserUrl keeps its entry although the foreground matching does not look at such patterns: a
// stored rule of that type has to be readable and must be saved under its own name.
constexpr EnumName<PatternType> kPatternType[] = {
    {"ProcessName", PatternType::ProcessName},
    {"WindowTitle", PatternType::WindowTitle},
    {"BundleId", PatternType::BundleId},
    {"BrowserUrl", PatternType::BrowserUrl},
};
// Lower case is the stored spelling here, as it is for the update channel and the search engine,
// unlike the capitalised names in the other tables.
constexpr EnumName<RecordingFormat> kRecordingFormat[] = {
    {"opus", RecordingFormat::opus},
    {"flac", RecordingFormat::flac},
};
constexpr EnumName<LogLevel> kLogLevel[] = {
    {"Off", LogLevel::Off},   {"Error", LogLevel::Error}, {"Warn", LogLevel::Warn},
    {"Info", LogLevel::Info}, {"Debug", LogLevel::Debug},
};
constexpr EnumName<RecordingMode> kRecordingMode[] = {
    {"Hold", RecordingMode::Hold},
    {"Toggle", RecordingMode::Toggle},
};
// In the order the error message lists them; the written name of each value
// is the first entry that equals its variant name.
constexpr EnumName<WaveformStyle> kWaveformStyleAccepted[] = {
    {"Hairline", WaveformStyle::Line},      {"Line", WaveformStyle::Line},
    {"SiriWave", WaveformStyle::Line},      {"Bars", WaveformStyle::Bars},
    {"RoundedBars", WaveformStyle::Bars},   {"Atmosphere", WaveformStyle::Ramp},
    {"Aurora", WaveformStyle::Ramp},        {"Bloom", WaveformStyle::Ramp},
    {"BreathingAura", WaveformStyle::Ramp}, {"CenterSplit", WaveformStyle::Ramp},
    {"DoubleHelix", WaveformStyle::Ramp},   {"EchoRing", WaveformStyle::Ramp},
    {"Glitch", WaveformStyle::Ramp},        {"Grain", WaveformStyle::Ramp},
    {"Heartbeat", WaveformStyle::Ramp},     {"Lexicon", WaveformStyle::Ramp},
    {"Liquid", WaveformStyle::Ramp},        {"LiquidBlob", WaveformStyle::Ramp},
    {"NeonPulse", WaveformStyle::Ramp},     {"Oscilloscope", WaveformStyle::Ramp},
    {"PulsingDots", WaveformStyle::Ramp},   {"Ramp", WaveformStyle::Ramp},
    {"Snake", WaveformStyle::Ramp},         {"Spotlight", WaveformStyle::Ramp},
    {"Symmetric", WaveformStyle::Ramp},     {"Waves", WaveformStyle::Ramp},
};
// The writing side, with one name per value. A stored "Aurora" is read as Ramp through the table
// above and saved as "Ramp"; "Hairline" and "SiriWave" both come back as "Line". The older names
// therefore disappear from a file once it is saved.
constexpr EnumName<WaveformStyle> kWaveformStyle[] = {
    {"Line", WaveformStyle::Line},
    {"Bars", WaveformStyle::Bars},
    {"Ramp", WaveformStyle::Ramp},
};
// For reading only. "Full" still has to be accepted, but it gives Mini, so both texts end in the
// same value.
constexpr EnumName<OverlayActivePreference> kOverlayActivePreferenceAccepted[] = {
    {"Full", OverlayActivePreference::Mini},
    {"Mini", OverlayActivePreference::Mini},
};
constexpr EnumName<OverlayPosition> kOverlayPosition[] = {
    {"BottomCenter", OverlayPosition::BottomCenter},
    {"BottomLeft", OverlayPosition::BottomLeft},
    {"BottomRight", OverlayPosition::BottomRight},
    {"TopCenter", OverlayPosition::TopCenter},
    {"TopLeft", OverlayPosition::TopLeft},
    {"TopRight", OverlayPosition::TopRight},
    {"CenterLeft", OverlayPosition::CenterLeft},
    {"CenterRight", OverlayPosition::CenterRight},
    {"Center", OverlayPosition::Center},
};
// "Center" is also the name of an overlay position. The two cannot be confused, because each type
// is looked up in its own table.
constexpr EnumName<ExpandDirection> kExpandDirection[] = {
    {"Up", ExpandDirection::Up},
    {"Down", ExpandDirection::Down},
    {"Center", ExpandDirection::Center},
};
constexpr EnumName<OverlayIdleBehavior> kOverlayIdleBehavior[] = {
    {"Visible", OverlayIdleBehavior::Visible},
    {"Faded", OverlayIdleBehavior::Faded},
    {"Hidden", OverlayIdleBehavior::Hidden},
    {"HiddenWithPeek", OverlayIdleBehavior::HiddenWithPeek},
};
constexpr EnumName<ThemePreference> kThemePreference[] = {
    {"Light", ThemePreference::Light},
    {"Dark", ThemePreference::Dark},
    {"Auto", ThemePreference::Auto},
};
constexpr EnumName<UpdateChannel> kUpdateChannel[] = {
    {"stable", UpdateChannel::stable},
    {"beta", UpdateChannel::beta},
};
constexpr EnumName<VoiceCaptureSearchEngine> kSearchEngine[] = {
    {"duckduckgo", VoiceCaptureSearchEngine::duckduckgo},
    {"google", VoiceCaptureSearchEngine::google},
    {"bing", VoiceCaptureSearchEngine::bing},
    {"yahoo", VoiceCaptureSearchEngine::yahoo},
};
}  // namespace

// The to_text overloads are chosen by the enumeration's type and take the saved text from the
// tables above.
std::string_view to_text(AudioFilterPreset v) {
    return name_of(kAudioFilterPreset, v);
}
std::string_view to_text(STTMode v) {
    return name_of(kSTTMode, v);
}
std::string_view to_text(VADPreset v) {
    return name_of(kVADPreset, v);
}
std::string_view to_text(InjectionMethod v) {
    return name_of(kInjectionMethod, v);
}
std::string_view to_text(PatternType v) {
    return name_of(kPatternType, v);
}
// With a single action there is no table and the argument is not looked at. A second action would
// need a table here and in the matching read_json.
std::string_view to_text(PrivacyAction) {
    return "ForceLocal";
}
std::string_view to_text(RecordingFormat v) {
    return name_of(kRecordingFormat, v);
}
std::string_view to_text(LogLevel v) {
    return name_of(kLogLevel, v);
}
std::string_view to_text(RecordingMode v) {
    return name_of(kRecordingMode, v);
}
// Uses the short table, so that none of the older names can be written.
std::string_view to_text(WaveformStyle v) {
    return name_of(kWaveformStyle, v);
}
// A constant is enough because both accepted names are read as Mini.
std::string_view to_text(OverlayActivePreference) {
    return "Mini";
}
std::string_view to_text(OverlayPosition v) {
    return name_of(kOverlayPosition, v);
}
std::string_view to_text(ExpandDirection v) {
    return name_of(kExpandDirection, v);
}
std::string_view to_text(OverlayIdleBehavior v) {
    return name_of(kOverlayIdleBehavior, v);
}
std::string_view to_text(ThemePreference v) {
    return name_of(kThemePreference, v);
}
std::string_view to_text(UpdateChannel v) {
    return name_of(kUpdateChannel, v);
}
std::string_view to_text(VoiceCaptureSearchEngine v) {
    return name_of(kSearchEngine, v);
}

// The enumeration readers hand read_enum the type's name, the table and the target, and pass its
// Status on unchanged. The name is a plain string that the compiler does not check against the
// type, so it must be kept in step by hand.
Status read_json(ReadContext& c, const Node& n, AudioFilterPreset& out) {
    return json::read_enum(c, n, "AudioFilterPreset", kAudioFilterPreset, out);
}
Status read_json(ReadContext& c, const Node& n, STTMode& out) {
    return json::read_enum(c, n, "STTMode", kSTTMode, out);
}
Status read_json(ReadContext& c, const Node& n, VADPreset& out) {
    return json::read_enum(c, n, "VADPreset", kVADPreset, out);
}
Status read_json(ReadContext& c, const Node& n, InjectionMethod& out) {
    return json::read_enum(c, n, "InjectionMethod", kInjectionMethod, out);
}
Status read_json(ReadContext& c, const Node& n, PatternType& out) {
    return json::read_enum(c, n, "PatternType", kPatternType, out);
}
// Any string is accepted, whatever it says: an action text this code does not know becomes
// ForceLocal and is saved as "ForceLocal" afterwards. Only a node that is not a string is an
// error, and `out` then keeps its value.
Status read_json(ReadContext& c, const Node& n, PrivacyAction& out) {
    if (n.type != Node::Type::String) return c.invalid_type(n, "a string");
    out = PrivacyAction::ForceLocal;
    return {};
}
Status read_json(ReadContext& c, const Node& n, RecordingFormat& out) {
    return json::read_enum(c, n, "RecordingFormat", kRecordingFormat, out);
}
Status read_json(ReadContext& c, const Node& n, LogLevel& out) {
    return json::read_enum(c, n, "LogLevel", kLogLevel, out);
}
Status read_json(ReadContext& c, const Node& n, RecordingMode& out) {
    return json::read_enum(c, n, "RecordingMode", kRecordingMode, out);
}
// Reads with the long table, unlike to_text, so that files holding an older style name still load.
Status read_json(ReadContext& c, const Node& n, WaveformStyle& out) {
    return json::read_enum(c, n, "WaveformStyle", kWaveformStyleAccepted, out);
}
// The accepted table has to be used here, as it is the one that knows "Full".
Status read_json(ReadContext& c, const Node& n, OverlayActivePreference& out) {
    return json::read_enum(c, n, "OverlayActivePreference", kOverlayActivePreferenceAccepted, out);
}
Status read_json(ReadContext& c, const Node& n, OverlayPosition& out) {
    return json::read_enum(c, n, "OverlayPosition", kOverlayPosition, out);
}
Status read_json(ReadContext& c, const Node& n, ExpandDirection& out) {
    return json::read_enum(c, n, "ExpandDirection", kExpandDirection, out);
}
Status read_json(ReadContext& c, const Node& n, OverlayIdleBehavior& out) {
    return json::read_enum(c, n, "OverlayIdleBehavior", kOverlayIdleBehavior, out);
}
Status read_json(ReadContext& c, const Node& n, ThemePreference& out) {
    return json::read_enum(c, n, "ThemePreference", kThemePreference, out);
}
Status read_json(ReadContext& c, const Node& n, UpdateChannel& out) {
    return json::read_enum(c, n, "UpdateChannel", kUpdateChannel, out);
}
Status read_json(ReadContext& c, const Node& n, VoiceCaptureSearchEngine& out) {
    return json::read_enum(c, n, "VoiceCaptureSearchEngine", kSearchEngine, out);
}

// ---- Records ------------------------------------------------------------

namespace {

// From here on each record has a field table, binding JSON keys to members, and a spec that adds
// the record's name and a function making its starting value. The key texts are the file format: a
// member can be renamed freely, a key cannot without losing stored values. `preset` has no R,
// which fits the case of a missing preset that the spec below provides for.
constexpr Field<AudioFilterConfig> kAudioFilterFields[] = {
    field<&AudioFilterConfig::enabled>("enabled", R),
    field<&AudioFilterConfig::preset>("preset"),
    field<&AudioFilterConfig::highpass_cutoff_hz>("highpass_cutoff_hz", R),
    field<&AudioFilterConfig::noise_gate_threshold_db>("noise_gate_threshold_db", R),
    field<&AudioFilterConfig::compressor_ratio>("compressor_ratio", R),
    field<&AudioFilterConfig::compressor_threshold_db>("compressor_threshold_db", R),
    field<&AudioFilterConfig::normalize_target_db>("normalize_target_db", R),
};
// A stored filter record without a preset predates presets: it is Off until
// one is chosen.
constexpr RecordSpec<AudioFilterConfig> kAudioFilter{"AudioFilterConfig", kAudioFilterFields, [] {
                                                         // The starting value is the type's own default with
                                                         // one member changed. Code that default-constructs
                                                         // AudioFilterConfig does not pass through here and
                                                         // gets the type's own preset.
                                                         AudioFilterConfig v;
                                                         v.preset = AudioFilterPreset::Off;
                                                         return v;
                                                     }};

// None of these keys carries a presence flag, so a file may hold just some of them; the spec's
// default record stands behind the others.
constexpr Field<TranscriptionTimeoutConfig> kTimeoutFields[] = {
    field<&TranscriptionTimeoutConfig::timeout_min_seconds_cloud>("timeout_min_seconds_cloud"),
    field<&TranscriptionTimeoutConfig::timeout_min_seconds_local>("timeout_min_seconds_local"),
    field<&TranscriptionTimeoutConfig::timeout_max_seconds>("timeout_max_seconds"),
    field<&TranscriptionTimeoutConfig::timeout_multiplier>("timeout_multiplier"),
    field<&TranscriptionTimeoutConfig::timeout_buffer_seconds>("timeout_buffer_seconds"),
};
constexpr RecordSpec<TranscriptionTimeoutConfig> kTimeout{
    "TranscriptionTimeoutConfig", kTimeoutFields, [] { return TranscriptionTimeoutConfig{}; }};

// Reads more than write_json for the same type saves: of these nine keys only the last three are
// written. The others are taken in from files that still have them, and fold_legacy_provider_keys
// copies the two key fields into `provider_keys`. Both are declared with secret_field, which a
// further credential here should use as well.
constexpr Field<STTConfig> kSTTFields[] = {
    field<&STTConfig::mode>("mode"),
    field<&STTConfig::provider>("provider"),
    secret_field<&STTConfig::api_keys>("api_keys"),
    secret_field<&STTConfig::api_key>("api_key"),
    field<&STTConfig::local_model>("local_model"),
    field<&STTConfig::cloud_transcription_model>("cloud_transcription_model"),
    field<&STTConfig::vad_preset>("vad_preset", R),
    field<&STTConfig::audio_filter>("audio_filter"),
    field<&STTConfig::transcription_timeout>("transcription_timeout"),
};
constexpr RecordSpec<STTConfig> kSTT{"STTConfig", kSTTFields, [] { return STTConfig{}; }};

// `is_regex` is the one key without R, so a rule stored without it takes the value of a default
// FormattingRule.
constexpr Field<FormattingRule> kFormattingRuleFields[] = {
    field<&FormattingRule::pattern>("pattern", R),
    field<&FormattingRule::replacement>("replacement", R),
    field<&FormattingRule::enabled>("enabled", R),
    field<&FormattingRule::is_regex>("is_regex"),
};
constexpr RecordSpec<FormattingRule> kFormattingRule{"FormattingRule", kFormattingRuleFields,
                                                     [] { return FormattingRule{}; }};

// The three keys without a plain R are the three that write_json leaves out when they have no
// value, so a rule saved without them can be read again.
constexpr Field<AppInjectionRule> kAppInjectionRuleFields[] = {
    field<&AppInjectionRule::process_name>("process_name", R),
    field<&AppInjectionRule::display_name>("display_name", KO),
    field<&AppInjectionRule::method>("method", R),
    field<&AppInjectionRule::keystroke_delay_ms>("keystroke_delay_ms"),
    field<&AppInjectionRule::clipboard_threshold>("clipboard_threshold"),
};
constexpr RecordSpec<AppInjectionRule> kAppInjectionRule{
    "AppInjectionRule", kAppInjectionRuleFields, [] { return AppInjectionRule{}; }};

// Flags and writer belong together: `force_clipboard_apps`, which the writer may leave out, must
// not be marked R, or a saved file with an empty list would lack a key marked that way.
constexpr Field<FormattingConfig> kFormattingFields[] = {
    field<&FormattingConfig::voice_commands>("voice_commands", R),
    field<&FormattingConfig::filler_word_removal>("filler_word_removal"),
    field<&FormattingConfig::auto_punctuation>("auto_punctuation"),
    field<&FormattingConfig::custom_rules>("custom_rules", R),
    field<&FormattingConfig::injection_method>("injection_method", R),
    field<&FormattingConfig::keystroke_delay_ms>("keystroke_delay_ms", R),
    field<&FormattingConfig::clipboard_threshold>("clipboard_threshold", R),
    field<&FormattingConfig::retry_attempts>("retry_attempts"),
    field<&FormattingConfig::retry_delay_ms>("retry_delay_ms"),
    field<&FormattingConfig::force_clipboard_apps>("force_clipboard_apps"),
    field<&FormattingConfig::app_injection_rules>("app_injection_rules"),
};
// Absent keys read as the table says, not as the default settings: no
// per-application rule, and both text switches off.
constexpr RecordSpec<FormattingConfig> kFormatting{"FormattingConfig", kFormattingFields, [] {
                                                       FormattingConfig v;
                                                       // Both switches are turned off explicitly because a
                                                       // default record can have them on. A file with
                                                       // neither key gives false for both, whereas a
                                                       // FormattingConfig made in code starts with
                                                       // auto_punctuation true.
                                                       v.filler_word_removal = false;
                                                       v.auto_punctuation = false;
                                                       // Drops whatever rules the default record brings
                                                       // along, so that a file without the key does not
                                                       // gain rules it never had.
                                                       v.app_injection_rules.clear();
                                                       return v;
                                                   }};

// The pattern is taken as plain text. Whether it is a valid expression shows only where it is
// compiled, so a faulty one does not stop the settings from loading.
constexpr Field<SensitiveAppPattern> kSensitiveFields[] = {
    field<&SensitiveAppPattern::pattern>("pattern", R),
    field<&SensitiveAppPattern::pattern_type>("pattern_type", R),
    field<&SensitiveAppPattern::action>("action", R),
};
constexpr RecordSpec<SensitiveAppPattern> kSensitive{"SensitiveAppPattern", kSensitiveFields,
                                                     [] { return SensitiveAppPattern{}; }};

// The three recording keys have no R. A file that lacks them gets the defaults of PrivacyConfig:
// recordings kept, for 7 days, as opus.
constexpr Field<PrivacyConfig> kPrivacyFields[] = {
    field<&PrivacyConfig::history_retention_days>("history_retention_days", R),
    field<&PrivacyConfig::telemetry_enabled>("telemetry_enabled", R),
    field<&PrivacyConfig::sensitive_app_detection>("sensitive_app_detection", R),
    field<&PrivacyConfig::sensitive_app_patterns>("sensitive_app_patterns", R),
    field<&PrivacyConfig::keep_recordings>("keep_recordings"),
    field<&PrivacyConfig::recording_retention_days>("recording_retention_days"),
    field<&PrivacyConfig::recording_format>("recording_format"),
};
constexpr RecordSpec<PrivacyConfig> kPrivacy{"PrivacyConfig", kPrivacyFields,
                                             [] { return PrivacyConfig{}; }};

// All four keys may be missing. A file with only "show_updates": false keeps show_errors at true,
// while show_completion and sound_enabled stay false.
constexpr Field<NotificationConfig> kNotificationFields[] = {
    field<&NotificationConfig::show_completion>("show_completion"),
    field<&NotificationConfig::show_errors>("show_errors"),
    field<&NotificationConfig::show_updates>("show_updates"),
    field<&NotificationConfig::sound_enabled>("sound_enabled"),
};
constexpr RecordSpec<NotificationConfig> kNotification{"NotificationConfig", kNotificationFields,
                                                       [] { return NotificationConfig{}; }};

// `capture_llm_polish` may be absent and then has the value of a default LoggingConfig; the other
// three keys are marked R.
constexpr Field<LoggingConfig> kLoggingFields[] = {
    field<&LoggingConfig::enabled>("enabled", R),
    field<&LoggingConfig::level>("level", R),
    field<&LoggingConfig::max_records>("max_records", R),
    field<&LoggingConfig::capture_llm_polish>("capture_llm_polish"),
};
constexpr RecordSpec<LoggingConfig> kLogging{"LoggingConfig", kLoggingFields,
                                             [] { return LoggingConfig{}; }};

// Seven keys are read but only the first two are written back. The provider, its keys and its
// models are there for the migrations, so they have to stay in this table for as long as older
// files are to be read.
constexpr Field<CommandConfig> kCommandFields[] = {
    field<&CommandConfig::enabled>("enabled", R),
    field<&CommandConfig::hotkey>("hotkey", KO),
    field<&CommandConfig::provider>("provider"),
    secret_field<&CommandConfig::api_keys>("api_keys"),
    field<&CommandConfig::models>("models"),
    secret_field<&CommandConfig::api_key>("api_key"),
    field<&CommandConfig::model>("model"),
};
constexpr RecordSpec<CommandConfig> kCommand{"CommandConfig", kCommandFields,
                                             [] { return CommandConfig{}; }};

// Each switch starts as false in DecisionFeatures, so a feature the file does not mention is off.
constexpr Field<DecisionFeatures> kDecisionFields[] = {
    field<&DecisionFeatures::sense_enabled>("sense_enabled"),
    field<&DecisionFeatures::intent>("intent"),
    field<&DecisionFeatures::passthrough>("passthrough"),
    field<&DecisionFeatures::fidelity>("fidelity"),
    field<&DecisionFeatures::smart_auto_switch>("smart_auto_switch"),
};
constexpr RecordSpec<DecisionFeatures> kDecision{"DecisionFeatures", kDecisionFields,
                                                 [] { return DecisionFeatures{}; }};

// Both halves are marked R: a trigger without its expansion, or the reverse, is not a usable
// snippet.
constexpr Field<Snippet> kSnippetFields[] = {
    field<&Snippet::trigger>("trigger", R),
    field<&Snippet::expansion>("expansion", R),
};
constexpr RecordSpec<Snippet> kSnippet{"Snippet", kSnippetFields, [] { return Snippet{}; }};

// A table for reading alone: the record has no write_json below, in keeping with its legacy role.
constexpr Field<CustomOpenAiEndpoint> kEndpointFields[] = {
    field<&CustomOpenAiEndpoint::base_url>("base_url", R),
    [] {
        // secret_field is called without a presence flag, so the flag is set on the finished
        // field. Calling the lambda on the spot lets this happen inside a constexpr table.
        auto f = secret_field<&CustomOpenAiEndpoint::api_key>("api_key");
        f.presence = R;
        return f;
    }(),
    field<&CustomOpenAiEndpoint::model_id>("model_id"),
};
constexpr RecordSpec<CustomOpenAiEndpoint> kEndpoint{"CustomOpenAiEndpoint", kEndpointFields,
                                                     [] { return CustomOpenAiEndpoint{}; }};

}  // namespace

// The record readers only pair a type with its spec; read_record does the work and its Status goes
// back unchanged. Which overload runs depends on the type of `out`, so a spec with no reader here
// would go unused.
Status read_json(ReadContext& c, const Node& n, AudioFilterConfig& out) {
    return json::read_record(c, n, kAudioFilter, out);
}
Status read_json(ReadContext& c, const Node& n, TranscriptionTimeoutConfig& out) {
    return json::read_record(c, n, kTimeout, out);
}
Status read_json(ReadContext& c, const Node& n, STTConfig& out) {
    return json::read_record(c, n, kSTT, out);
}
// A single rule is read here; the list that holds such rules is the `custom_rules` field of
// FormattingConfig.
Status read_json(ReadContext& c, const Node& n, FormattingRule& out) {
    return json::read_record(c, n, kFormattingRule, out);
}
Status read_json(ReadContext& c, const Node& n, AppInjectionRule& out) {
    return json::read_record(c, n, kAppInjectionRule, out);
}
// The spec used here supplies the switched-off starting values, so they apply to each
// FormattingConfig read from JSON.
Status read_json(ReadContext& c, const Node& n, FormattingConfig& out) {
    return json::read_record(c, n, kFormatting, out);
}
Status read_json(ReadContext& c, const Node& n, SensitiveAppPattern& out) {
    return json::read_record(c, n, kSensitive, out);
}
Status read_json(ReadContext& c, const Node& n, PrivacyConfig& out) {
    return json::read_record(c, n, kPrivacy, out);
}
Status read_json(ReadContext& c, const Node& n, NotificationConfig& out) {
    return json::read_record(c, n, kNotification, out);
}
Status read_json(ReadContext& c, const Node& n, LoggingConfig& out) {
    return json::read_record(c, n, kLogging, out);
}
// Fills the legacy members as well as the current ones, which is what lets
// fold_legacy_provider_keys find the old command keys afterwards.
Status read_json(ReadContext& c, const Node& n, CommandConfig& out) {
    return json::read_record(c, n, kCommand, out);
}
Status read_json(ReadContext& c, const Node& n, DecisionFeatures& out) {
    return json::read_record(c, n, kDecision, out);
}
Status read_json(ReadContext& c, const Node& n, Snippet& out) {
    return json::read_record(c, n, kSnippet, out);
}
Status read_json(ReadContext& c, const Node& n, CustomOpenAiEndpoint& out) {
    return json::read_record(c, n, kEndpoint, out);
}

// ---- Writers ------------------------------------------------------------

Out write_json(const AudioFilterConfig& v) {
    // A float that is not finite has no JSON spelling; such a value can only
    // come from code, and the chain would clamp it anyway.
    AudioFilterConfig d;
    // Each value falls back to its own default: a NaN compressor_ratio is saved as the default
    // ratio while the other numbers are saved as they are. Infinities are caught as well, because
    // isfinite is false for them too.
    auto f = [](float x, float fallback) { return std::isfinite(x) ? x : fallback; };
    Out o = Out::object();
    o["enabled"] = v.enabled;
    // Written without condition, so a record saved here never meets the reader's rule for a
    // missing preset, and a chosen preset is not turned into Off on the next load.
    o["preset"] = to_value(v.preset);
    o["highpass_cutoff_hz"] = to_value(f(v.highpass_cutoff_hz, d.highpass_cutoff_hz));
    o["noise_gate_threshold_db"] =
        to_value(f(v.noise_gate_threshold_db, d.noise_gate_threshold_db));
    o["compressor_ratio"] = to_value(f(v.compressor_ratio, d.compressor_ratio));
    o["compressor_threshold_db"] =
        to_value(f(v.compressor_threshold_db, d.compressor_threshold_db));
    o["normalize_target_db"] = to_value(f(v.normalize_target_db, d.normalize_target_db));
    return o;
}

// All five values are written, including those equal to the default, so a later change of a
// default does not alter settings already saved.
Out write_json(const TranscriptionTimeoutConfig& v) {
    Out o = Out::object();
    o["timeout_min_seconds_cloud"] = v.timeout_min_seconds_cloud;
    o["timeout_min_seconds_local"] = v.timeout_min_seconds_local;
    o["timeout_max_seconds"] = v.timeout_max_seconds;
    // null would not read back; the default multiplier stands in.
    o["timeout_multiplier"] = std::isfinite(v.timeout_multiplier)
                                  ? v.timeout_multiplier
                                  : TranscriptionTimeoutConfig{}.timeout_multiplier;
    o["timeout_buffer_seconds"] = v.timeout_buffer_seconds;
    return o;
}

// Leaves out the mode, provider, models and both key fields, so a save drops them from the file.
// The legacy keys must have been folded into `provider_keys` before that, or they are lost with
// the old section.
Out write_json(const STTConfig& v) {
    Out o = Out::object();
    // Has to be written in any case, since the reader marks this key R.
    o["vad_preset"] = to_value(v.vad_preset);
    o["audio_filter"] = write_json(v.audio_filter);
    o["transcription_timeout"] = write_json(v.transcription_timeout);
    return o;
}

// Writes every key, even the `is_regex` that the reader can do without, so a saved rule does not
// depend on the default.
Out write_json(const FormattingRule& v) {
    Out o = Out::object();
    o["pattern"] = v.pattern;
    o["replacement"] = v.replacement;
    o["enabled"] = v.enabled;
    o["is_regex"] = v.is_regex;
    return o;
}

Out write_json(const AppInjectionRule& v) {
    Out o = Out::object();
    o["process_name"] = v.process_name;
    // An unset optional leaves its key out altogether instead of writing null.
    if (v.display_name) o["display_name"] = *v.display_name;
    o["method"] = to_value(v.method);
    // The test asks whether a value is present, not whether it is other than zero, so a delay of 0
    // set for an application is saved. The threshold below works the same way.
    if (v.keystroke_delay_ms) o["keystroke_delay_ms"] = *v.keystroke_delay_ms;
    if (v.clipboard_threshold) o["clipboard_threshold"] = *v.clipboard_threshold;
    return o;
}

Out write_json(const FormattingConfig& v) {
    Out o = Out::object();
    o["voice_commands"] = v.voice_commands;
    // Both switches are written although older files lack them: left out,
    // they would read back as false after every save and the user's choice
    // (and auto_punctuation's default of true) would be lost.
    o["filler_word_removal"] = v.filler_word_removal;
    // Read back as stored; only a file without this key gets the reader's false.
    o["auto_punctuation"] = v.auto_punctuation;
    o["custom_rules"] = to_value(v.custom_rules);
    o["injection_method"] = to_value(v.injection_method);
    o["keystroke_delay_ms"] = v.keystroke_delay_ms;
    o["clipboard_threshold"] = v.clipboard_threshold;
    o["retry_attempts"] = v.retry_attempts;
    o["retry_delay_ms"] = v.retry_delay_ms;
    // An empty list is left out, and the key carries no R in the field table, so its absence is
    // accepted on reading.
    if (!v.force_clipboard_apps.empty())
        o["force_clipboard_apps"] = to_value(v.force_clipboard_apps);
    // Written even when empty, unlike the list above. Reading gives the same result either way,
    // because the reader's starting record has no rules.
    o["app_injection_rules"] = to_value(v.app_injection_rules);
    return o;
}

// The reader marks all three keys R, so none may be dropped here, not even the action with its
// single possible value.
Out write_json(const SensitiveAppPattern& v) {
    Out o = Out::object();
    o["pattern"] = v.pattern;
    o["pattern_type"] = to_value(v.pattern_type);
    o["action"] = to_value(v.action);
    return o;
}

Out write_json(const PrivacyConfig& v) {
    Out o = Out::object();
    // Written as it is, 0 included: 0 stands for history without limit and must not be treated as
    // "not set".
    o["history_retention_days"] = v.history_retention_days;
    o["telemetry_enabled"] = v.telemetry_enabled;
    o["sensitive_app_detection"] = v.sensitive_app_detection;
    // Written even when empty, so that a user's removal of the default pattern is recorded in the
    // file.
    o["sensitive_app_patterns"] = to_value(v.sensitive_app_patterns);
    o["keep_recordings"] = v.keep_recordings;
    o["recording_retention_days"] = v.recording_retention_days;
    o["recording_format"] = to_value(v.recording_format);
    return o;
}

// Writes all four switches whatever their values; an omitted `show_errors` set to false would come
// back as true.
Out write_json(const NotificationConfig& v) {
    Out o = Out::object();
    o["show_completion"] = v.show_completion;
    o["show_errors"] = v.show_errors;
    o["show_updates"] = v.show_updates;
    o["sound_enabled"] = v.sound_enabled;
    return o;
}

// The level goes out as its table text, not as a number, so reordering the enumerators does not
// change the meaning of saved files.
Out write_json(const LoggingConfig& v) {
    Out o = Out::object();
    o["enabled"] = v.enabled;
    o["level"] = to_value(v.level);
    o["max_records"] = v.max_records;
    o["capture_llm_polish"] = v.capture_llm_polish;
    return o;
}

// Only the two current settings are saved. The five legacy members disappear from the file with
// this, so whatever is still needed of them must have been moved elsewhere first.
Out write_json(const CommandConfig& v) {
    Out o = Out::object();
    o["enabled"] = v.enabled;
    // Assigned without a test for a value, unlike `display_name` in an injection rule, so the key
    // is part of each saved command section.
    o["hotkey"] = to_value(v.hotkey);
    return o;
}

// Writes the switches that are off as well, so the file shows the full set.
Out write_json(const DecisionFeatures& v) {
    Out o = Out::object();
    o["sense_enabled"] = v.sense_enabled;
    o["intent"] = v.intent;
    o["passthrough"] = v.passthrough;
    o["fidelity"] = v.fidelity;
    o["smart_auto_switch"] = v.smart_auto_switch;
    return o;
}

// Both texts are saved exactly as held, with no trimming, so white space at the ends of an
// expansion is kept.
Out write_json(const Snippet& v) {
    Out o = Out::object();
    o["trigger"] = v.trigger;
    o["expansion"] = v.expansion;
    return o;
}

}  // namespace orvel::config
