// The JSON form of modes, model references and voice commands as the
// settings record carries them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config_test_support.hpp"

namespace orvel::config {
namespace {

using testing::error_of;

// A mode reads from these four keys alone. The text must end in the closing brace, because `with`
// in the test after next cuts off the last character to append more keys.
constexpr std::string_view kMinimalMode =
    R"({"id": "m1", "name": "Mail", "created_at": "2024-05-01T08:00:00+00:00",
        "updated_at": "2024-05-01T08:00:00+00:00"})";

// The three keys left out of the output are `voice_model`, `language_model` and `languages`, all
// at their defaults here. The other 14 are written even when empty, false or null. Comparing the
// dumped text pins the order of the keys as well as their values.
TEST(ModeJson, MinimalModeReadsWithAbsenceValuesAndWritesEveryKeyButThree) {
    auto m = json::read_text<DictationMode>(kMinimalMode);
    ASSERT_TRUE(m) << error_of(m);
    EXPECT_TRUE(m->accent_color.empty() && m->ai_instructions.empty());
    EXPECT_TRUE(m->voice_model.is_default() && m->language_model.is_default());
    EXPECT_TRUE(m->languages.empty() && m->auto_activate_rules.empty());
    EXPECT_FALSE(m->improve_enabled || m->is_builtin);
    EXPECT_TRUE(m->is_deletable);
    EXPECT_EQ(m->context, ModeContextConfig{});
    EXPECT_EQ(
        write_json(*m).dump(),
        R"({"id":"m1","name":"Mail","icon":null,"logo_slug":null,"logo_domain":null,)"
        R"("accent_color":"","ai_instructions":"","improve_enabled":false,)"
        R"("context":{"enabled":false,"read_app":false,"app_content_depth":null,)"
        R"("read_clipboard":false,"read_selection":false,"include_system_info":false},)"
        R"("auto_activate_rules":[],"is_builtin":false,"is_deletable":true,)"
        R"("created_at":"2024-05-01T08:00:00+00:00","updated_at":"2024-05-01T08:00:00+00:00"})");
}

TEST(ModeJson, KeysAliasesAndArrayLength) {
    auto with = [](std::string_view more) {
        std::string s(kMinimalMode);
        s.pop_back();
        return s + ", " + std::string(more) + "}";
    };
    EXPECT_EQ(
        error_of(json::read_text<DictationMode>(R"({"id": "x", "name": "y", "updated_at": ""})"))
            .substr(0, 26),
        "missing field `created_at`");
    auto polish = json::read_text<DictationMode>(with(R"("polish": true)"));
    ASSERT_TRUE(polish);
    EXPECT_TRUE(polish->improve_enabled);
    EXPECT_TRUE(write_json(*polish).contains("improve_enabled"));
    // `polish` and `improve_enabled` fill one field, so giving both is a duplicate although the
    // keys differ and the values agree. The error names the field, not the alias.
    EXPECT_NE(
        error_of(json::read_text<DictationMode>(with(R"("polish": true, "improve_enabled": true)")))
            .find("duplicate field `improve_enabled`"),
        std::string::npos);
    // Leaving these keys out gives their defaults, but an explicit null is refused. The optional
    // `icon`, in contrast, is itself written as null when unset.
    for (std::string_view bad :
         {R"("languages": null)", R"("context": null)", R"("is_deletable": null)"})
        EXPECT_FALSE(json::read_text<DictationMode>(with(bad))) << bad;
    auto icon = json::read_text<DictationMode>(with(R"("icon": "")"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->icon, "");

    // The word `inherit` is recognised after trimming and in any letter case, so ` INHERIT ` makes
    // a default reference. Its key then vanishes on writing, and the `model_id` of `x` with it. A
    // provider without a model is no default and is written with an empty `model_id`.
    auto inheriting = json::read_text<DictationMode>(with(
        R"("voice_model": {"provider": " INHERIT ", "model_id": "x"}, "language_model": {"provider": "groq"})"));
    ASSERT_TRUE(inheriting);
    auto out = write_json(*inheriting);
    EXPECT_FALSE(out.contains("voice_model"));
    EXPECT_EQ(out["language_model"].dump(), R"({"provider":"groq","model_id":""})");

    auto array = nlohmann::json::array();
    // Positional form, in the order the object is written, with the three omitted keys taking
    // indexes 7 to 9 and `improve_enabled` index 10. Adding or moving a field shifts these places.
    // The list stops at 16, one short, so that `updated_at` is missing.
    std::vector<nlohmann::json> fields = {"m1",
                                          "Mail",
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          "",
                                          "",
                                          nlohmann::json::object(),
                                          nlohmann::json::object(),
                                          nlohmann::json::array(),
                                          false,
                                          nlohmann::json::object(),
                                          nlohmann::json::array(),
                                          false,
                                          true,
                                          "c"};
    for (auto& f : fields) array.push_back(f);
    EXPECT_NE(error_of(json::read_parsed<DictationMode>(array))
                  .find("invalid length 16, expected struct DictationMode with 17 elements"),
              std::string::npos);
    array.push_back("u");
    EXPECT_TRUE(json::read_parsed<DictationMode>(array));
    array.push_back("extra");
    EXPECT_FALSE(json::read_parsed<DictationMode>(array));
}

TEST(ModeJson, ContextDepthAndRules) {
    // With `read_app` on and no depth given, the depth falls back to Extended, while an explicit
    // `off` wins over the flag. Code that needs the depth must therefore ask `effective_depth()`,
    // not the stored key.
    auto depth = json::read_text<ModeContextConfig>(R"({"read_app": true})");
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->effective_depth(), AppContentDepth::Extended);
    depth = json::read_text<ModeContextConfig>(R"({"read_app": true, "app_content_depth": "off"})");
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->effective_depth(), AppContentDepth::Off);
    // Variant names match by exact case. Column 31 is the closing quote of the value: the quoted
    // key ends at column 20, the colon and space take 21 and 22, and the nine characters of
    // `"Focused"` run from 23 to 31.
    EXPECT_EQ(error_of(json::read_text<ModeContextConfig>(R"({"app_content_depth": "Focused"})")),
              "app_content_depth: unknown variant `Focused`, expected one of `off`, `label`, "
              "`focused`, `extended` at line 1 column 31");
    // A variant may also come as an object with its name as the key and null as the value.
    // `read_app` is absent here, so an explicit depth holds without that flag.
    auto focused =
        json::read_text<ModeContextConfig>(R"({"app_content_depth": {"focused": null}})");
    ASSERT_TRUE(focused);
    EXPECT_EQ(diagnostic_name(focused->effective_depth()), "Focused");

    // Pattern types are stored in mixed case, unlike the lower-case depths above. `os` falls back
    // to Any, but `pattern_type` has no fallback.
    auto rule = json::read_text<AutoActivateRule>(
        R"({"app_pattern": "kate", "pattern_type": "ProcessName"})");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->os, AutoActivateOs::Any);
    EXPECT_FALSE(json::read_text<AutoActivateRule>(R"({"app_pattern": "kate"})"));
    EXPECT_FALSE(json::read_text<AutoActivateRule>(
        R"({"app_pattern": "k", "pattern_type": "processname"})"));
    EXPECT_NE(error_of(json::read_text<AutoActivateRule>(R"(["kate"])"))
                  .find("invalid length 1, expected struct AutoActivateRule with 3 elements"),
              std::string::npos);
}

TEST(CommandJson, MinimalCommandAndActionForms) {
    auto cmd = json::read_text<VoiceCommandItem>(R"({"id": "c", "name": "N"})");
    ASSERT_TRUE(cmd) << error_of(cmd);
    EXPECT_EQ(write_json(*cmd).dump(),
              R"({"id":"c","name":"N","description":"","icon":"","category":"custom",)"
              R"("is_builtin":false,"enabled":true,"triggers":[],"trigger_match":"prefix",)"
              R"("selection_requirement":"none","context":{"include_selection":false,)"
              R"("include_clipboard":false,"include_app":false,"include_url":false},)"
              R"("action":{"kind":"ai_prompt","system_prompt":""},"delivery":"instant_insert",)"
              R"("created_at":"","updated_at":""})");
    EXPECT_EQ(error_of(json::read_text<VoiceCommandItem>(R"({"id": "c"})")).substr(0, 20),
              "missing field `name`");
    // The array form may stop early once the fields without a fallback are there, here `id` and
    // `name`. A mode array must run to its last element, because `updated_at` ends it.
    EXPECT_TRUE(json::read_text<VoiceCommandItem>(R"(["c", "N"])"));
    EXPECT_FALSE(json::read_text<VoiceCommandItem>(R"(["c"])"));

    struct Case {
        std::string_view action;
        std::string_view written;  // empty: fails with `error`
        std::string_view error = {};
    };
    // `kind` picks the variant and may follow other keys, as in the `tag` row. Keys the variant
    // lacks are dropped, as `url` is for `clipboard`. A repeated field is an error, but headers
    // are a map, where the later `2` replaces `1`. In array form the first element is the kind and
    // the rest are its fields, so `clipboard`, which has none, refuses a second element.
    const Case cases[] = {
        {R"({"system_prompt": "x"})", "", "missing field `kind`"},
        {R"({"kind": "Webhook"})", "",
         "kind: unknown variant `Webhook`, expected one of `ai_prompt`, "
         "`note`, `search`, `open_url`, `clipboard`, `key_press`, "
         "`punctuation`, `webhook`"},
        {R"({"tag": null, "kind": "note"})", R"({"kind":"note","tag":null})"},
        {R"({"kind": "note"})", R"({"kind":"note","tag":null})"},
        {R"({"kind": "clipboard", "url": "x"})", R"({"kind":"clipboard"})"},
        {R"({"kind": "webhook"})", R"({"kind":"webhook","url":"","method":"","headers":{}})"},
        {R"({"kind": "webhook", "headers": {"A": "1", "A": "2"}})",
         R"({"kind":"webhook","url":"","method":"","headers":{"A":"2"}})"},
        {R"({"kind": "webhook", "headers": {"A": 1}})", "",
         "headers.A: invalid type: integer, expected a string"},
        {R"({"kind": "search", "engine": "", "url_template": null})",
         R"({"kind":"search","engine":"","url_template":null})"},
        {R"({"kind": "key_press", "key": "enter", "key": "tab"})", "", "duplicate field `key`"},
        {R"({"kind": "note", "kind": "note"})", "", "duplicate field `kind`"},
        {R"(["open_url", "https://example.org/{speech}"])",
         R"({"kind":"open_url","url_template":"https://example.org/{speech}"})"},
        {R"(["clipboard", 1])", "", "invalid length 2, expected fewer elements in array"},
        {R"(null)", "", "invalid type: null, expected internally tagged enum CommandActionSpec"},
        {R"({"kind": 3})", "", "kind: invalid type: integer `3`, expected variant identifier"},
    };
    for (const auto& c : cases) {
        // Doubled braces are literal to fmt and the single pair takes the action. Braces inside
        // the action, as in `{speech}`, pass through because arguments are not parsed as format
        // text.
        auto text = fmt::format(R"({{"id": "c", "name": "N", "action": {}}})", c.action);
        auto r = json::read_text<VoiceCommandItem>(text);
        if (c.written.empty()) {
            ASSERT_FALSE(r) << c.action;
            EXPECT_NE(error_of(r).find(c.error), std::string::npos) << error_of(r);
        } else {
            ASSERT_TRUE(r) << c.action << ": " << error_of(r);
            EXPECT_EQ(write_json(r->action).dump(), c.written);
        }
    }
}

TEST(CommandJson, EnumerationsMatchExactly) {
    auto category = json::read_text<CommandCategory>(R"({"dictation_keys": null})");
    ASSERT_TRUE(category);
    EXPECT_EQ(*category, CommandCategory::DictationKeys);
    EXPECT_FALSE(json::read_text<CommandCategory>(R"("Custom")"));
    EXPECT_FALSE(json::read_text<TriggerMatchKind>(R"("Prefix")"));
    EXPECT_EQ(*json::read_text<TriggerMatchKind>(R"("selection_intent")"),
              TriggerMatchKind::SelectionIntent);
    EXPECT_EQ(*json::read_text<SelectionRequirement>(R"("required")"),
              SelectionRequirement::Required);
    EXPECT_EQ(*json::read_text<CommandDeliveryMode>(R"("inherit_global")"),
              CommandDeliveryMode::inherit_global);
}

}  // namespace
}  // namespace orvel::config
