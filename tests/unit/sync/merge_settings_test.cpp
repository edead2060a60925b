// Merging pulled modes, voice commands, the settings blob and the provider
// keys into a settings record: each family's newer-wins rule and its ties.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/modes_json.hpp"
#include "sync/blobs.hpp"
#include "sync/crypto.hpp"
#include "sync/merge.hpp"

namespace orvel::sync {
namespace {

using config::AppConfig;
using config::AutoActivateOs;
using config::AutoActivateRule;
using config::DictationMode;
using config::ModeModelRef;
using config::VoiceCommandItem;

// Three stamps in rising order with the same offset. Most cases below pit one as the local stamp
// against another as the pulled one, and kMid on both sides gives a tie.
constexpr const char* kOld = "2025-01-01T00:00:00+00:00";
constexpr const char* kMid = "2025-02-01T00:00:00+00:00";
constexpr const char* kNew = "2025-03-01T00:00:00+00:00";

AppConfig base_record() {
    return AppConfig::default_config(kOld, kOld);
}

// The id also goes into the name, and updated_at is the stamp that decides which side wins.
// Models, languages and rules keep their defaults unless a test sets them.
DictationMode custom_mode(const std::string& id, const std::string& updated_at) {
    DictationMode m;
    m.id = id;
    m.name = "Mode " + id;
    m.accent_color = "#123456";
    m.created_at = kOld;
    m.updated_at = updated_at;
    return m;
}

// Builds a live item as a pull would deliver it: the mode as JSON, its stamp repeated beside the
// payload, and a final 0 where deletion() puts 1.
PullItem mode_item(const DictationMode& m) {
    return PullItem{m.id, "modes", config::write_json(m).dump(), m.updated_at, 0};
}

// Like custom_mode, but with a trigger made from the id. It is not marked as built-in, so tests of
// built-in commands set is_builtin themselves.
VoiceCommandItem custom_command(const std::string& id, const std::string& updated_at) {
    VoiceCommandItem c;
    c.id = id;
    c.name = "Command " + id;
    c.triggers = {"do " + id};
    c.created_at = kOld;
    c.updated_at = updated_at;
    return c;
}

PullItem command_item(const VoiceCommandItem& c) {
    return PullItem{c.id, "commands", config::write_json(c).dump(), c.updated_at, 0};
}

// The payload is an empty object, so merging has to recognise a deletion by the final 1 and not by
// its content.
PullItem deletion(const std::string& bucket, const std::string& id) {
    return PullItem{id, bucket, "{}", kNew, 1};
}

// The pointer leads into the record's own vector and stops being valid once a merge adds or
// removes modes. Look the mode up again after each pull; null means it is not there.
const DictationMode* find_mode(const AppConfig& c, const std::string& id) {
    for (const auto& m : c.modes)
        if (m.id == id) return &m;
    return nullptr;
}

// The same lifetime applies as for find_mode: search again after every merge.
const VoiceCommandItem* find_command(const AppConfig& c, const std::string& id) {
    for (const auto& m : c.commands)
        if (m.id == id) return &m;
    return nullptr;
}

AutoActivateRule rule(const std::string& pattern, AutoActivateOs os) {
    AutoActivateRule r;
    r.app_pattern = pattern;
    r.os = os;
    return r;
}

// Each family has its own rank, and unknown names, the empty one included, share the last rank, 6,
// behind all known ones.
TEST(MergeRank, FamiliesInOrder) {
    const std::pair<const char*, int> table[] = {
        {"modes", 0},   {"commands", 1},   {"settings", 2}, {"provider_keys", 3},
        {"entries", 4}, {"dictionary", 5}, {"other", 6},    {"", 6}};
    for (auto [bucket, rank] : table) EXPECT_EQ(rank_bucket(bucket), rank) << bucket;
}

// The first list is the winner's, the second the loser's, and the third argument is the current
// system. The winner's rules come first, followed by those of the loser's rules that it does not
// overrule.
TEST(MergeAutoActivate, WinnerStandsPerSystem) {
    const auto linux_a = rule("a", AutoActivateOs::Linux);
    const auto linux_b = rule("b", AutoActivateOs::Linux);
    const auto win = rule("w", AutoActivateOs::Windows);
    const auto mac = rule("m", AutoActivateOs::MacOs);
    const auto any = rule("x", AutoActivateOs::Any);
    // linux_b is dropped because the winner has a Linux rule of its own. The Windows rule stays,
    // as the winner has none for that system.
    auto merged = merge_auto_activate_rules({linux_a}, {linux_b, win}, AutoActivateOs::Linux);
    EXPECT_EQ(merged, (std::vector<AutoActivateRule>{linux_a, win}));
    // The winner has no rules at all, yet linux_b still goes: for the current system an empty list
    // means the rules were removed. The Mac rule is kept.
    merged = merge_auto_activate_rules({}, {linux_b, mac}, AutoActivateOs::Linux);
    EXPECT_EQ(merged, (std::vector<AutoActivateRule>{mac}));
    // A rule for any system is not counted as a Linux rule, so it stays beside linux_a.
    merged = merge_auto_activate_rules({linux_a}, {any}, AutoActivateOs::Linux);
    EXPECT_EQ(merged, (std::vector<AutoActivateRule>{linux_a, any}));
}

TEST(MergeModes, NewerOrEqualPulledReplacesOlderStays) {
    struct Case {
        const char* local;
        const char* pulled;
        bool replaced;
    };
    // The local mode stays when its stamp is later. A tie goes to the pulled one, and so does a
    // pulled stamp that cannot be read as a time, even against kNew.
    const Case cases[] = {
        {kOld, kNew, true}, {kNew, kOld, false}, {kMid, kMid, true}, {kNew, "not a time", true}};
    for (const auto& c : cases) {
        // A fresh record for each case, since a pull changes it and would affect the next
        // comparison.
        AppConfig s = base_record();
        auto local = custom_mode("m1", c.local);
        local.name = "local";
        // The two sides name different systems, so whichever wins, the loser's rule has nothing to
        // clash with and the merged mode has two.
        local.auto_activate_rules = {rule("code", AutoActivateOs::Linux)};
        s.modes.push_back(local);
        auto pulled = custom_mode("m1", c.pulled);
        pulled.name = "pulled";
        pulled.auto_activate_rules = {rule("slack", AutoActivateOs::Windows)};
        ASSERT_TRUE(apply_mode_pull(s, mode_item(pulled)));
        const auto* m = find_mode(s, "m1");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name, c.replaced ? "pulled" : "local") << c.local << " vs " << c.pulled;
        // Both sides keep the rules of the systems the winner has none for.
        EXPECT_EQ(m->auto_activate_rules.size(), 2u);
    }
}

// Models and languages belong to the record, not to the stored mode. A pulled mode that still
// carries them has them moved into the record if it holds its initial values, and is itself stored
// without them.
TEST(MergeModes, StoredModeCarriesNoModelsButFillsInitialSettings) {
    AppConfig s = base_record();
    // These three values are the initial state that allows filling. It is the value that counts,
    // so a record set back to it would be filled again.
    s.voice_model = config::fallback_voice_ref();
    s.language_model = ModeModelRef{};
    s.languages = {"en"};
    auto pulled = custom_mode("m2", kNew);
    pulled.voice_model = {"openai", "whisper-1"};
    pulled.language_model = {"anthropic", "claude"};
    pulled.languages = {"fr", "de"};
    ASSERT_TRUE(apply_mode_pull(s, mode_item(pulled)));
    const auto* m = find_mode(s, "m2");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->voice_model.provider.empty());
    EXPECT_TRUE(m->language_model.provider.empty());
    EXPECT_TRUE(m->languages.empty());
    EXPECT_EQ(s.voice_model, (ModeModelRef{"openai", "whisper-1"}));
    EXPECT_EQ(s.language_model, (ModeModelRef{"anthropic", "claude"}));
    EXPECT_EQ(s.languages, (std::vector<std::string>{"fr", "de"}));

    // Settings that no longer hold their initial values are left alone.
    auto other = custom_mode("m3", kNew);
    other.voice_model = {"deepgram", "nova"};
    // The record's voice model became "openai" in the first pull and is no longer the fallback, so
    // this mode's "deepgram" is not taken over.
    ASSERT_TRUE(apply_mode_pull(s, mode_item(other)));
    EXPECT_EQ(s.voice_model, (ModeModelRef{"openai", "whisper-1"}));
}

// A pulled default mode is not stored as a mode. It serves as a carrier of models, so the number
// of modes must not change.
TEST(MergeModes, PulledDefaultModeOnlyCarriesModels) {
    AppConfig s = base_record();
    s.sync_last_merged_settings_at = kNew;  // the local settings are newer
    s.voice_model = config::fallback_voice_ref();
    const auto modes_before = s.modes.size();
    auto pulled = custom_mode("default", kOld);
    pulled.voice_model = {"openai", "whisper-1"};
    ASSERT_TRUE(apply_mode_pull(s, mode_item(pulled)));
    // The fallback is replaced although the pulled stamp is older than the last settings merge: a
    // record with no real choice takes what it is given.
    EXPECT_EQ(s.voice_model, (ModeModelRef{"openai", "whisper-1"}));  // still the fallback before
    EXPECT_EQ(s.modes.size(), modes_before);

    // Now the record holds a real choice, and its settings were merged at kNew, later than the
    // pulled kOld, so "deepgram" must not replace it.
    s.voice_model = {"groq", "whisper-large"};
    pulled.voice_model = {"deepgram", "nova"};
    ASSERT_TRUE(apply_mode_pull(s, mode_item(pulled)));
    EXPECT_EQ(s.voice_model, (ModeModelRef{"groq", "whisper-large"}));
}

TEST(MergeModes, DeletionsExceptTheTwoProtectedIds) {
    AppConfig s = base_record();
    s.modes.push_back(custom_mode("m1", kOld));
    // Deletions made here and not yet confirmed. Pulling the deletion of "m1" settles that entry,
    // while "m9" must stay until its own is dealt with.
    s.sync_pending_mode_deletes = {"m1", "m9"};
    const auto before = s.modes.size();
    // Deleting a protected mode succeeds without effect. Returning an error instead would turn a
    // harmless item into a failed merge.
    ASSERT_TRUE(apply_mode_pull(s, deletion("modes", "default")));
    ASSERT_TRUE(apply_mode_pull(s, deletion("modes", "voice")));
    EXPECT_EQ(s.modes.size(), before);
    ASSERT_TRUE(apply_mode_pull(s, deletion("modes", "m1")));
    EXPECT_FALSE(find_mode(s, "m1"));
    EXPECT_EQ(s.sync_pending_mode_deletes, (std::vector<std::string>{"m9"}));
}

// The first payload is cut off and the second has text after a complete object. Both must be
// reported, not skipped as if the item had been merged.
TEST(MergeModes, UnreadablePayloadIsAnError) {
    AppConfig s = base_record();
    EXPECT_FALSE(apply_mode_pull(s, PullItem{"m1", "modes", "{\"id\":", kNew, 0}));
    EXPECT_FALSE(apply_mode_pull(s, PullItem{"m1", "modes", "{} x", kNew, 0}));
}

TEST(MergeCommands, NewerWinsTiesToThePulledOne) {
    struct Case {
        const char* local;
        const char* pulled;
        bool replaced;
    };
    // The same rule as for modes: a later local stamp keeps the local command, and kMid against
    // kMid goes to the pulled one.
    const Case cases[] = {{kOld, kNew, true}, {kNew, kOld, false}, {kMid, kMid, true}};
    for (const auto& c : cases) {
        AppConfig s = base_record();
        auto local = custom_command("c1", c.local);
        local.name = "local";
        s.commands.push_back(local);
        auto pulled = custom_command("c1", c.pulled);
        pulled.name = "pulled";
        ASSERT_TRUE(apply_command_pull(s, command_item(pulled)));
        EXPECT_EQ(find_command(s, "c1")->name, c.replaced ? "pulled" : "local");
    }
}

TEST(MergeCommands, BuiltInDeletionsAndSpokenPunctuation) {
    AppConfig s = base_record();
    // The command is already gone before its deletion arrives. Its id must still be noted as
    // removed, exactly once, so noting cannot depend on finding the command.
    std::erase_if(s.commands, [](const auto& c) { return c.id == "builtin-web-search"; });
    s.sync_pending_command_deletes = {"custom-x"};
    ASSERT_TRUE(apply_command_pull(s, deletion("commands", "builtin-web-search")));
    EXPECT_EQ(std::count(s.removed_builtin_command_ids.begin(), s.removed_builtin_command_ids.end(),
                         "builtin-web-search"),
              1);
    // A custom id is cleared from the pending list but not noted as a removed built-in, since that
    // list is for built-in ids.
    ASSERT_TRUE(apply_command_pull(s, deletion("commands", "custom-x")));
    EXPECT_TRUE(s.sync_pending_command_deletes.empty());
    EXPECT_EQ(std::count(s.removed_builtin_command_ids.begin(), s.removed_builtin_command_ids.end(),
                         "custom-x"),
              0);

    // A pulled live built-in that is appended is no longer "removed".
    auto back = custom_command("builtin-web-search", kNew);
    back.is_builtin = true;
    ASSERT_TRUE(apply_command_pull(s, command_item(back)));
    EXPECT_TRUE(find_command(s, "builtin-web-search"));
    EXPECT_EQ(std::count(s.removed_builtin_command_ids.begin(), s.removed_builtin_command_ids.end(),
                         "builtin-web-search"),
              0);

    // The command is put in the record and then pulled as well. Afterwards neither copy may
    // remain: this id is not kept as a command, even when the pulled one is live.
    auto punct = custom_command("builtin-spoken-punctuation", kNew);
    s.commands.push_back(punct);
    ASSERT_TRUE(apply_command_pull(s, command_item(punct)));
    EXPECT_FALSE(find_command(s, "builtin-spoken-punctuation"));
}

// The command and the voice_capture_press_enter setting describe one switch. Pulling the command
// turned off must turn the setting off too, or the two would disagree.
TEST(MergeCommands, PressEnterFollowsThePulledCommand) {
    AppConfig s = base_record();
    s.voice_capture_press_enter = true;
    // The stamp lies far ahead so that it beats whatever stamp the default record gave its own
    // copy of this command.
    auto enter = custom_command("builtin-press-enter", "2099-01-01T00:00:00+00:00");
    enter.enabled = false;
    enter.is_builtin = true;
    ASSERT_TRUE(apply_command_pull(s, command_item(enter)));
    EXPECT_FALSE(s.voice_capture_press_enter);
}

// The stamp goes into the blob and onto the item alike, so the tests hold whichever of the two is
// compared.
PullItem settings_item(const AppConfig& from, const std::string& stamp) {
    return PullItem{"_settings", "settings",
                    write_settings_blob(SyncSettingsBlob::from_config(from, stamp)), stamp, 0};
}

// Settings are stricter than modes and commands: the pulled blob must be strictly later, so a tie
// keeps the local settings. 300 is the default hold time and 777 the remote one, which shows
// whether the blob was applied.
TEST(MergeSettings, AppliedOnlyWhenLaterThanTheLastMerge) {
    AppConfig remote = base_record();
    remote.min_hold_ms = 777;
    AppConfig s = base_record();
    s.sync_last_merged_settings_at = kMid;
    ASSERT_TRUE(apply_settings_pull(s, settings_item(remote, kMid)));  // equal: no
    EXPECT_EQ(s.min_hold_ms, 300u);
    ASSERT_TRUE(apply_settings_pull(s, settings_item(remote, kOld)));  // earlier: no
    EXPECT_EQ(s.min_hold_ms, 300u);
    ASSERT_TRUE(apply_settings_pull(s, settings_item(remote, kNew)));
    EXPECT_EQ(s.min_hold_ms, 777u);
    // Applying also moves the merge stamp forward, so pulling the same blob again changes nothing.
    EXPECT_EQ(s.sync_last_merged_settings_at, kNew);
    // The empty object lacks the required updated_at. It is an error even though the item's stamp
    // is no later than the last merge.
    EXPECT_FALSE(apply_settings_pull(s, PullItem{"_settings", "settings", "{}", kNew, 0}));
}

// EXPECT is used because ASSERT returns without a value, which this function cannot do. On a
// failed sealing, value_or gives an empty payload instead of reading a missing result.
PullItem keys_item(const std::string& secret, const std::string& stamp, const std::string& map) {
    auto sealed = crypto::encrypt_provider_keys_json(secret, stamp, map);
    EXPECT_TRUE(sealed);
    return PullItem{"_keys", "provider_keys", sealed.value_or(""), stamp, 0};
}

TEST(MergeKeys, ReplacesTheWholeMapWhenNewer) {
    AppConfig s = base_record();
    s.provider_keys = {{"openai", "old"}, {"groq", "g"}};
    ASSERT_TRUE(
        apply_provider_keys_pull(s, keys_item("sec", kNew, R"({"openai":"new"})"), "sec", "cred"));
    // The pulled map replaces the local one as a whole, so "groq", which it lacks, disappears.
    // Merging key by key would bring back keys deleted on another device.
    EXPECT_EQ(s.provider_keys, (config::json::StringMap{{"openai", "new"}}));
    EXPECT_EQ(s.sync_last_merged_keys_at, kNew);
    // The envelope opened with the proper secret, so nothing has to be written back.
    EXPECT_FALSE(s.sync_config_dirty);
    // The same stamp again changes nothing.
    ASSERT_TRUE(apply_provider_keys_pull(s, keys_item("sec", kNew, R"({"openai":"other"})"), "sec",
                                         "cred"));
    EXPECT_EQ(s.provider_keys.at("openai"), "new");
}

// An empty map is the exception to replacing everything: it must not wipe the keys held here. The
// stamp still moves to kMid, so this envelope counts as handled.
TEST(MergeKeys, EmptyRemoteMapKeepsLocalKeysButMovesTheStamp) {
    AppConfig s = base_record();
    s.provider_keys = {{"openai", "mine"}};
    ASSERT_TRUE(apply_provider_keys_pull(s, keys_item("sec", kMid, "{}"), "sec", "cred"));
    EXPECT_EQ(s.provider_keys.at("openai"), "mine");
    EXPECT_EQ(s.sync_last_merged_keys_at, kMid);
}

// The envelope was sealed with "cred", not with "sec", so the first attempt fails and the
// credential is tried next, after trimming. The record is marked dirty so that a later push seals
// the keys with the proper secret.
TEST(MergeKeys, EnvelopeSealedWithTheCredentialOpensAndIsResealedLater) {
    AppConfig s = base_record();
    ASSERT_TRUE(apply_provider_keys_pull(s, keys_item("cred", kNew, R"({"groq":"g1"})"), "sec",
                                         "  cred \n"));
    EXPECT_EQ(s.provider_keys.at("groq"), "g1");
    EXPECT_TRUE(s.sync_config_dirty);
}

// Neither the secret nor the credential opens this one. Keys and merge stamp must both stay as
// they were: a moved stamp would make a later pull of the same envelope look handled, even with
// the right secret.
TEST(MergeKeys, WrongSecretIsDecryptFailedAndLosesNothing) {
    AppConfig s = base_record();
    s.provider_keys = {{"openai", "mine"}};
    auto r = apply_provider_keys_pull(s, keys_item("someone-else", kNew, R"({"openai":"x"})"),
                                      "sec", "cred");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decrypt_failed");
    EXPECT_EQ(s.provider_keys.at("openai"), "mine");
    EXPECT_FALSE(s.sync_last_merged_keys_at);
    // A tampered envelope: the same.
    auto item = keys_item("sec", kNew, R"({"openai":"x"})");
    auto j = nlohmann::json::parse(item.payload);
    std::string c = j["ciphertext"];
    // The secret is right this time. One character is swapped for another valid base64 one, so the
    // text decodes and the failure comes from the tag check.
    c[2] = c[2] == 'A' ? 'B' : 'A';
    j["ciphertext"] = c;
    item.payload = j.dump();
    EXPECT_FALSE(apply_provider_keys_pull(s, item, "sec", "cred"));
    EXPECT_EQ(s.provider_keys.at("openai"), "mine");
}

}  // namespace
}  // namespace orvel::sync
