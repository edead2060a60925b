// The settings blob: what a device writes of its settings, how another
// device reads it back, and what applying it changes.
#include "sync/blobs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvel::sync {
namespace {

using config::AppConfig;
using config::ModeModelRef;
using nlohmann::json;

// Sender and receiver in these tests both start from this record. Its two stamps are fixed, so a
// field differs between two records just where a test changed it, and a later date set by hand is
// sure to win.
AppConfig record() {
    return AppConfig::default_config("2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00");
}

// Goes through the written text and parses it again, so the checks see what another device would
// see, including whether a key is missing or null. Text that is not valid JSON makes the parse
// throw, which fails the test.
json written(const AppConfig& c) {
    return json::parse(write_settings_blob(SyncSettingsBlob::from_config(c, "rev-1")));
}

// Plants a different secret in each place that holds keys: the speech key map, the single speech
// key and the provider key map.
TEST(SettingsBlob, CarriesNoProviderKeyAndNoSpeechEngineChoice) {
    AppConfig c = record();
    c.stt_config.api_keys = {{"groq", "gsk_secret_1"}};
    c.stt_config.api_key = "sk_secret_2";
    c.provider_keys = {{"openai", "sk_secret_3"}};
    const std::string text = write_settings_blob(SyncSettingsBlob::from_config(c, "r"));
    for (const char* secret : {"gsk_secret_1", "sk_secret_2", "sk_secret_3"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // The text search shows that no secret reaches the output. This shows that the speech keys are
    // already dropped while the blob is built, before any writing.
    auto blob = SyncSettingsBlob::from_config(c, "r");
    EXPECT_TRUE(blob.stt_config.api_keys.empty());
    EXPECT_FALSE(blob.stt_config.api_key);
    // An ordered parse is needed here: plain json sorts its keys, so begin() would give the
    // alphabetically first key and not the first one written.
    const auto j = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(j.begin().key(), "updated_at");
    // Pins the exact number of speech fields that travel. A field added to or taken from that part
    // of the blob has to change this number too.
    EXPECT_EQ(j["stt_config"].size(), 3u);
}

TEST(SettingsBlob, FallbacksWhenBuilding) {
    AppConfig c = record();
    // Without the default mode, nothing stored in it can take part, and the values checked below
    // come from the record's own fields or from fixed fallbacks.
    std::erase_if(c.modes, [](const auto& m) { return m.id == "default"; });
    c.languages.clear();
    // "inherit" is recognised despite the spaces and capitals. Such a reference is written as the
    // provider "groq" with an empty model.
    c.voice_model = {"  INHERIT ", ""};
    c.language_model = {};
    // The older pair of fields is written as it stands because language_model names no provider.
    // The second half of the test shows the other case.
    c.default_llm_provider = "legacy-provider";
    c.default_llm_model = "legacy-model";
    auto j = written(c);
    EXPECT_EQ(j["languages"], json::array({"en"}));
    EXPECT_EQ(j["voice_model"]["provider"], "groq");
    EXPECT_EQ(j["voice_model"]["model_id"], "");
    EXPECT_EQ(j["language_model"]["provider"], "");
    EXPECT_EQ(j["default_llm_provider"], "legacy-provider");
    EXPECT_EQ(j["default_llm_model"], "legacy-model");

    // Once language_model names a provider, the older pair is ignored as a whole: the blank model
    // becomes null and does not fall back to "legacy-model".
    c.language_model = {"anthropic", "  "};
    j = written(c);
    EXPECT_EQ(j["default_llm_provider"], "anthropic");
    EXPECT_TRUE(j["default_llm_model"].is_null());
}

// The stored value is an optional inside an optional: outer empty means nothing to say, inner
// empty means explicitly cleared, and a string is a choice. In JSON these are a missing key, null
// and a string.
TEST(SettingsBlob, LocaleInThreeStates) {
    struct Case {
        config::UiLocale stored;
        std::optional<json> written;  // none: the key is left out
    };
    // "FR " is trimmed and lowered to "fr". "de" is not accepted as a locale, so its key is left
    // out just as if nothing were stored.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {std::optional<std::string>(), json(nullptr)},
        {std::optional<std::string>("FR "), json("fr")},
        {std::optional<std::string>("de"), std::nullopt},
    };
    for (const auto& c : cases) {
        AppConfig r = record();
        r.ui_locale = c.stored;
        auto j = written(r);
        if (c.written)
            EXPECT_EQ(j["ui_locale"], *c.written);
        else
            EXPECT_FALSE(j.contains("ui_locale"));
    }
    struct Apply {
        const char* blob_value;  // raw JSON, or nullptr for no key
        config::UiLocale before;
        config::UiLocale after;
    };
    // With "fr" stored, "ES" becomes "es", the unaccepted "de" changes nothing, null clears the
    // choice, and a missing key keeps it. Null and a missing key must stay apart, or a device
    // could not pass on a cleared choice.
    const Apply applies[] = {
        {"\"ES\"", std::optional<std::string>("fr"), std::optional<std::string>("es")},
        {"\"de\"", std::optional<std::string>("fr"), std::optional<std::string>("fr")},
        {"null", std::optional<std::string>("fr"), std::optional<std::string>()},
        {nullptr, std::optional<std::string>("fr"), std::optional<std::string>("fr")},
    };
    for (const auto& a : applies) {
        auto j = written(record());
        // Whatever the default record writes for this key is removed first, so the nullptr case
        // really tests a blob without it.
        j.erase("ui_locale");
        if (a.blob_value) j["ui_locale"] = json::parse(a.blob_value);
        auto blob = read_settings_blob(j.dump());
        ASSERT_TRUE(blob) << blob.error().message();
        AppConfig r = record();
        r.ui_locale = a.before;
        blob->apply_to(r);
        EXPECT_EQ(r.ui_locale, a.after) << (a.blob_value ? a.blob_value : "(none)");
    }
}

TEST(SettingsBlob, ReadingRules) {
    auto j = written(record());
    EXPECT_TRUE(read_settings_blob(j.dump()));
    // updated_at is required, and the error has to name it. Unknown keys, as in the next case, are
    // ignored.
    auto missing = j;
    missing.erase("updated_at");
    auto r = read_settings_blob(missing.dump());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("updated_at"), std::string::npos);
    auto extra = j;
    extra["something_new"] = {1, 2};
    EXPECT_TRUE(read_settings_blob(extra.dump()));
    std::string twice = j.dump();
    // The duplicate is inserted into the text right after the opening brace, because a json object
    // holds a key once and could not produce it.
    twice.insert(1, "\"min_hold_ms\":5,");
    EXPECT_FALSE(read_settings_blob(twice));
    auto scalar = read_settings_blob("7");
    ASSERT_FALSE(scalar);
    EXPECT_NE(scalar.error().message().find("struct SyncSettingsBlob"), std::string::npos);
    EXPECT_FALSE(read_settings_blob("{\"ui_locale\": nul}"));

    // The two flags have opposite defaults, true and false, so filling missing fields with zero
    // values would fail one of the checks.
    auto defaults = j;
    defaults.erase("return_to_origin");
    defaults.erase("pause_media_during_dictation");
    auto blob = read_settings_blob(defaults.dump());
    ASSERT_TRUE(blob);
    EXPECT_TRUE(blob->return_to_origin);
    EXPECT_FALSE(blob->pause_media_during_dictation);
}

// Applying mixes three rules: some fields are overwritten by the blob, the hotkeys and speech keys
// stay local, and commands are merged by id.
TEST(SettingsBlob, ApplyKeepsHotkeysAndEngineAndMergesCommands) {
    AppConfig remote = record();
    remote.hotkey = "Ctrl+Alt+H";
    remote.command_config.hotkey = "Ctrl+Alt+C";
    remote.min_hold_ms = 450;
    remote.stt_config.vad_preset = config::VADPreset::Balanced;
    remote.language_model = {"", ""};
    remote.voice_model = {"openai", "whisper-1"};
    remote.removed_builtin_ids = {};
    remote.voice_capture_press_enter = true;
    // Finds the first command outside three built-ins that get special handling, so that an
    // ordinary one is renamed. The index also fits the local record: both start from the same
    // defaults, and the local extra command is appended at the end.
    std::size_t pick = 0;
    while (pick < remote.commands.size() &&
           (remote.commands[pick].id == "builtin-spoken-punctuation" ||
            remote.commands[pick].id == "builtin-press-enter" ||
            remote.commands[pick].id == "builtin-quick-edits"))
        ++pick;
    ASSERT_LT(pick, remote.commands.size());
    remote.commands[pick].name = "renamed remotely";
    // Later than the stamp in the default record, so the renamed command wins over the local one.
    remote.commands[pick].updated_at = "2025-06-01T00:00:00+00:00";

    AppConfig local = record();
    local.hotkey = "Ctrl+Space";
    local.command_config.hotkey = "Alt+C";
    local.stt_config.api_keys = {{"groq", "keep-me"}};
    local.language_model = {"anthropic", "claude"};
    // The remote list is empty, and it must replace this one: an empty list is a value, not a sign
    // that there is nothing to apply.
    local.removed_builtin_ids = {"x"};
    // An id the blob does not contain. It must survive, which shows that commands are merged and
    // not replaced as a list.
    const std::string local_only_id = "custom-local";
    config::VoiceCommandItem mine;
    mine.id = local_only_id;
    mine.updated_at = "2025-01-01T00:00:00+00:00";
    local.commands.push_back(mine);

    // Sends the blob through its text, so a setting that the writer or reader loses cannot reach
    // the local record.
    auto blob = read_settings_blob(
        write_settings_blob(SyncSettingsBlob::from_config(remote, "2025-06-02T00:00:00+00:00")));
    ASSERT_TRUE(blob);
    blob->apply_to(local);
    EXPECT_EQ(local.hotkey, "Ctrl+Space");
    EXPECT_EQ(local.command_config.hotkey, "Alt+C");
    EXPECT_EQ(local.min_hold_ms, 450u);
    EXPECT_EQ(local.stt_config.api_keys.at("groq"), "keep-me");
    EXPECT_EQ(local.language_model, (ModeModelRef{"", ""}));  // an empty reference clears
    EXPECT_EQ(local.voice_model, (ModeModelRef{"openai", "whisper-1"}));
    EXPECT_TRUE(local.removed_builtin_ids.empty());
    EXPECT_EQ(local.commands[pick].name, "renamed remotely");
    bool kept = false;
    for (const auto& c : local.commands) {
        if (c.id == local_only_id) kept = true;
        // This command's switch follows voice_capture_press_enter, which the remote record set to
        // true.
        if (c.id == "builtin-press-enter") {
            EXPECT_TRUE(c.enabled);
        }
        // This one follows the local formatting.voice_commands flag as it stands after applying.
        if (c.id == "builtin-quick-edits") {
            EXPECT_EQ(c.enabled, local.formatting.voice_commands);
        }
    }
    EXPECT_TRUE(kept);
    // The default mode mirrors the record's voice model, so applying has to update both together.
    for (const auto& m : local.modes)
        if (m.id == "default") {
            EXPECT_EQ(m.voice_model, local.voice_model);
        }
}

// An "inherit" voice reference counts as no choice, unlike the empty language reference in the
// test before, which clears.
TEST(SettingsBlob, DefaultVoiceReferenceNeverReplacesTheLocalOne) {
    auto j = written(record());
    j["voice_model"] = {{"provider", "inherit"}, {"model_id", ""}};
    j.erase("language_model");
    // With no language_model key, the reference is built from this older field after trimming,
    // giving "mistral" and an empty model. The older field itself ends up unset, so the choice is
    // held in one place.
    j["default_llm_provider"] = "  mistral  ";
    j.erase("default_llm_model");
    auto blob = read_settings_blob(j.dump());
    ASSERT_TRUE(blob) << blob.error().message();
    AppConfig local = record();
    local.voice_model = {"deepgram", "nova"};
    blob->apply_to(local);
    EXPECT_EQ(local.voice_model, (ModeModelRef{"deepgram", "nova"}));
    EXPECT_EQ(local.language_model, (ModeModelRef{"mistral", ""}));
    EXPECT_FALSE(local.default_llm_provider);
}

}  // namespace
}  // namespace orvel::sync
