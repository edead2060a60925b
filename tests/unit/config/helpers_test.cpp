// Small settings helpers: locale, provider keys, sign-out, per-application
// insertion rules, speech settings for a model reference, and the clamps.
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "config_test_support.hpp"

namespace orvel::config {
namespace {

TEST(UiLocale, ParsesOnlyTheFourSupportedCodes) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {" FR ", "fr"},
        {"Es", "es"},
        {"ar", "ar"},
        {"EN", "en"},
        {"\u00a0en\u3000", "en"},
        {"en-US", std::nullopt},
        {"english", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"de", std::nullopt},
        {"e n", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(parse_ui_locale(input), expected) << input;
}

// Two kinds of emptiness have to survive canonicalization: L{} has no outer value and means unset,
// while an L around an empty inner optional means the setting was cleared. A stored code is
// normalised as in the parser, so "AR" becomes "ar".
TEST(UiLocale, CanonicalFormKeepsUnsetAndClearedApart) {
    using L = UiLocale;
    EXPECT_EQ(canonicalize_ui_locale(L{}), L{});
    EXPECT_EQ(canonicalize_ui_locale(L{std::optional<std::string>{}}),
              L{std::optional<std::string>{}});
    EXPECT_EQ(canonicalize_ui_locale(L{std::optional<std::string>{"AR"}}),
              L{std::optional<std::string>{"ar"}});
    // An unsupported code falls back to the outer empty value, not the inner one, so "de" ends up
    // as unset rather than as deliberately cleared.
    EXPECT_EQ(canonicalize_ui_locale(L{std::optional<std::string>{"de"}}), L{});
}

TEST(SettingsHelpers, DefaultListsAndAddress) {
    EXPECT_EQ(default_languages(), std::vector<std::string>{"en"});
    const std::string url = default_recipe_library_url();
    // rfind with position 0 can match only at the start of the string, which makes this a prefix
    // test.
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_EQ(url.find('/', 8), std::string::npos);  // a host, no path
}

// A provider counts when its key still has text after trimming. Blank neighbours don't veto it: "
// sk-1 " is enough between " " and "". An empty map, or one with nothing but spaces, tabs and
// newlines as keys, gives false.
TEST(SettingsHelpers, ProviderKeysWorthPushingNeedsOneNonBlankKey) {
    EXPECT_FALSE(provider_keys_worth_pushing({}));
    EXPECT_FALSE(provider_keys_worth_pushing({{"groq", "   "}}));
    EXPECT_FALSE(provider_keys_worth_pushing({{"groq", ""}, {"openai", "\t\n"}}));
    EXPECT_TRUE(provider_keys_worth_pushing({{"groq", " "}, {"openai", " sk-1 "}, {"x", ""}}));
    EXPECT_TRUE(provider_keys_worth_pushing({{" ", "k"}}));  // ids are not examined
}

// The same filled record is unwound twice, once marked as onboarded and once not. The first must
// come back unchanged, the second must lose its synced keys and its sync choices but keep settings
// that have nothing to do with them.
TEST(SettingsHelpers, SignOutDuringOnboardingForgetsKeysAndSyncChoices) {
    AppConfig c = AppConfig::default_config("s", "s");
    c.provider_keys = {{"groq", "k"}};
    c.sync_enabled = c.sync_preference_set = c.sync_config_dirty = true;
    c.sync_restore_decision = "restore";
    c.sync_restore_buckets = {"settings"};
    // The merge time matters beyond being cleared itself: its presence tells the function that the
    // provider keys may have come from sync and can be dropped. The next test covers the case
    // without it.
    c.sync_last_merged_keys_at = c.sync_last_at = "2024-01-01T00:00:00+00:00";
    c.sync_device_id = "device";
    c.hotkey = "Super+D";

    // The function edits its argument in place, so both copies have to be taken before any call.
    // Whole-record equality with the second copy then catches a change to any compared field.
    AppConfig done = c;
    done.onboarding_complete = true;
    AppConfig untouched = done;
    unwind_onboarding_sync_on_sign_out(done);
    EXPECT_EQ(done, untouched);

    unwind_onboarding_sync_on_sign_out(c);
    EXPECT_TRUE(c.provider_keys.empty());
    EXPECT_FALSE(c.sync_enabled || c.sync_preference_set || c.sync_config_dirty);
    // These are optionals tested for presence, so a value left in any one of them fails the check,
    // even an empty string.
    EXPECT_FALSE(c.sync_restore_decision || c.sync_last_merged_keys_at || c.sync_last_at);
    EXPECT_TRUE(c.sync_restore_buckets.empty());
    EXPECT_EQ(c.sync_device_id, "device");
    EXPECT_EQ(c.hotkey, "Super+D");
}

// Without a merge time the keys can't have arrived through sync, so the user's own entry stays.
// The sync flags are cleared all the same, which shows that the two decisions are independent.
TEST(SettingsHelpers, SignOutDuringOnboardingKeepsKeysSyncNeverMergedIn) {
    AppConfig c = AppConfig::default_config("s", "s");
    c.provider_keys = {{"openai", "typed-by-the-user"}};
    c.sync_enabled = c.sync_preference_set = true;
    c.sync_last_merged_keys_at.reset();
    unwind_onboarding_sync_on_sign_out(c);
    EXPECT_EQ(c.provider_keys, (json::StringMap{{"openai", "typed-by-the-user"}}));
    EXPECT_FALSE(c.sync_enabled || c.sync_preference_set);
}

// Legacy keys come from three places: the api_keys maps, the single api_key stored under its
// section's provider, and the custom endpoint's key stored under "custom_openai". An id already in
// provider_keys wins, so "openai" stays "kept". Entries with an empty id or a blank key are
// dropped.
TEST(SettingsHelpers, LegacyKeysAreFoldedIntoProviderKeysWithoutReplacing) {
    auto r = read_app_config(testing::required_with(
        R"("provider_keys": {"openai": "kept"},)"
        R"("command_config": {"enabled": false, "provider": " anthropic ", "api_key": "cmd-single",)"
        R"( "api_keys": {"mistral": "cmd-map", "openai": "not-this", "": "x", "blank": "  "}},)"
        R"("custom_openai_endpoint": {"base_url": "https://llm.example", "api_key": "endpoint-key"})"));
    ASSERT_TRUE(r) << testing::error_of(r);
    // stt_config in kRequiredOnly holds no keys; add them through a second read.
    auto text = nlohmann::ordered_json::parse(testing::kRequiredOnly);
    // The provider name is trimmed before it serves as a key, so "stt-single" lands under
    // "deepgram". The key text itself is not trimmed: " stt-map " arrives with its spaces.
    text["stt_config"]["provider"] = " deepgram ";
    text["stt_config"]["api_key"] = "stt-single";
    text["stt_config"]["api_keys"] = {{"groq", " stt-map "}, {"openai", "also-not"}};
    text["provider_keys"] = {{"openai", "kept"}};
    auto s = read_app_config(text.dump());
    ASSERT_TRUE(s) << testing::error_of(s);

    const json::StringMap from_command = {{"openai", "kept"},
                                          {"mistral", "cmd-map"},
                                          {"anthropic", "cmd-single"},
                                          {"custom_openai", "endpoint-key"}};
    EXPECT_EQ(r->provider_keys, from_command);
    const json::StringMap from_stt = {
        {"openai", "kept"}, {"groq", " stt-map "}, {"deepgram", "stt-single"}};
    EXPECT_EQ(s->provider_keys, from_stt);
    // The legacy values stay for the migrations.
    EXPECT_EQ(s->stt_config.api_key, "stt-single");
    // All four map entries remain, including the two that were rejected and the one that lost to
    // "kept". Folding copies from the legacy fields and doesn't consume them.
    EXPECT_EQ(r->command_config.api_keys.size(), 4u);
    // And the written file keeps every key.
    auto back = read_app_config(r->serialize(JsonForm::File));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->provider_keys, from_command);
}

// A rule matches when its pattern occurs anywhere in the application name, ignoring case, so a
// full path or "Notepad.Exe (2)" still hits notepad.exe. The search stops at the first match in
// list order. A blank or absent name matches nothing and leaves the general settings in force.
TEST(AppRules, FirstMatchingRuleOfTheListWins) {
    FormattingConfig f;  // default: one rule for notepad.exe
    struct Case {
        std::optional<std::string_view> name;
        InjectionMethod method;
    };
    const Case cases[] = {
        {"notepad.exe", InjectionMethod::Clipboard},
        {"C:\\Windows\\NOTEPAD.EXE", InjectionMethod::Clipboard},
        {"Notepad.Exe (2)", InjectionMethod::Clipboard},
        {"kate", InjectionMethod::Auto},
        {"   ", InjectionMethod::Auto},
        {"", InjectionMethod::Auto},
        {std::nullopt, InjectionMethod::Auto},
    };
    for (const auto& c : cases) {
        auto applied = f.with_applied_app_rules(c.name);
        EXPECT_EQ(applied.injection_method, c.method) << (c.name ? *c.name : "<none>");
        EXPECT_EQ(applied.keystroke_delay_ms, 10u);
        EXPECT_EQ(applied.clipboard_threshold, 50u);
    }

    // An empty pattern is contained in every name, so the first rule would win each lookup below
    // with its delay of 1 if it weren't skipped.
    f.app_injection_rules = {
        {"", "empty never matches", InjectionMethod::Keystrokes, 1, 1},
        {"code", {}, InjectionMethod::Keystrokes, 25, {}},
        {"vscode", {}, InjectionMethod::AccessibilityAPI, 99, 99},
        {"ÉDITEUR", {}, InjectionMethod::Clipboard, {}, 700},
    };
    // This path contains both "code" and "vscode". The "code" rule stands earlier in the list, so
    // the delay is 25 and not 99; a longer pattern gets no preference.
    auto code = f.with_applied_app_rules("/usr/share/vscode/code");
    EXPECT_EQ(code.injection_method, InjectionMethod::Keystrokes);
    EXPECT_EQ(code.keystroke_delay_ms, 25u);
    EXPECT_EQ(code.clipboard_threshold, 50u);  // the rule sets no threshold
    EXPECT_EQ(f.with_applied_app_rules("vscode").keystroke_delay_ms, 25u);  // "code" comes first
    // "ÉDITEUR" matches "éditeur" only if case folding covers non-ASCII letters. The rule has no
    // delay, so the general 10 remains beside its own threshold of 700.
    auto unicode = f.with_applied_app_rules("mon-éditeur-texte");
    EXPECT_EQ(unicode.injection_method, InjectionMethod::Clipboard);
    EXPECT_EQ(unicode.clipboard_threshold, 700u);
    EXPECT_EQ(unicode.keystroke_delay_ms, 10u);
    EXPECT_EQ(f.with_applied_app_rules("other").app_injection_rules, f.app_injection_rules);
}

TEST(FormattingClamps, HoldEveryValueWithinItsRange) {
    struct Case {
        std::uint64_t delay, threshold;
        std::uint32_t attempts;
        std::uint64_t retry_delay;
        std::uint64_t want_delay, want_threshold;
        std::uint32_t want_attempts;
        std::uint64_t want_retry_delay;
    };
    // The rows run through the values below, at and just above the limits, the largest values of
    // the types, and values already in range. Retry attempts have a lower limit of 1, so 0 is
    // raised, while zero is valid for the delays and the threshold.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 1, 1, 0},
        {100, 100000, 20, 5000, 100, 100000, 20, 5000},
        {101, 100001, 21, 5001, 100, 100000, 20, 5000},
        {UINT64_MAX, UINT64_MAX, UINT32_MAX, UINT64_MAX, 100, 100000, 20, 5000},
        {10, 50, 3, 100, 10, 50, 3, 100},
    };
    for (const auto& c : cases) {
        FormattingConfig f;
        f.keystroke_delay_ms = c.delay;
        f.clipboard_threshold = c.threshold;
        f.retry_attempts = c.attempts;
        f.retry_delay_ms = c.retry_delay;
        // Rule "a" carries the same numbers as the general settings and must be clamped to the
        // same results. Rule "b" sets nothing.
        f.app_injection_rules = {{"a", {}, InjectionMethod::Auto, c.delay, c.threshold},
                                 {"b", {}, InjectionMethod::Auto, {}, {}}};
        clamp_formatting(f);
        EXPECT_EQ(f.keystroke_delay_ms, c.want_delay);
        EXPECT_EQ(f.clipboard_threshold, c.want_threshold);
        EXPECT_EQ(f.retry_attempts, c.want_attempts);
        EXPECT_EQ(f.retry_delay_ms, c.want_retry_delay);
        EXPECT_EQ(f.app_injection_rules[0].keystroke_delay_ms, c.want_delay);
        EXPECT_EQ(f.app_injection_rules[0].clipboard_threshold, c.want_threshold);
        // Empty overrides must stay empty. If clamping filled them in, the rule would start to
        // replace the general delay and threshold with values nobody chose.
        EXPECT_FALSE(f.app_injection_rules[1].keystroke_delay_ms ||
                     f.app_injection_rules[1].clipboard_threshold);
    }
}

// Whether a reference inherits depends on the provider alone, compared after trimming and without
// case. The model is ignored, which is why each provider is tried with and without one.
TEST(ModelRefs, InheritTest) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},      {"inherit", true},   {"INHERIT", true},   {" \tInherit\t ", true},
        {"groq", false}, {"inherits", false}, {"inh erit", false}, {"\u00a0inherit", true},
    };
    for (auto [provider, expected] : cases) {
        // The extra parentheses keep the comma inside the braces from being read as a separator
        // between macro arguments.
        EXPECT_EQ((ModeModelRef{std::string(provider), "some-model"}.is_default()), expected)
            << provider;
        EXPECT_EQ((ModeModelRef{std::string(provider), ""}.is_default()), expected) << provider;
    }
    EXPECT_EQ(fallback_voice_ref(), (ModeModelRef{"groq", ""}));
}

// The provider is trimmed and decides the mode. Local fills local_model and clears the cloud
// model, cloud does the reverse. An inheriting reference resolves to groq without a model, and its
// own "x" is ignored. "Local" is stored as "local", whereas "Deepgram" keeps its spelling. A local
// reference without a model gets "sensevoice".
TEST(ModelRefs, SpeechSettingsForAReference) {
    STTConfig base;
    base.cloud_transcription_model = "whisper-large-v3";
    base.local_model = "old-local";
    base.api_keys = {{"groq", "k"}};
    base.api_key = "single";
    base.vad_preset = VADPreset::Fast;
    base.transcription_timeout.timeout_max_seconds = 77;

    struct Case {
        ModeModelRef ref;
        STTMode mode;
        std::string provider;
        std::optional<std::string> local, cloud;
    };
    const Case cases[] = {
        {{"", "x"}, STTMode::Cloud, "groq", {}, {}},
        {{" INHERIT ", ""}, STTMode::Cloud, "groq", {}, {}},
        {{" Local ", ""}, STTMode::Local, "local", "sensevoice", {}},
        {{"local", " whisper-tiny "}, STTMode::Local, "local", "whisper-tiny", {}},
        {{"Deepgram", " nova-3 "}, STTMode::Cloud, "Deepgram", {}, "nova-3"},
        {{"groq", ""}, STTMode::Cloud, "groq", {}, {}},  // known provider: model cleared
        {{"acme-stt", ""}, STTMode::Cloud, "acme-stt", {}, "whisper-large-v3"},  // kept
        {{" acme-stt ", "m2"}, STTMode::Cloud, "acme-stt", {}, "m2"},
        {{"orvel_cloud", "v1"}, STTMode::Cloud, "orvel_cloud", {}, "v1"},
    };
    for (const auto& c : cases) {
        STTConfig out = merge_stt_config_for_voice(base, c.ref);
        EXPECT_EQ(out.mode, c.mode) << c.ref.provider;
        EXPECT_EQ(out.provider, c.provider) << c.ref.provider;
        EXPECT_EQ(out.local_model, c.local) << c.ref.provider;
        EXPECT_EQ(out.cloud_transcription_model, c.cloud) << c.ref.provider;
        // Credentials, timeouts and audio settings don't depend on the reference, so they must
        // come through from the base unchanged in every row.
        EXPECT_EQ(out.api_keys, base.api_keys);
        EXPECT_EQ(out.api_key, base.api_key);
        EXPECT_EQ(out.vad_preset, base.vad_preset);
        EXPECT_EQ(out.transcription_timeout, base.transcription_timeout);
        EXPECT_EQ(out.audio_filter, base.audio_filter);
    }
}

TEST(UnicodeText, TrimAndLowerFollowUnicode) {
    EXPECT_EQ(text::trim("\u2003 a b \u3000\n"), "a b");
    EXPECT_EQ(text::trim("\u00a0"), "");
    // The outermost characters here are the invalid bytes, not spaces, so nothing is trimmed and
    // the inner spaces stay as well.
    EXPECT_EQ(text::trim("\xff x \xfe"), "\xff x \xfe");  // invalid bytes are kept
    EXPECT_TRUE(text::is_blank(" \t\u2028"));
    EXPECT_EQ(text::to_lower("ÄRGER.EXE"), "ärger.exe");
    EXPECT_EQ(text::to_lower("NOTEPAD.EXE"), "notepad.exe");
    EXPECT_EQ(text::to_lower("ΣΟΦΙΑ"), "σοφια");
    EXPECT_EQ(text::to_lower("A\xff"), "a\xff");  // invalid UTF-8: ASCII only
}

}  // namespace
}  // namespace orvel::config
