// The nested settings sections and their enumerations, read from text and
// from parsed values by the same table of cases.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "config_test_support.hpp"

namespace orvel::config {
namespace {

using testing::error_of;

template <class T>
struct Case {
    std::string_view json;
    std::string_view error;  // empty: reads; else a part of the message
    std::function<bool(const T&)> check = nullptr;
};

// Each case is read from text; where the text is JSON without repeated keys,
// the parsed-value reader must agree on the outcome and the record.
template <class T>
void run(std::span<const Case<T>> cases) {
    for (const auto& c : cases) {
        auto r = json::read_text<T>(c.json);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.json << " -> " << error_of(r);
            if (c.check) {
                EXPECT_TRUE(c.check(*r)) << c.json;
            }
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_NE(r.error().to_string().find(c.error), std::string::npos)
                << c.json << " -> " << error_of(r);
        }
        if (!nlohmann::json::accept(c.json) || c.error.find("duplicate") != std::string_view::npos)
            continue;
        auto tree = json::read_parsed<T>(nlohmann::json::parse(c.json));
        ASSERT_EQ(static_cast<bool>(tree), static_cast<bool>(r))
            << c.json << ": " << error_of(tree);
        if (tree) {
            EXPECT_EQ(*tree, *r) << c.json;
        } else {
            EXPECT_EQ(error_of(tree).find(" at line "), std::string::npos) << error_of(tree);
        }
    }
}

template <class T, std::size_t N>
void run(const Case<T> (&cases)[N]) {
    run<T>(std::span<const Case<T>>(cases, N));
}

std::string compact(const nlohmann::ordered_json& j) {
    return j.dump();
}

// ---- Speech settings ----------------------------------------------------

TEST(SpeechSettings, ReadsByKeyAndPosition) {
    const AudioFilterConfig default_filter;
    const TranscriptionTimeoutConfig default_timeout;
    const Case<STTConfig> cases[] = {
        {R"({"vad_preset": "Balanced"})", "",
         [&](auto& s) {
             return s.mode == STTMode::Cloud && s.provider == "groq" && s.api_keys.empty() &&
                    !s.api_key && !s.local_model && !s.cloud_transcription_model &&
                    s.audio_filter == default_filter &&
                    s.transcription_timeout == default_timeout &&
                    s.vad_preset == VADPreset::Balanced;
         }},
        {"{}", "missing field `vad_preset`"},
        {R"({"vad_preset": null})", "vad_preset: invalid type: null, expected enum VADPreset"},
        {R"({"vad_preset": "Fast", "mode": "cloud"})",
         "mode: unknown variant `cloud`, expected one of `Cloud`, `Local`, `Hybrid`, `Auto`"},
        {R"({"vad_preset": "Fast", "mode": {"Local": null}})", "",
         [](auto& s) { return s.mode == STTMode::Local; }},
        {R"({"vad_preset": "Fast", "mode": "Hybrid"})", "",
         [](auto& s) { return s.mode == STTMode::Hybrid; }},
        {R"({"vad_preset": "Fast", "mode": {"Local": null, "Cloud": null}})",
         "mode: invalid value: map with 2 entries"},
        {R"({"vad_preset": "Fast", "api_key": null})", "", [](auto& s) { return !s.api_key; }},
        {R"({"vad_preset": "Fast", "provider": null})",
         "provider: invalid type: null, expected a string"},
        {R"({"vad_preset": "Fast", "provider": "", "local_model": "tiny"})", "",
         [](auto& s) { return s.provider.empty() && s.local_model == "tiny"; }},
        {R"({"vad_preset": "Fast", "api_keys": {"groq": 5}})",
         "api_keys.groq: invalid type: integer, expected a string"},
        {R"({"vad_preset": "Fast", "api_keys": {"groq": "a", "groq": "b"}})", "",
         [](auto& s) { return s.api_keys.at("groq") == "b"; }},
        {R"({"vad_preset": "Fast", "vad_preset": "Fast"})", "duplicate field `vad_preset`"},
        {R"({"vad_preset": "Fast", "extra": {"a": [1, {}]}, "more": [[]]})", "",
         [](auto& s) { return s.vad_preset == VADPreset::Fast; }},
        {R"(["Local", "openai", {}, null, null, null, "Fast"])", "",
         [&](auto& s) {
             return s.mode == STTMode::Local && s.provider == "openai" &&
                    s.vad_preset == VADPreset::Fast && s.audio_filter == default_filter &&
                    s.transcription_timeout == default_timeout;
         }},
        {R"(["Local", "openai", {}, null, null, null])",
         "vad_preset: invalid length 6, expected struct STTConfig with 9 elements"},
        {R"(["Local", "openai", {}, null, null, null, "Fast", {"enabled": true,
             "highpass_cutoff_hz": 1, "noise_gate_threshold_db": 1, "compressor_ratio": 1,
             "compressor_threshold_db": 1, "normalize_target_db": 1}, {}, 1])",
         "invalid length 10, expected fewer elements in array"},
        {R"("Fast")", "invalid type: string \"Fast\", expected struct STTConfig"},
        {"null", "invalid type: null, expected struct STTConfig"},
    };
    run(cases);
}

TEST(SpeechSettings, WrittenFormHoldsThreeKeysAndReadsBack) {
    STTConfig s;
    s.mode = STTMode::Local;
    s.provider = "openai";
    s.api_key = "k";
    s.vad_preset = VADPreset::Accurate;
    auto out = write_json(s);
    std::vector<std::string> keys;
    for (auto& [k, v] : out.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"vad_preset", "audio_filter", "transcription_timeout"}));
    EXPECT_EQ(compact(out["transcription_timeout"]),
              R"({"timeout_min_seconds_cloud":12,"timeout_min_seconds_local":30,)"
              R"("timeout_max_seconds":120,"timeout_multiplier":2.0,"timeout_buffer_seconds":10})");
    auto back = json::read_text<STTConfig>(out.dump());
    ASSERT_TRUE(back) << error_of(back);
    EXPECT_EQ(back->mode, STTMode::Cloud);
    EXPECT_EQ(back->provider, "groq");
    EXPECT_FALSE(back->api_key);
    EXPECT_EQ(back->vad_preset, VADPreset::Accurate);
}

TEST(SpeechSettings, TimeoutFieldsDefaultOneByOne) {
    const Case<TranscriptionTimeoutConfig> cases[] = {
        {R"({"timeout_max_seconds": 90})", "",
         [](auto& t) {
             return t == TranscriptionTimeoutConfig{12, 30, 90, 2.0, 10};
         }},
        {R"({"timeout_multiplier": 3})", "", [](auto& t) { return t.timeout_multiplier == 3.0; }},
        {R"({"timeout_buffer_seconds": 2.5})",
         "timeout_buffer_seconds: invalid type: floating point `2.5`, expected u64"},
        {R"({"timeout_min_seconds_cloud": -1})",
         "timeout_min_seconds_cloud: invalid value: integer `-1`, expected u64"},
        {R"({"timeout_max_seconds": 1e2})", "invalid type: floating point `1e2`"},
        {R"({"timeout_min_seconds_cloud": 200, "timeout_max_seconds": 60})", "",
         [](auto& t) { return t.timeout_min_seconds_cloud == 200 && t.timeout_max_seconds == 60; }},
        {"[20]", "",
         [](auto& t) {
             return t == TranscriptionTimeoutConfig{20, 30, 120, 2.0, 10};
         }},
        {"[1, 2, 3, 4, 5, 6]", "invalid length 6, expected fewer elements in array"},
        {"[]", "", [](auto& t) { return t == TranscriptionTimeoutConfig{}; }},
        {"7", "invalid type: integer `7`, expected struct TranscriptionTimeoutConfig"},
    };
    run(cases);
}

TEST(SpeechSettings, TimeoutBoundsResolveAnInvertedPairToTheMaximum) {
    TranscriptionTimeoutConfig t;  // 12 / 30 / 120
    EXPECT_EQ(t.bound_seconds(5, STTMode::Cloud), 12);
    EXPECT_EQ(t.bound_seconds(5, STTMode::Local), 30);
    EXPECT_EQ(t.bound_seconds(5, STTMode::Hybrid), 12);
    EXPECT_EQ(t.bound_seconds(60, STTMode::Auto), 60);
    EXPECT_EQ(t.bound_seconds(500, STTMode::Local), 120);
    EXPECT_EQ(t.bound_seconds(std::nan(""), STTMode::Cloud), 120);
    t.timeout_min_seconds_cloud = 200;
    t.timeout_max_seconds = 60;
    EXPECT_EQ(t.bound_seconds(10, STTMode::Cloud), 60);
    EXPECT_EQ(t.bound_seconds(300, STTMode::Cloud), 60);
    t.timeout_max_seconds = 0;
    EXPECT_EQ(t.bound_seconds(10, STTMode::Local), 0);
}

TEST(SpeechSettings, PresetsChooseTheDetectorParameters) {
    EXPECT_EQ(vad_silence_seconds(VADPreset::Fast), 0.8);
    EXPECT_EQ(vad_silence_seconds(VADPreset::Balanced), 1.5);
    EXPECT_EQ(vad_silence_seconds(VADPreset::Accurate), 2.5);
    EXPECT_FLOAT_EQ(vad_amplitude_threshold(VADPreset::Fast), 0.03f);
    EXPECT_FLOAT_EQ(vad_amplitude_threshold(VADPreset::Balanced), 0.02f);
    EXPECT_FLOAT_EQ(vad_amplitude_threshold(VADPreset::Accurate), 0.01f);
}

// ---- Audio filter -------------------------------------------------------

TEST(AudioFilterSettings, ReadsEveryValueAndOnlyThePresetMayBeMissing) {
    constexpr std::string_view kAll =
        R"("highpass_cutoff_hz": 100, "noise_gate_threshold_db": -40.5,)"
        R"( "compressor_ratio": 4, "compressor_threshold_db": -15, "normalize_target_db": -3)";
    auto obj = [&](std::string_view more) {
        return "{" + std::string(more) + std::string(kAll) + "}";
    };
    const std::string without_preset = obj(R"("enabled": true, )");
    const std::string moderate = obj(R"("enabled": true, "preset": "Moderate", )");
    const std::string duplicate = obj(R"("enabled": true, "enabled": false, )");
    const std::string bad_preset = obj(R"("enabled": true, "preset": "light", )");
    const std::string unknown = obj(R"("enabled": false, "wet_mix": [0.5], )");
    const Case<AudioFilterConfig> cases[] = {
        {without_preset, "",
         [](auto& f) {
             return f.preset == AudioFilterPreset::Off && f.enabled &&
                    f.highpass_cutoff_hz == 100.0f && f.noise_gate_threshold_db == -40.5f;
         }},
        {moderate, "", [](auto& f) { return f.preset == AudioFilterPreset::Moderate; }},
        {duplicate, "duplicate field `enabled`"},
        {bad_preset,
         "preset: unknown variant `light`, expected one of `Off`, `Light`, `Moderate`, `Custom`"},
        {unknown, "", [](auto& f) { return !f.enabled; }},
        {R"({"enabled": true, "highpass_cutoff_hz": 80, "noise_gate_threshold_db": -45,
             "compressor_threshold_db": -18, "normalize_target_db": -6})",
         "missing field `compressor_ratio`"},
        {R"({"enabled": "yes", "highpass_cutoff_hz": 80})",
         "enabled: invalid type: string \"yes\""},
        {R"([true, "Light", 80, -45, 3, -18, -6])", "",
         [](auto& f) { return f == AudioFilterConfig{}; }},
        {R"([true, "Light", 80, -45, 3, -18])", "normalize_target_db: invalid length 6"},
        {R"({"enabled": true, "highpass_cutoff_hz": 1e39, "noise_gate_threshold_db": -45,
             "compressor_ratio": 3, "compressor_threshold_db": -18, "normalize_target_db": -6})",
         "", [](auto& f) { return f.highpass_cutoff_hz == std::numeric_limits<float>::max(); }},
    };
    run(cases);
}

TEST(AudioFilterSettings, FloatsAreWrittenInTheirShortestSpelling) {
    AudioFilterConfig f;
    f.preset = AudioFilterPreset::Custom;
    f.compressor_ratio = 3.7f;
    f.highpass_cutoff_hz = 123.45f;
    f.noise_gate_threshold_db = std::nanf("");
    EXPECT_EQ(compact(write_json(f)),
              R"({"enabled":true,"preset":"Custom","highpass_cutoff_hz":123.45,)"
              R"("noise_gate_threshold_db":-45.0,"compressor_ratio":3.7,)"
              R"("compressor_threshold_db":-18.0,"normalize_target_db":-6.0})");
    auto back = json::read_text<AudioFilterConfig>(write_json(f).dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->compressor_ratio, 3.7f);
    EXPECT_EQ(back->highpass_cutoff_hz, 123.45f);
}

// ---- Appearance and behaviour enumerations ------------------------------

TEST(AppearanceEnums, EveryAcceptedWaveformNameReadsAsItsStyle) {
    const std::pair<std::string_view, WaveformStyle> names[] = {
        {"Line", WaveformStyle::Line},         {"Hairline", WaveformStyle::Line},
        {"SiriWave", WaveformStyle::Line},     {"Bars", WaveformStyle::Bars},
        {"RoundedBars", WaveformStyle::Bars},  {"Ramp", WaveformStyle::Ramp},
        {"Atmosphere", WaveformStyle::Ramp},   {"Aurora", WaveformStyle::Ramp},
        {"Bloom", WaveformStyle::Ramp},        {"BreathingAura", WaveformStyle::Ramp},
        {"CenterSplit", WaveformStyle::Ramp},  {"DoubleHelix", WaveformStyle::Ramp},
        {"EchoRing", WaveformStyle::Ramp},     {"Glitch", WaveformStyle::Ramp},
        {"Grain", WaveformStyle::Ramp},        {"Heartbeat", WaveformStyle::Ramp},
        {"Lexicon", WaveformStyle::Ramp},      {"Liquid", WaveformStyle::Ramp},
        {"LiquidBlob", WaveformStyle::Ramp},   {"NeonPulse", WaveformStyle::Ramp},
        {"Oscilloscope", WaveformStyle::Ramp}, {"PulsingDots", WaveformStyle::Ramp},
        {"Snake", WaveformStyle::Ramp},        {"Spotlight", WaveformStyle::Ramp},
        {"Symmetric", WaveformStyle::Ramp},    {"Waves", WaveformStyle::Ramp},
    };
    for (auto [name, style] : names) {
        auto r = json::read_text<WaveformStyle>(fmt::format("\"{}\"", name));
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(*r, style) << name;
        auto as_object = json::read_text<WaveformStyle>(fmt::format("{{\"{}\": null}}", name));
        ASSERT_TRUE(as_object) << name;
        EXPECT_EQ(*as_object, style) << name;
    }
    EXPECT_EQ(to_text(WaveformStyle::Line), "Line");
    EXPECT_EQ(to_text(WaveformStyle::Bars), "Bars");
    EXPECT_EQ(to_text(WaveformStyle::Ramp), "Ramp");
    EXPECT_EQ(error_of(json::read_text<WaveformStyle>("\"Sparkle\"")),
              "unknown variant `Sparkle`, expected one of `Hairline`, `Line`, `SiriWave`, "
              "`Bars`, `RoundedBars`, `Atmosphere`, `Aurora`, `Bloom`, `BreathingAura`, "
              "`CenterSplit`, `DoubleHelix`, `EchoRing`, `Glitch`, `Grain`, `Heartbeat`, "
              "`Lexicon`, `Liquid`, `LiquidBlob`, `NeonPulse`, `Oscilloscope`, `PulsingDots`, "
              "`Ramp`, `Snake`, `Spotlight`, `Symmetric`, `Waves` at line 1 column 9");
}

TEST(AppearanceEnums, NamesMatchExactlyInBothForms) {
    const Case<ThemePreference> themes[] = {
        {R"("Auto")", "", [](auto v) { return v == ThemePreference::Auto; }},
        {R"("auto")", "unknown variant `auto`, expected one of `Light`, `Dark`, `Auto`"},
        {R"("Auto ")", "unknown variant"},
        {R"({"Dark": null})", "", [](auto v) { return v == ThemePreference::Dark; }},
    };
    run(themes);
    const Case<UpdateChannel> channels[] = {
        {R"("beta")", "", [](auto v) { return v == UpdateChannel::beta; }},
        {R"("Beta")", "unknown variant `Beta`, expected `stable` or `beta`"},
        {R"("Stable")", "unknown variant `Stable`"},
    };
    run(channels);
    const Case<VoiceCaptureSearchEngine> engines[] = {
        {R"("duckduckgo")", "", [](auto v) { return v == VoiceCaptureSearchEngine::duckduckgo; }},
        {R"("DuckDuckGo")", "unknown variant `DuckDuckGo`"},
        {R"({"bing": null})", "", [](auto v) { return v == VoiceCaptureSearchEngine::bing; }},
    };
    run(engines);
    const Case<OverlayPosition> positions[] = {
        {R"({"TopLeft": null})", "", [](auto v) { return v == OverlayPosition::TopLeft; }},
        {R"({"TopLeft": true})",
         "invalid type: boolean `true`, expected unit variant OverlayPosition::TopLeft"},
        {"{}", "invalid value: map with 0 entries, expected enum OverlayPosition"},
        {R"("Center")", "", [](auto v) { return v == OverlayPosition::Center; }},
        {"[\"TopLeft\"]", "invalid type: sequence, expected enum OverlayPosition"},
        {"3", "invalid type: integer `3`, expected enum OverlayPosition"},
        {"null", "invalid type: null, expected enum OverlayPosition"},
    };
    run(positions);
    const Case<ExpandDirection> directions[] = {
        {R"("Center")", "", [](auto v) { return v == ExpandDirection::Center; }},
    };
    run(directions);
    const Case<OverlayActivePreference> preferences[] = {
        {R"("Full")", "", nullptr},
        {R"("Mini")", "", nullptr},
        {R"("mini")", "unknown variant `mini`, expected `Full` or `Mini`"},
    };
    run(preferences);
    const Case<OverlayIdleBehavior> idle[] = {
        {R"("HiddenWithPeek")", "",
         [](auto v) { return v == OverlayIdleBehavior::HiddenWithPeek; }},
        {"true", "invalid type: boolean `true`, expected enum OverlayIdleBehavior"},
    };
    run(idle);
}

TEST(AppearanceEnums, DefaultsAreWrittenAsTheirNames) {
    AppConfig c = AppConfig::default_config("s", "s");
    auto out = nlohmann::ordered_json::parse(c.serialize(JsonForm::Compact));
    EXPECT_EQ(out["overlay_position"], "BottomCenter");
    EXPECT_EQ(out["overlay_expand_direction"], "Up");
    EXPECT_EQ(out["overlay_active_preference"], "Mini");
    EXPECT_EQ(out["overlay_idle_behavior"], "Visible");
    EXPECT_EQ(out["theme_preference"], "Auto");
    EXPECT_EQ(out["waveform_style"], "Ramp");
    EXPECT_EQ(out["update_channel"], "stable");
    EXPECT_EQ(out["voice_capture_search_engine"], "duckduckgo");
    EXPECT_FALSE(out.contains("recording_mode"));
}

TEST(DecisionFeatures, SwitchesDefaultToOff) {
    const Case<DecisionFeatures> cases[] = {
        {R"({"smart_auto_switch": true})", "",
         [](auto& d) {
             return d == DecisionFeatures{false, false, false, false, true};
         }},
        {"{}", "", [](auto& d) { return d == DecisionFeatures{}; }},
        {R"({"fidelity": "true"})", "fidelity: invalid type: string \"true\", expected a boolean"},
        {R"({"fidelity": 1})", "fidelity: invalid type: integer `1`"},
        {R"({"fidelity": null})", "fidelity: invalid type: null"},
        {"[true]", "",
         [](auto& d) {
             return d == DecisionFeatures{true, false, false, false, false};
         }},
        {"[true, true, true, true, true, true]", "invalid length 6"},
        {R"({"intent": true, "new_switch": {"on": [1]}})", "", [](auto& d) { return d.intent; }},
        {R"({"intent": true, "intent": true})", "duplicate field `intent`"},
    };
    run(cases);
    // The sync blob holds the section as optional: null is none.
    auto none = json::read_text<std::optional<DecisionFeatures>>("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(json::read_text<std::optional<DecisionFeatures>>("{}").value());
}

// ---- Formatting ---------------------------------------------------------

constexpr std::string_view kFormattingRequired =
    R"("voice_commands": true, "custom_rules": [], "injection_method": "Auto",)"
    R"( "keystroke_delay_ms": 10, "clipboard_threshold": 50)";

std::string formatting_with(std::string_view more) {
    return "{" + std::string(kFormattingRequired) + (more.empty() ? "" : ", ") + std::string(more) +
           "}";
}

TEST(FormattingSettings, RequiredKeysAndAbsenceValues) {
    const std::string base = formatting_with("");
    const Case<FormattingConfig> cases[] = {
        {"{}", "missing field `voice_commands`"},
        {base, "",
         [](auto& f) {
             return !f.filler_word_removal && !f.auto_punctuation && f.retry_attempts == 3 &&
                    f.retry_delay_ms == 100 && f.force_clipboard_apps.empty() &&
                    f.app_injection_rules.empty();
         }},
        {R"({"voice_commands": true, "injection_method": "Auto", "keystroke_delay_ms": 1})",
         "missing field `custom_rules`"},
        {"null", "invalid type: null, expected struct FormattingConfig"},
    };
    run(cases);
}

TEST(FormattingSettings, ValueKindsOfEachKey) {
    const std::string s[] = {
        formatting_with(R"("retry_attempts": 4294967296)"),
        formatting_with(R"("retry_attempts": 0)"),
        formatting_with(R"("retry_attempts": 4294967295)"),
        formatting_with(R"("force_clipboard_apps": [1])"),
        formatting_with(R"("force_clipboard_apps": [null])"),
        formatting_with(R"("force_clipboard_apps": null)"),
        formatting_with(R"("future": {"nested": [{"deep": true}]})"),
        formatting_with(R"("voice_commands": false)"),
        formatting_with(R"("auto_punctuation": true, "filler_word_removal": true)"),
    };
    const Case<FormattingConfig> cases[] = {
        {s[0], "retry_attempts: invalid value: integer `4294967296`, expected u32"},
        {s[1], "", [](auto& f) { return f.retry_attempts == 0; }},
        {s[2], "", [](auto& f) { return f.retry_attempts == 4294967295u; }},
        {s[3], "force_clipboard_apps[0]: invalid type: integer `1`, expected a string"},
        {s[4], "force_clipboard_apps[0]: invalid type: null"},
        {s[5], "force_clipboard_apps: invalid type: null, expected a sequence"},
        {s[6], "", nullptr},
        {s[7], "duplicate field `voice_commands`"},
        {s[8], "", [](auto& f) { return f.auto_punctuation && f.filler_word_removal; }},
    };
    run(cases);

    // Each bad spelling of an integer fails; the plain one reads.
    for (std::string_view delay : {"10.0", "1e1", "\"10\"", "-1", "true", "null"}) {
        auto text = fmt::format(R"({{"voice_commands": true, "custom_rules": [],
            "injection_method": "Auto", "keystroke_delay_ms": {}, "clipboard_threshold": 50}})",
                                delay);
        EXPECT_FALSE(json::read_text<FormattingConfig>(text)) << delay;
    }
}

TEST(FormattingSettings, InjectionMethodForms) {
    const Case<InjectionMethod> cases[] = {
        {R"("Auto")", "", [](auto m) { return m == InjectionMethod::Auto; }},
        {R"({"Auto": null})", "", [](auto m) { return m == InjectionMethod::Auto; }},
        {R"("AccessibilityAPI")", "",
         [](auto m) { return m == InjectionMethod::AccessibilityAPI; }},
        {R"("auto")",
         "unknown variant `auto`, expected one of `Keystrokes`, `Clipboard`, `AccessibilityAPI`, "
         "`Auto`"},
        {R"({"Auto": 1})",
         "invalid type: integer `1`, expected unit variant InjectionMethod::Auto"},
        {R"({"Auto": null, "Clipboard": null})", "map with 2 entries"},
        {"null", "invalid type: null, expected enum InjectionMethod"},
    };
    run(cases);
}

TEST(FormattingSettings, RulesAndSnippets) {
    const Case<FormattingRule> rules[] = {
        {R"({"pattern": "a", "replacement": "b", "enabled": true})", "",
         [](auto& r) { return r.is_regex; }},
        {R"({"pattern": "a", "replacement": "b"})", "missing field `enabled`"},
        {R"(["a", "b", false])", "", [](auto& r) { return !r.enabled && r.is_regex; }},
        {R"(["a", "b"])",
         "enabled: invalid length 2, expected struct FormattingRule with 4 elements"},
    };
    run(rules);
    const Case<AppInjectionRule> app_rules[] = {
        {R"({"process_name": "kate", "method": "Keystrokes"})", "",
         [](auto& r) {
             return !r.display_name && !r.keystroke_delay_ms && !r.clipboard_threshold;
         }},
        {R"({"process_name": "kate", "method": "Keystrokes", "display_name": null})", "",
         [](auto& r) { return !r.display_name; }},
        {R"({"process_name": "kate", "method": null})", "method: invalid type: null"},
        {R"({"process_name": "", "method": "Clipboard", "clipboard_threshold": 0})", "",
         [](auto& r) { return r.process_name.empty() && r.clipboard_threshold == 0u; }},
        {R"(["kate", null, "Clipboard"])", "",
         [](auto& r) { return r.method == InjectionMethod::Clipboard; }},
        {R"(["kate"])",
         "display_name: invalid length 1, expected struct AppInjectionRule with 5 elements"},
    };
    run(app_rules);
    const Case<Snippet> snippets[] = {
        {R"({"trigger": "brb", "expansion": "be right back"})", "", nullptr},
        {R"({"trigger": "brb"})", "missing field `expansion`"},
        {R"(["brb", "be right back"])", "", [](auto& s) { return s.expansion == "be right back"; }},
    };
    run(snippets);
}

TEST(FormattingSettings, PositionalForm) {
    const Case<FormattingConfig> cases[] = {
        {"[true]",
         "custom_rules: invalid length 1, expected struct FormattingConfig with 11 elements"},
        {R"([true, false, true, [], "Clipboard", 5, 60])", "",
         [](auto& f) {
             return f.auto_punctuation && f.injection_method == InjectionMethod::Clipboard &&
                    f.retry_attempts == 3 && f.retry_delay_ms == 100 &&
                    f.app_injection_rules.empty();
         }},
        {R"([true, false, true, [], "Clipboard", 5, 60, 3, 100, [], [], 1])", "invalid length 12"},
    };
    run(cases);
}

TEST(FormattingSettings, WrittenFormKeepsTheTextSwitchesAndLeavesOutUnsetOverrides) {
    FormattingConfig f;  // the default settings
    auto out = write_json(f);
    EXPECT_EQ(compact(out),
              R"({"voice_commands":true,"filler_word_removal":false,"auto_punctuation":true,)"
              R"("custom_rules":[],"injection_method":"Auto","keystroke_delay_ms":10,)"
              R"("clipboard_threshold":50,"retry_attempts":3,"retry_delay_ms":100,)"
              R"("app_injection_rules":[{"process_name":"notepad.exe","display_name":"Notepad",)"
              R"("method":"Clipboard"}]})");
    for (bool punct : {true, false}) {
        f.auto_punctuation = punct;
        f.filler_word_removal = !punct;
        auto back = json::read_text<FormattingConfig>(write_json(f).dump());
        ASSERT_TRUE(back) << error_of(back);
        EXPECT_EQ(*back, f);
    }
    f.force_clipboard_apps = {"slack"};
    EXPECT_EQ(write_json(f)["force_clipboard_apps"], nlohmann::ordered_json::array({"slack"}));
}

// ---- Privacy ------------------------------------------------------------

TEST(PrivacySettings, ReadsRetentionRulesAndRecordings) {
    const Case<PrivacyConfig> cases[] = {
        {R"({"history_retention_days": 30, "telemetry_enabled": false,
             "sensitive_app_detection": true, "sensitive_app_patterns": []})",
         "",
         [](auto& p) {
             return p.keep_recordings && p.recording_retention_days == 7 &&
                    p.recording_format == RecordingFormat::opus && p.sensitive_app_patterns.empty();
         }},
        {R"({"history_retention_days": 30, "telemetry_enabled": false, "sensitive_app_detection": true})",
         "missing field `sensitive_app_patterns`"},
        {"[30, false, true, []]", "", [](auto& p) { return p.history_retention_days == 30; }},
        {"[30, false, true]", "sensitive_app_patterns: invalid length 3"},
        {R"([30, false, true, [], true, 7, "opus", 1])", "invalid length 8"},
        {R"([0, false, true, [], true, 7, {"flac": null}])", "",
         [](auto& p) {
             return p.history_retention_days == 0 && p.recording_format == RecordingFormat::flac;
         }},
        {R"([30, false, true, [], true, 7, "Flac"])",
         "recording_format: unknown variant `Flac`, expected `opus` or `flac`"},
        {R"([30, false, true, [], true, 7, {"flac": 1}])",
         "recording_format: invalid type: integer"},
        {R"([30, false, true, [], true, 7, {"flac": null, "opus": null}])", "map with 2 entries"},
        {"[-1, false, true, []]",
         "history_retention_days: invalid value: integer `-1`, expected u32"},
        {"[1.5, false, true, []]", "invalid type: floating point `1.5`"},
        {"[4294967296, false, true, []]", "invalid value: integer `4294967296`"},
        {R"([30, false, true, null])",
         "sensitive_app_patterns: invalid type: null, expected a sequence"},
        {R"({"history_retention_days": 1, "telemetry_enabled": true, "sensitive_app_detection": false,
             "sensitive_app_patterns": [{"pattern": "x", "pattern_type": "WindowTitle", "action": "x", "why": 1}],
             "unknown": null})",
         "", [](auto& p) { return p.sensitive_app_patterns.size() == 1; }},
        {"null", "invalid type: null, expected struct PrivacyConfig"},
    };
    run(cases);
}

TEST(PrivacySettings, SensitiveRuleActionIsAnyText) {
    const Case<SensitiveAppPattern> cases[] = {
        {R"({"pattern": "(", "pattern_type": "BundleId", "action": "ForceLocal"})", "",
         [](auto& r) { return r.pattern == "(" && r.pattern_type == PatternType::BundleId; }},
        {R"({"pattern": "a", "pattern_type": "ProcessName", "action": "Block"})", "",
         [](auto& r) { return r.action == PrivacyAction::ForceLocal; }},
        {R"({"pattern": "a", "pattern_type": "ProcessName", "action": 1})",
         "action: invalid type: integer `1`, expected a string"},
        {R"({"pattern": "a", "pattern_type": "ProcessName", "action": null})",
         "action: invalid type: null"},
        {R"({"pattern": "a", "pattern_type": "ProcessName"})", "missing field `action`"},
        {R"({"pattern": "a", "pattern_type": "processname", "action": "x"})",
         "pattern_type: unknown variant `processname`, expected one of `ProcessName`, "
         "`WindowTitle`, `BundleId`, `BrowserUrl`"},
        {R"(["a", "BrowserUrl", "anything"])", "",
         [](auto& r) { return r.pattern_type == PatternType::BrowserUrl; }},
        {R"(["a", "BrowserUrl"])", "action: invalid length 2"},
    };
    run(cases);
    auto out =
        write_json(SensitiveAppPattern{"x", PatternType::WindowTitle, PrivacyAction::ForceLocal});
    EXPECT_EQ(compact(out),
              R"({"pattern":"x","pattern_type":"WindowTitle","action":"ForceLocal"})");
}

// ---- Notifications and logging ------------------------------------------

TEST(NotificationSettings, EveryKeyIsOptional) {
    const NotificationConfig absent{false, true, true, false};
    const Case<NotificationConfig> cases[] = {
        {"{}", "", [&](auto& n) { return n == absent; }},
        {"[]", "", [&](auto& n) { return n == absent; }},
        {"[true]", "",
         [](auto& n) {
             return n == NotificationConfig{true, true, true, false};
         }},
        {"[true, true, true, true, true]", "invalid length 5"},
        {R"({"sound_enabled": true})", "",
         [](auto& n) {
             return n == NotificationConfig{false, true, true, true};
         }},
        {R"({"show_errors": null})", "show_errors: invalid type: null, expected a boolean"},
    };
    run(cases);
}

TEST(LoggingSettings, RequiresEnabledLevelAndCount) {
    const Case<LoggingConfig> cases[] = {
        {"{}", "missing field `enabled`"},
        {R"({"enabled": true, "level": "Info"})", "missing field `max_records`"},
        {R"({"enabled": true, "level": "Debug", "max_records": 0})", "",
         [](auto& l) {
             return l == LoggingConfig{true, LogLevel::Debug, 0, false};
         }},
        {R"({"enabled": true, "level": {"Warn": null}, "max_records": 1})", "",
         [](auto& l) { return l.level == LogLevel::Warn; }},
        {R"({"enabled": true, "level": "debug", "max_records": 1})",
         "level: unknown variant `debug`, expected one of `Off`, `Error`, `Warn`, `Info`, `Debug`"},
        {R"({"enabled": true, "level": "Trace", "max_records": 1})", "unknown variant `Trace`"},
        {R"({"enabled": true, "level": "Info", "max_records": -1})",
         "max_records: invalid value: integer `-1`"},
        {R"({"enabled": true, "level": "Info", "max_records": 2.5})",
         "max_records: invalid type: floating point"},
        {R"([true, "Info", 2000])", "",
         [](auto& l) {
             return l == LoggingConfig{true, LogLevel::Info, 2000, false};
         }},
        {R"([true, "Info"])",
         "max_records: invalid length 2, expected struct LoggingConfig with 4 elements"},
        {R"([true, "Info", 1, true, 1])", "invalid length 5"},
    };
    run(cases);
    for (LogLevel level :
         {LogLevel::Off, LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug}) {
        auto back = json::read_text<LogLevel>(fmt::format("\"{}\"", to_text(level)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, level);
    }
}

// ---- Command mode and the custom endpoint -------------------------------

TEST(CommandSettings, ReadsLegacyFieldsAndWritesTwo) {
    const Case<CommandConfig> cases[] = {
        {R"({"enabled": true})", "",
         [](auto& c) {
             return c.enabled && !c.hotkey && !c.provider && c.api_keys.empty() &&
                    c.models.empty() && !c.api_key && !c.model;
         }},
        {R"({"hotkey": "Ctrl+K"})", "missing field `enabled`"},
        {R"({"enabled": false, "hotkey": null})", "", [](auto& c) { return !c.hotkey; }},
        {R"({"enabled": false, "hotkey": 7})",
         "hotkey: invalid type: integer `7`, expected a string"},
        {R"({"enabled": false, "api_keys": null})", "api_keys: invalid type: null, expected a map"},
        {R"({"enabled": false, "api_keys": {"openai": 1}})",
         "api_keys.openai: invalid type: integer, expected a string"},
        {R"({"enabled": false, "api_keys": {}})", "", [](auto& c) { return c.api_keys.empty(); }},
        {R"({"enabled": false, "models": {"a": "m1", "a": "m2"}})", "",
         [](auto& c) { return c.models.at("a") == "m2"; }},
        {"[true]", "hotkey: invalid length 1, expected struct CommandConfig with 7 elements"},
        {"[true, null]", "",
         [](auto& c) { return c == CommandConfig{true, {}, {}, {}, {}, {}, {}}; }},
        {"[true, null, null, {}, {}, null, null, 1]", "invalid length 8"},
    };
    run(cases);
    auto all = json::read_text<CommandConfig>(
        R"({"enabled": true, "hotkey": "Ctrl+K", "provider": "openai", "api_keys": {"openai": "k"},
            "models": {"openai": "m"}, "api_key": "k2", "model": "m2"})");
    ASSERT_TRUE(all);
    EXPECT_EQ(compact(write_json(*all)), R"({"enabled":true,"hotkey":"Ctrl+K"})");
    EXPECT_EQ(compact(write_json(CommandConfig{})), R"({"enabled":false,"hotkey":null})");
}

TEST(CustomEndpoint, IsOptionalAndNeedsAddressAndKey) {
    using Endpoint = std::optional<CustomOpenAiEndpoint>;
    const Case<Endpoint> cases[] = {
        {"null", "", [](auto& e) { return !e; }},
        {R"({"base_url": "https://x", "api_key": "k"})", "",
         [](auto& e) { return e && e->model_id.empty(); }},
        {R"({"base_url": "https://x"})", "missing field `api_key`"},
        {R"({"api_key": "k"})", "missing field `base_url`"},
        {R"({"base_url": "https://x", "api_key": "k", "model_id": null})",
         "model_id: invalid type: null"},
        {R"(["https://x", "k"])", "", [](auto& e) { return e && e->api_key == "k"; }},
        {R"(["https://x"])", "api_key: invalid length 1"},
        {R"({"base_url": "https://x", "api_key": 12345})",
         "api_key: invalid type: integer, expected a string"},
    };
    run(cases);
}

}  // namespace
}  // namespace orvel::config
