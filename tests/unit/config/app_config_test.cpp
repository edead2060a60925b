// The settings record: fresh values, absence values, required keys, the
// value kinds of its keys, both JSON forms and the positional form.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "config_test_support.hpp"

namespace orvel::config {
namespace {

using testing::error_of;
using testing::kRequiredOnly;
using testing::read_fixture;
using testing::required_with;

constexpr std::string_view kStamp = "2024-05-01T08:00:00+00:00";

// Every key the reader knows, in declaration order (the positional order).
constexpr std::string_view kDeclarationOrder[] = {
    "config_version",
    "hotkey",
    "toggle_dictation_hotkey",
    "recording_mode",
    "audio_device",
    "stt_config",
    "formatting",
    "privacy",
    "notifications",
    "logging",
    "snippets",
    "auto_start",
    "voice_model",
    "language_model",
    "languages",
    "language",
    "secondary_language",
    "language_toggle_hotkey",
    "start_in_focus",
    "window_width",
    "window_height",
    "min_hold_ms",
    "onboarding_complete",
    "waveform_style",
    "overlay_position",
    "overlay_offset_x",
    "overlay_offset_y",
    "pill_scale",
    "overlay_expand_direction",
    "overlay_active_preference",
    "overlay_always_visible",
    "overlay_idle_behavior",
    "dictation_enabled",
    "user_email",
    "marketing_opt_in",
    "notifications_opt_in",
    "onboarding_os_name",
    "onboarding_os_version",
    "command_config",
    "provider_keys",
    "default_llm_provider",
    "default_llm_model",
    "custom_openai_endpoint",
    "update_channel",
    "update_channel_locked",
    "last_update_check_ms",
    "pending_update_version",
    "sidebar_collapsed",
    "prompts_v2_migrated",
    "coding_doc_prompts_transcribe_migrated",
    "prompts_v3_migrated",
    "prompts_v4_migrated",
    "prompts_v5_migrated",
    "prompts_v6_migrated",
    "prompts_v7_migrated",
    "prompts_v8_migrated",
    "removed_builtin_ids",
    "theme_preference",
    "ui_locale",
    "modes",
    "active_mode_id",
    "default_mode_id",
    "mode_cycle_hotkey",
    "voice_edit_hotkey",
    "ask_orvel_hotkey",
    "return_to_origin",
    "pause_media_during_dictation",
    "duck_other_audio_during_dictation",
    "voice_capture_press_enter",
    "voice_capture_search_engine",
    "commands",
    "removed_builtin_command_ids",
    "sync_pending_command_deletes",
    "command_default_delivery",
    "decision_features",
    "recipe_library_url",
    "account_token",
    "sync_enabled",
    "sync_preference_set",
    "sync_last_at",
    "sync_device_id",
    "sync_config_dirty",
    "sync_settings_rev",
    "sync_last_merged_settings_at",
    "sync_last_merged_keys_at",
    "sync_encryption_secret",
    "sync_restore_decision",
    "sync_restore_buckets",
    "sync_pending_mode_deletes",
    "workspace_tasks_visible",
    "workspace_reminders_nav_visible",
    "sync_paused",
    "workspace_last_export_at",
    "account_email",
    "device_token",
    "agreements_accepted",
};
static_assert(std::size(kDeclarationOrder) == 96);

nlohmann::ordered_json written(const AppConfig& c, JsonForm form = JsonForm::File) {
    return nlohmann::ordered_json::parse(c.serialize(form));
}

AppConfig read_ok(std::string_view text) {
    auto r = read_app_config(text);
    EXPECT_TRUE(r) << error_of(r) << "\n  in " << text;
    return r ? *r : AppConfig{};
}

TEST(AppConfigDefaults, FreshRecordInBothFormsMatchesGolden) {
    AppConfig fresh = AppConfig::default_config(kStamp, kStamp);
    testing::expect_golden("default.json", fresh.serialize(JsonForm::File));
    // The compact form holds the same record on one line.
    EXPECT_EQ(nlohmann::ordered_json::parse(testing::read_fixture("default.json")).dump(),
              fresh.serialize(JsonForm::Compact));
}

TEST(AppConfigDefaults, FreshValuesDifferFromAbsenceValuesWhereTheTablesSay) {
    AppConfig fresh = AppConfig::default_config(kStamp, kStamp);
    AppConfig absent = read_ok(kRequiredOnly);

    EXPECT_TRUE(fresh.prompts_v2_migrated && fresh.prompts_v8_migrated &&
                fresh.coding_doc_prompts_transcribe_migrated);
    EXPECT_FALSE(absent.prompts_v2_migrated || absent.prompts_v3_migrated ||
                 absent.prompts_v4_migrated || absent.prompts_v5_migrated ||
                 absent.prompts_v6_migrated || absent.prompts_v7_migrated ||
                 absent.prompts_v8_migrated || absent.coding_doc_prompts_transcribe_migrated);
    EXPECT_FALSE(fresh.workspace_tasks_visible || fresh.workspace_reminders_nav_visible);
    EXPECT_TRUE(absent.workspace_tasks_visible && absent.workspace_reminders_nav_visible);
    EXPECT_TRUE(absent.modes.empty());
    EXPECT_TRUE(absent.commands.empty());

    // Fresh sections take their own defaults.
    ASSERT_EQ(fresh.formatting.app_injection_rules.size(), 1u);
    EXPECT_EQ(fresh.formatting.app_injection_rules[0],
              (AppInjectionRule{"notepad.exe", "Notepad", InjectionMethod::Clipboard, {}, {}}));
    EXPECT_TRUE(fresh.formatting.auto_punctuation);
    ASSERT_EQ(fresh.privacy.sensitive_app_patterns.size(), 1u);
    EXPECT_EQ(fresh.privacy.sensitive_app_patterns[0].pattern.size(), 60u);
    EXPECT_EQ(fresh.stt_config.vad_preset, VADPreset::Balanced);
    EXPECT_EQ(fresh.logging, (LoggingConfig{false, LogLevel::Info, 2000, false}));
    EXPECT_EQ(fresh.command_config, CommandConfig::default_config());
    EXPECT_FALSE(fresh.custom_openai_endpoint);
    EXPECT_TRUE(fresh.auto_start && fresh.start_in_focus);
    EXPECT_EQ(fresh.recipe_library_url.rfind("https://", 0), 0u);
    EXPECT_EQ(fresh.recipe_library_url, default_recipe_library_url());
}

TEST(AppConfigRead, RequiredKeysOnlyGivesEveryAbsenceValue) {
    AppConfig c = read_ok(kRequiredOnly);
    EXPECT_EQ(c.config_version, 29u);
    EXPECT_EQ(c.hotkey, "Ctrl+Alt+Space");
    EXPECT_EQ(c.mode_cycle_hotkey, "Ctrl+Shift+M");
    EXPECT_FALSE(c.toggle_dictation_hotkey || c.voice_edit_hotkey || c.ask_orvel_hotkey ||
                 c.language_toggle_hotkey);
    EXPECT_EQ(c.languages, std::vector<std::string>{"en"});
    EXPECT_EQ(c.active_mode_id, "default");
    EXPECT_EQ(c.default_mode_id, "default");
    EXPECT_EQ(c.voice_model, (ModeModelRef{"groq", ""}));
    EXPECT_EQ(c.language_model, (ModeModelRef{"", ""}));
    EXPECT_EQ(c.min_hold_ms, 300u);
    EXPECT_EQ(c.pill_scale, 1.0);
    EXPECT_TRUE(c.dictation_enabled && c.return_to_origin);
    EXPECT_EQ(c.waveform_style, WaveformStyle::Ramp);
    EXPECT_EQ(c.update_channel, UpdateChannel::stable);
    EXPECT_EQ(c.theme_preference, ThemePreference::Auto);
    EXPECT_EQ(c.overlay_position, OverlayPosition::BottomCenter);
    EXPECT_EQ(c.overlay_expand_direction, ExpandDirection::Up);
    EXPECT_EQ(c.overlay_idle_behavior, OverlayIdleBehavior::Visible);
    EXPECT_EQ(c.voice_capture_search_engine, VoiceCaptureSearchEngine::duckduckgo);
    EXPECT_EQ(c.command_default_delivery, CommandDeliveryMode::instant_insert);
    EXPECT_EQ(c.decision_features, DecisionFeatures{});
    EXPECT_EQ(c.notifications, (NotificationConfig{false, true, true, false}));
    EXPECT_EQ(c.command_config, CommandConfig{});
    EXPECT_EQ(c.recipe_library_url, default_recipe_library_url());
    EXPECT_FALSE(c.ui_locale);
    EXPECT_FALSE(c.window_width || c.window_height);
    EXPECT_TRUE(c.provider_keys.empty());
}

TEST(AppConfigRead, AbsentRequiredKeyFailsNamingTheFirstInDeclarationOrder) {
    auto without = [](std::initializer_list<std::string_view> drop) {
        auto j = nlohmann::ordered_json::parse(kRequiredOnly);
        for (auto key : drop) j.erase(std::string(key));
        return j.dump();
    };
    struct Case {
        std::string text;
        std::string_view named;
    };
    const Case cases[] = {
        {"{}", "stt_config"},
        {without({"stt_config"}), "stt_config"},
        {without({"formatting"}), "formatting"},
        {without({"privacy"}), "privacy"},
        {without({"snippets"}), "snippets"},
        {without({"auto_start"}), "auto_start"},
        {without({"start_in_focus"}), "start_in_focus"},
        {without({"start_in_focus", "snippets"}), "snippets"},
        {without({"start_in_focus", "auto_start", "privacy"}), "privacy"},
    };
    for (const auto& c : cases) {
        auto r = read_app_config(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string().rfind(fmt::format("missing field `{}`", c.named), 0), 0u)
            << error_of(r);
    }
    EXPECT_EQ(error_of(read_app_config("{}")), "missing field `stt_config` at line 1 column 2");
}

// One key added to the required ones: reads (and `check` holds), or fails
// with a message that contains `error`.
struct KeyCase {
    std::string_view members;
    std::string_view error;  // empty: the read succeeds
    std::function<bool(const AppConfig&)> check = nullptr;
};

void run_key_cases(std::span<const KeyCase> cases) {
    for (const auto& kc : cases) {
        auto r = read_app_config(required_with(kc.members));
        if (kc.error.empty()) {
            ASSERT_TRUE(r) << kc.members << ": " << error_of(r);
            if (kc.check) {
                EXPECT_TRUE(kc.check(*r)) << kc.members;
            }
        } else {
            ASSERT_FALSE(r) << kc.members;
            EXPECT_NE(r.error().to_string().find(kc.error), std::string::npos)
                << kc.members << " -> " << error_of(r);
        }
    }
}

TEST(AppConfigRead, IntegerKeysTakeOnlyPlainIntegersInRange) {
    const KeyCase cases[] = {
        {R"("config_version": 0)", "", [](auto& c) { return c.config_version == 0; }},
        {R"("config_version": 4294967295)", "",
         [](auto& c) { return c.config_version == 4294967295u; }},
        {R"("config_version": "29")", R"(config_version: invalid type: string "29", expected u32)"},
        {R"("config_version": 29.0)", "config_version: invalid type: floating point `29.0`"},
        {R"("config_version": 2.9e1)", "config_version: invalid type: floating point `2.9e1`"},
        {R"("config_version": -1)", "config_version: invalid value: integer `-1`, expected u32"},
        {R"("config_version": -0)", "config_version: invalid value: integer `0`, expected u32"},
        {R"("config_version": 4294967296)",
         "config_version: invalid value: integer `4294967296`, expected u32"},
        {R"("min_hold_ms": 18446744073709551615)", "",
         [](auto& c) { return c.min_hold_ms == std::numeric_limits<std::uint64_t>::max(); }},
        {R"("min_hold_ms": 18446744073709551616)", "min_hold_ms: invalid type: floating point"},
        {R"("min_hold_ms": 0)", "", [](auto& c) { return c.min_hold_ms == 0; }},
        {R"("overlay_offset_x": -20)", "", [](auto& c) { return c.overlay_offset_x == -20; }},
        {R"("overlay_offset_y": -2147483648)", "",
         [](auto& c) { return c.overlay_offset_y == std::numeric_limits<std::int32_t>::min(); }},
        {R"("overlay_offset_x": 1.5)", "overlay_offset_x: invalid type: floating point `1.5`"},
        {R"("overlay_offset_x": 2147483648)", "overlay_offset_x: invalid value: integer"},
        {R"("overlay_offset_y": -2147483649)", "overlay_offset_y: invalid value: integer"},
        {R"("last_update_check_ms": null)",
         "last_update_check_ms: invalid type: null, expected u64"},
    };
    run_key_cases(cases);
}

TEST(AppConfigRead, NumberAndOptionalKeysAcceptWhatTheirKindAllows) {
    const KeyCase cases[] = {
        {R"("pill_scale": 3)", "", [](auto& c) { return c.pill_scale == 3.0; }},
        {R"("pill_scale": -0.5)", "", [](auto& c) { return c.pill_scale == -0.5; }},
        {R"("pill_scale": "1")", R"(pill_scale: invalid type: string "1", expected f64)"},
        {R"("pill_scale": 1e400)", "number out of range"},
        {R"("window_width": 900, "window_height": null)", "",
         [](auto& c) { return c.window_width == 900.0 && !c.window_height; }},
        {R"("audio_device": null)", "", [](auto& c) { return !c.audio_device; }},
        {R"("audio_device": "")", "", [](auto& c) { return c.audio_device == ""; }},
        {R"("user_email": false)", "user_email: invalid type: boolean `false`, expected a string"},
        {R"("languages": [])", "", [](auto& c) { return c.languages.empty(); }},
        {R"("languages": null)", "languages: invalid type: null, expected a sequence"},
        {R"("languages": ["en", 3])", "languages[1]: invalid type: integer `3`, expected a string"},
        {R"("active_mode_id": null)", "active_mode_id: invalid type: null, expected a string"},
        {R"("recipe_library_url": null)", "recipe_library_url: invalid type: null"},
        {R"("marketing_opt_in": 1)",
         "marketing_opt_in: invalid type: integer `1`, expected a boolean"},
        {R"("notifications": null)",
         "notifications: invalid type: null, expected struct NotificationConfig"},
        {R"("custom_openai_endpoint": null)", "",
         [](auto& c) { return !c.custom_openai_endpoint; }},
        {R"("device_token": "  tok \t", "sync_encryption_secret": " s e c ")", "",
         [](auto& c) {
             return c.device_token == "  tok \t" && c.sync_encryption_secret == " s e c ";
         }},
        {R"("account_token": "acct-1")", "", [](auto& c) { return c.account_token == "acct-1"; }},
    };
    run_key_cases(cases);
}

TEST(AppConfigRead, HotkeysTellAbsenceFromNull) {
    const KeyCase cases[] = {
        {R"("hotkey": null)", "", [](auto& c) { return !c.hotkey; }},
        {R"("hotkey": "Super+H")", "", [](auto& c) { return c.hotkey == "Super+H"; }},
        {R"("mode_cycle_hotkey": null)", "", [](auto& c) { return !c.mode_cycle_hotkey; }},
        {R"("toggle_dictation_hotkey": null)", "",
         [](auto& c) { return !c.toggle_dictation_hotkey; }},
    };
    run_key_cases(cases);

    AppConfig nulled = read_ok(required_with(R"("hotkey": null, "mode_cycle_hotkey": null)"));
    auto out = written(nulled);
    EXPECT_TRUE(out["hotkey"].is_null());
    EXPECT_TRUE(out["mode_cycle_hotkey"].is_null());
    EXPECT_EQ(written(read_ok(kRequiredOnly))["hotkey"], "Ctrl+Alt+Space");
}

TEST(AppConfigRead, EnumerationKeysTakeNamesOrOneKeyObjects) {
    const KeyCase cases[] = {
        {R"("waveform_style": "Aurora")", "",
         [](auto& c) { return c.waveform_style == WaveformStyle::Ramp; }},
        {R"("waveform_style": {"Bars": null})", "",
         [](auto& c) { return c.waveform_style == WaveformStyle::Bars; }},
        {R"("waveform_style": "aurora")", "waveform_style: unknown variant `aurora`"},
        {R"("overlay_active_preference": "Full")", "",
         [](auto& c) { return c.overlay_active_preference == OverlayActivePreference::Mini; }},
        {R"("recording_mode": "hold")",
         "recording_mode: unknown variant `hold`, expected `Hold` or `Toggle`"},
        {R"("recording_mode": null)", "", [](auto& c) { return !c.recording_mode; }},
        {R"("recording_mode": {"Toggle": null})", "",
         [](auto& c) { return c.recording_mode == RecordingMode::Toggle; }},
        {R"("overlay_idle_behavior": null)",
         "overlay_idle_behavior: invalid type: null, expected enum OverlayIdleBehavior"},
        {R"("command_default_delivery": "silent")", "",
         [](auto& c) { return c.command_default_delivery == CommandDeliveryMode::silent; }},
        {R"("command_default_delivery": "Silent")", "command_default_delivery: unknown variant"},
        {R"("update_channel": "Beta")", "update_channel: unknown variant `Beta`"},
    };
    run_key_cases(cases);
    AppConfig full = read_ok(required_with(R"("overlay_active_preference": "Full")"));
    EXPECT_EQ(written(full)["overlay_active_preference"], "Mini");
}

TEST(AppConfigRead, UnknownAndWrittenOnlyKeysAreSkipped) {
    const KeyCase cases[] = {
        {R"("beta_build": true, "telemetry_forced": true)", "",
         [](auto& c) { return !c.beta_build && !c.telemetry_forced; }},
        {R"("future_key": [{"a": [1, {"b": null}]}, 2])", "", nullptr},
        {R"("Hotkey": 5, "hotkey ": 6)", "", [](auto& c) { return c.hotkey == "Ctrl+Alt+Space"; }},
        {R"("future_key": [1, 2,])", "parse error"},
        {R"("future_key": 1, "future_key": 2)", "", nullptr},
    };
    run_key_cases(cases);
    AppConfig c = read_ok(required_with(R"("future_key": {"x": 1})"));
    EXPECT_FALSE(written(c).contains("future_key"));
}

TEST(AppConfigRead, RepeatedKnownKeyFailsEvenWithEqualValues) {
    const KeyCase cases[] = {
        {R"("hotkey": "A", "hotkey": "A")", "duplicate field `hotkey`"},
        {R"("auto_start": true)", "duplicate field `auto_start`"},
        {R"("provider_keys": {"groq": "k1", "groq": "k2"})", "",
         [](auto& c) { return c.provider_keys.at("groq") == "k2"; }},
    };
    run_key_cases(cases);
    EXPECT_EQ(error_of(read_app_config(R"({"hotkey": null,
  "hotkey": null})")),
              "duplicate field `hotkey` at line 2 column 10");
}

TEST(AppConfigRead, UiLocaleKeepsItsThreeStatesAcrossAWrite) {
    AppConfig unset = read_ok(kRequiredOnly);
    AppConfig cleared = read_ok(required_with(R"("ui_locale": null)"));
    AppConfig fr = read_ok(required_with(R"("ui_locale": "fr")"));
    AppConfig odd = read_ok(required_with(R"("ui_locale": " Klingon ")"));
    EXPECT_FALSE(unset.ui_locale);
    ASSERT_TRUE(cleared.ui_locale);
    EXPECT_FALSE(*cleared.ui_locale);
    EXPECT_EQ(fr.ui_locale, UiLocale(std::optional<std::string>("fr")));
    EXPECT_EQ(odd.ui_locale, UiLocale(std::optional<std::string>(" Klingon ")));

    EXPECT_FALSE(written(unset).contains("ui_locale"));
    EXPECT_TRUE(written(cleared)["ui_locale"].is_null());
    EXPECT_EQ(written(fr)["ui_locale"], "fr");
    for (const AppConfig* c : {&unset, &cleared, &fr})
        EXPECT_EQ(read_ok(c->serialize(JsonForm::File)).ui_locale, c->ui_locale);
    EXPECT_FALSE(read_app_config(required_with(R"("ui_locale": 1)")));
}

TEST(AppConfigRead, TopLevelMustBeAnObjectOrArray) {
    for (std::string_view text : {"null", "true", "29", "\"x\""}) {
        auto r = read_app_config(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(error_of(r).find("expected struct AppConfig"), std::string::npos) << error_of(r);
    }
    EXPECT_NE(error_of(read_app_config(std::string(kRequiredOnly) + " x")).find("parse error"),
              std::string::npos);
    EXPECT_TRUE(read_app_config(std::string(kRequiredOnly) + " \n\t "));
}

nlohmann::ordered_json positional_from(const nlohmann::ordered_json& keyed, std::size_t count) {
    auto array = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
        std::string key(kDeclarationOrder[i]);
        array.push_back(keyed.contains(key) ? keyed[key] : nlohmann::ordered_json());
    }
    return array;
}

TEST(AppConfigRead, PositionalFormNeedsEveryValueUpToStartInFocus) {
    auto keyed = nlohmann::ordered_json::parse(kRequiredOnly);
    keyed["hotkey"] = "Ctrl+H";
    // Values that take no null; the rest of the first 19 are null.
    keyed["config_version"] = 28;
    keyed["notifications"] = nlohmann::ordered_json::array();
    keyed["logging"] = {true, "Warn", 10};
    keyed["voice_model"] = {{"provider", "openai"}};
    keyed["language_model"] = nlohmann::ordered_json::object();
    keyed["languages"] = {"de", "en"};

    auto r = read_app_config(positional_from(keyed, 19).dump());
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->hotkey, "Ctrl+H");
    EXPECT_EQ(r->config_version, 28u);
    EXPECT_EQ(r->logging, (LoggingConfig{true, LogLevel::Warn, 10, false}));
    EXPECT_EQ(r->voice_model.provider, "openai");
    EXPECT_EQ(r->mode_cycle_hotkey, "Ctrl+Shift+M");  // beyond the array: its absence value
    EXPECT_TRUE(r->workspace_tasks_visible);

    EXPECT_EQ(error_of(read_app_config(positional_from(keyed, 18).dump())).substr(0, 62),
              "start_in_focus: invalid length 18, expected struct AppConfig w");
    // A missing audio device is fine when keyed, not when the array stops before it.
    EXPECT_EQ(error_of(read_app_config(positional_from(keyed, 4).dump())).substr(0, 77),
              "audio_device: invalid length 4, expected struct AppConfig with 96 elements at");
}

TEST(AppConfigRead, PositionalFormOfEveryKeyReadsLikeTheKeyedForm) {
    auto keyed = nlohmann::ordered_json::parse(read_fixture("full.json"));
    auto from_keys = read_app_config(keyed.dump());
    ASSERT_TRUE(from_keys) << error_of(from_keys);

    auto array = positional_from(keyed, 96);
    auto from_array = read_app_config(array.dump());
    ASSERT_TRUE(from_array) << error_of(from_array);
    EXPECT_EQ(*from_array, *from_keys);

    array.push_back(nullptr);
    EXPECT_NE(error_of(read_app_config(array.dump())).find("invalid length 97"), std::string::npos);
}

TEST(AppConfigRead, ParsedValueReadsLikeTextWithoutPositions) {
    const std::string text = read_fixture("full.json");
    auto from_text = read_app_config(text);
    auto from_value = read_app_config_value(nlohmann::json::parse(text));
    ASSERT_TRUE(from_text && from_value) << error_of(from_text) << error_of(from_value);
    EXPECT_EQ(*from_text, *from_value);

    auto bad = nlohmann::json::parse(required_with(R"("min_hold_ms": -5)"));
    EXPECT_EQ(error_of(read_app_config_value(bad)),
              "min_hold_ms: invalid value: integer `-5`, expected u64");
    EXPECT_EQ(error_of(read_app_config_value(nlohmann::json::array())),
              "audio_device: invalid length 0, expected struct AppConfig with 96 elements");
}

TEST(AppConfigWrite, BothFormsHoldTheSameKeysInTheSameOrder) {
    AppConfig c = read_ok(read_fixture("full.json"));
    const std::string file = c.serialize(JsonForm::File);
    const std::string compact = c.serialize(JsonForm::Compact);
    auto a = nlohmann::ordered_json::parse(file);
    auto b = nlohmann::ordered_json::parse(compact);
    EXPECT_EQ(a, b);
    std::vector<std::string> keys_a, keys_b;
    for (auto& [k, v] : a.items()) keys_a.push_back(k);
    for (auto& [k, v] : b.items()) keys_b.push_back(k);
    EXPECT_EQ(keys_a, keys_b);
    EXPECT_EQ(keys_a.size(), 92u);  // every key, window sizes and locale set
    EXPECT_EQ(compact, a.dump());
    EXPECT_EQ(file.back(), '}');
    EXPECT_EQ(file.substr(0, 4), "{\n  ");

    AppConfig fresh = AppConfig::default_config(kStamp, kStamp);
    EXPECT_EQ(written(fresh).size(), 89u);  // no window size, no locale
}

TEST(AppConfigWrite, WindowSizesAreWrittenOnlyWhenSet) {
    AppConfig c = read_ok(required_with(R"("window_width": 900)"));
    auto out = written(c);
    EXPECT_EQ(out["window_width"], 900.0);
    EXPECT_FALSE(out.contains("window_height"));
    c.window_height = std::nan("");
    EXPECT_TRUE(written(c)["window_height"].is_null());
    EXPECT_FALSE(read_ok(c.serialize(JsonForm::File)).window_height);
}

TEST(AppConfigWrite, ANonFinitePillScaleNeverBreaksTheNextRead) {
    AppConfig c = read_ok(kRequiredOnly);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        c.pill_scale = bad;
        auto back = read_app_config(c.serialize(JsonForm::File));
        ASSERT_TRUE(back) << error_of(back);
        EXPECT_EQ(back->pill_scale, 1.0);
    }
    // A file that an earlier version wrote with null still reads.
    EXPECT_EQ(read_ok(required_with(R"("pill_scale": null)")).pill_scale, 1.0);
}

TEST(AppConfigWrite, LegacyKeysAreReadButNeverWritten) {
    AppConfig c = read_ok(required_with(
        R"("recording_mode": "Toggle", "language": "de", "secondary_language": "fr",)"
        R"("default_llm_provider": "custom_openai", "default_llm_model": "m",)"
        R"("custom_openai_endpoint": {"base_url": "https://llm.local", "api_key": "ck"})"));
    EXPECT_EQ(c.recording_mode, RecordingMode::Toggle);
    EXPECT_EQ(c.language, "de");
    EXPECT_EQ(c.secondary_language, "fr");
    EXPECT_EQ(c.default_llm_provider, "custom_openai");
    EXPECT_EQ(c.default_llm_model, "m");
    ASSERT_TRUE(c.custom_openai_endpoint);
    EXPECT_EQ(c.custom_openai_endpoint->model_id, "");
    for (JsonForm form : {JsonForm::File, JsonForm::Compact}) {
        auto out = written(c, form);
        for (auto key : {"recording_mode", "language", "secondary_language", "default_llm_provider",
                         "default_llm_model", "custom_openai_endpoint"})
            EXPECT_FALSE(out.contains(key)) << key;
    }
}

TEST(AppConfigWrite, BetaFlagsAreWrittenFromTheRecord) {
    AppConfig c = read_ok(kRequiredOnly);
    c.beta_build = true;
    c.telemetry_forced = true;
    auto out = written(c, JsonForm::Compact);
    EXPECT_EQ(out["beta_build"], true);
    EXPECT_EQ(out["telemetry_forced"], true);
    EXPECT_FALSE(read_ok(c.serialize(JsonForm::Compact)).beta_build);
}

TEST(AppConfigCopy, CloneSharesNothing) {
    AppConfig a = read_ok(read_fixture("full.json"));
    AppConfig b = a.clone();
    EXPECT_EQ(a, b);
    b.modes[0].languages.push_back("xx");
    b.provider_keys["groq"] = "changed";
    b.commands[1].action = CommandActionSpec{CommandActionSpec::Clipboard{}};
    EXPECT_NE(a.modes[0].languages, b.modes[0].languages);
    EXPECT_EQ(a.provider_keys.at("groq"), "gsk_test_0002");
    EXPECT_TRUE(std::holds_alternative<CommandActionSpec::Webhook>(a.commands[1].action.value));
}

}  // namespace
}  // namespace orvel::config
