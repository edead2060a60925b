// Mode and voice-command commands through the dispatcher: replies, errors,
// the events the windows receive and what config.json holds afterwards.
#include <thread>

#include "commands/modes.hpp"
#include "commands_fixture.hpp"
#include "config/mode_catalog.hpp"
#include "config/modes_json.hpp"

namespace orvel::test {
namespace {

using config::AppConfig;

// Builds a user-made mode that names a voice provider but no voice model and leaves the remaining
// fields at their defaults. The provider string is what decides readiness in these tests: "groq"
// is ready once its key is stored, "Groq" is refused as unknown, and "local" is refused because
// its model is missing. The timestamps are fixed and equal, so a test can tell whether a command
// rewrote them.
config::DictationMode user_mode(const std::string& id, const std::string& provider) {
    config::DictationMode m;
    m.id = id;
    m.name = "Mode " + id;
    m.voice_model.provider = provider;
    m.is_builtin = false;
    m.is_deletable = true;
    m.created_at = "2024-01-01T00:00:00+00:00";
    m.updated_at = m.created_at;
    return m;
}

// Adds two things to the shared command fixture: a record of the overlay texts the commands ask
// for, and a starter that puts a groq key, extra modes and the active mode into the first config.
// Each test then goes through call() or send() and compares the reply, the recorded events and the
// stored config.
class ModesTest : public CommandsTest {
protected:
    // Guards peeks while the hook appends to it, since commands may run on threads other than the
    // test's.
    std::mutex peeks_mutex;
    std::vector<std::string> peeks;

    void SetUp() override {
        CommandsTest::SetUp();
        // The hook is replaced after the base SetUp, so the recorder is the one in place when a
        // test starts. It keeps only the message and ignores the app handle.
        settings_services->schedule_overlay_idle_peek = [this](ipc::AppHandle*,
                                                               const std::string& m) {
            std::lock_guard lock(peeks_mutex);
            peeks.push_back(m);
        };
    }

    // "ready" modes use groq, whose key is stored; "Groq" is no known provider.
    void start_with_modes(std::vector<config::DictationMode> extra,
                          std::string active = "default") {
        start([&](AppConfig& c) {
            c.provider_keys["groq"] = "gsk-test-key";
            for (auto& m : extra) c.modes.push_back(m);
            c.active_mode_id = active;
            c.default_mode_id = active;
        });
    }
};

// Covers two kinds of refusal. An id that matches no mode gives "Unknown mode id", and ids are
// compared with case, so "Email" fails although "email" is a built-in. A mode that exists but
// cannot transcribe gives "voice_not_ready:" followed by a reason code. Only the start of the text
// is compared, because what follows the code is not part of this check.
TEST_F(ModesTest, SetActiveModeRefusesUnknownAndUnreadyModes) {
    start_with_modes({user_mode("broken", "Groq"), user_mode("offline", "local")});
    struct Case {
        std::string id;
        std::string error_prefix;
    };
    for (const Case& c :
         {Case{"nope", "Unknown mode id: nope"}, Case{"Email", "Unknown mode id: Email"},
          Case{"broken", "voice_not_ready:unknown_provider:"},
          Case{"offline", "voice_not_ready:local_model_missing:"}}) {
        auto r = call("set_active_mode", {{"modeId", c.id}});
        ASSERT_FALSE(r.ok) << c.id;
        // rfind with position 0 can match only at the very start, so a result of 0 means the text
        // begins with the prefix.
        EXPECT_EQ(r.text.rfind(c.error_prefix, 0), 0u) << r.text;
    }
    // Checked after all four refusals: neither the stored selection nor the windows may have
    // noticed any of them.
    EXPECT_EQ(stored().active_mode_id, "default");
    EXPECT_TRUE(app.events().empty());
    // An absent argument is a different error from a wrong one: it is reported under the name the
    // windows use, modeId, before any mode is looked up.
    auto missing = call("set_active_mode", json::object());
    EXPECT_EQ(
        missing.text,
        "invalid args `modeId` for command `set_active_mode`: command set_active_mode missing "
        "required key modeId");
}

// A successful switch has four visible effects: the selection is saved, the config is marked for
// sync with a revision, the windows get one mode-changed and one settings_updated, and the overlay
// shows the mode's name. A command without a result replies with the JSON text null.
TEST_F(ModesTest, SetActiveModeSavesAnnouncesAndPeeks) {
    start_with_modes({user_mode("ready", "groq")});
    auto r = call("set_active_mode", {{"modeId", "ready"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    const AppConfig file = stored();
    EXPECT_EQ(file.active_mode_id, "ready");
    // The default follows the active mode, so the choice is not limited to the active field.
    EXPECT_EQ(file.default_mode_id, "ready");
    EXPECT_TRUE(file.sync_config_dirty);
    ASSERT_TRUE(file.sync_settings_rev);
    auto changed = app.events("mode-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].payload, json("ready"));
    auto updated = app.events("settings_updated");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].payload["active_mode_id"], "ready");
    // The windows never see a provider key in the clear.
    EXPECT_NE(updated[0].payload["provider_keys"]["groq"], "gsk-test-key");
    EXPECT_EQ(peeks, std::vector<std::string>{"Mode: Mode ready"});

    // Back to the default mode: its display name is "Plain"; while recording
    // the overlay is left alone.
    state->is_recording->store(true);
    ASSERT_TRUE(call("set_active_mode", {{"modeId", "default"}}).ok);
    EXPECT_EQ(peeks.size(), 1u);
    state->is_recording->store(false);
    ASSERT_TRUE(call("set_active_mode", {{"modeId", "default"}}).ok);
    EXPECT_EQ(peeks.back(), "Mode: Plain");
}

// Uses the same kind of mode that is refused when it is not active. Since "broken" is already
// active, choosing it again is accepted. It is still a full save: the sync revision changes and
// mode-changed is sent once, so callers cannot treat a reselection as a no-op.
TEST_F(ModesTest, ReselectingTheActiveModeSkipsTheReadinessCheck) {
    start_with_modes({user_mode("broken", "Groq")}, "broken");
    const auto before = stored().sync_settings_rev;
    auto r = call("set_active_mode", {{"modeId", "broken"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(stored().sync_settings_rev, before);
    EXPECT_EQ(app.events("mode-changed").size(), 1u);
}

// Order of the list is a, b, c, default, and b is not ready because of its provider's spelling.
// From a the cycle passes over b to c, then goes to default, then wraps to a. The reply is the id
// of the mode that is now active, and each of the three steps announces one change.
TEST_F(ModesTest, CycleSkipsUnreadyModesAndWraps) {
    start([](AppConfig& c) {
        c.provider_keys["groq"] = "gsk-test-key";
        c.modes = {user_mode("a", "groq"), user_mode("b", "Groq"), user_mode("c", "groq")};
        c.active_mode_id = "a";
        c.default_mode_id = "a";
    });
    // The manager re-creates "default" at the end; it is ready too.
    auto first = call("cycle_mode");
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.value(), "c");
    EXPECT_EQ(stored().default_mode_id, "c");
    auto second = call("cycle_mode");
    EXPECT_EQ(second.value(), "default");
    auto third = call("cycle_mode");
    EXPECT_EQ(third.value(), "a");
    EXPECT_EQ(app.events("mode-changed").size(), 3u);
}

// With a single ready mode the search comes back to where it started. The reply is still the
// current id, but nothing is written, announced or reset.
TEST_F(ModesTest, CycleWithNothingElseReadyChangesNothing) {
    start([](AppConfig& c) {
        c.modes.erase(std::remove_if(c.modes.begin(), c.modes.end(),
                                     [](const auto& m) { return m.id != "default"; }),
                      c.modes.end());
        // The built-ins erased from the list are also recorded as removed, so the two fields agree
        // and "default" stays the only mode to land on.
        c.removed_builtin_ids = {"email", "message", "notes", "coding", "document"};
        c.provider_keys["groq"] = "gsk-test-key";
    });
    int resets = 0;
    settings_services->reset_overlay_state = [&](ipc::AppHandle*) { ++resets; };
    // The revision is read after start, so the comparison covers only what cycle_mode does and not
    // the writes of loading the config.
    const auto rev = stored().sync_settings_rev;
    auto r = call("cycle_mode");
    EXPECT_EQ(r.value(), "default");
    EXPECT_EQ(stored().sync_settings_rev, rev);
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(resets, 0);  // one ready mode: unchanged, overlay untouched
}

// The toggle acts on the active mode, here "email", and replies with the new value rather than the
// old one. Each toggle is a settings change and sends settings_updated, but the selection stays
// the same, so mode-changed must not appear.
TEST_F(ModesTest, TogglePolishTwiceRestoresTheValue) {
    start_with_modes({}, "email");
    const bool before = mode(stored(), "email")->improve_enabled;
    EXPECT_EQ(call("toggle_polish_from_overlay").value(), !before);
    EXPECT_EQ(mode(stored(), "email")->improve_enabled, !before);
    EXPECT_EQ(call("toggle_polish_from_overlay").value(), before);
    EXPECT_EQ(mode(stored(), "email")->improve_enabled, before);
    EXPECT_EQ(app.events("settings_updated").size(), 2u);
    EXPECT_TRUE(app.events("mode-changed").empty());
}

// The caller's mode is a proposal: the command keeps the name and texts but decides identity,
// flags and times itself. The request deliberately claims to be built-in and undeletable, has no
// id, a blank accent and its own engines and languages, so each of these has to be replaced or
// dropped.
TEST_F(ModesTest, CreateModeAssignsIdTimesAndDropsModelChoices) {
    start_with_modes({});
    auto sent = user_mode("", "openai");
    sent.accent_color = "   ";
    sent.is_builtin = true;
    sent.is_deletable = false;
    sent.languages = {"fr"};
    sent.language_model.provider = "openai";
    sent.language_model.model_id = "gpt-x";
    auto r = call("create_mode", {{"mode", config::write_json(sent)}});
    ASSERT_TRUE(r.ok) << r.text;
    const json reply = r.value();
    const std::string id = reply["id"];
    // The empty id was replaced by a generated one of 36 characters, the length of a UUID in text
    // form.
    EXPECT_EQ(id.size(), 36u);
    // A blank accent counts as none. The colour is derived from the id, so it can only be chosen
    // after the new id exists.
    EXPECT_EQ(reply["accent_color"], config::default_accent_for_mode_id(id));
    EXPECT_EQ(reply["is_builtin"], false);
    EXPECT_EQ(reply["is_deletable"], true);
    // Engines and languages equal to the defaults are left out of the JSON, so an absent key means
    // that the mode follows the global settings.
    EXPECT_FALSE(reply.contains("voice_model"));
    EXPECT_FALSE(reply.contains("languages"));
    EXPECT_EQ(reply["created_at"], reply["updated_at"]);
    const AppConfig file = stored();
    // New modes go to the end of the list, which is also where the mode cycle will meet them.
    EXPECT_EQ(file.modes.back().id, id);
    EXPECT_TRUE(file.modes.back().voice_model.is_default());
}

// Three updates in a row, with different rules. A user mode keeps its stored flags and creation
// time and loses its own engines and languages. The default mode is the base profile: its engines
// are written to the global settings and its name and prompt are fixed. An id that is not stored
// is an error and creates nothing.
TEST_F(ModesTest, UpdateModeKeepsStoredIdentityAndGuardsTheBaseProfile) {
    start_with_modes({user_mode("mine", "groq")});
    // Takes a copy of the mode while the temporary config from stored() still exists; keeping a
    // reference into it past this statement would not be valid.
    const auto stored_mine = *mode(stored(), "mine");
    const std::string global_voice = stored().voice_model.provider;
    auto sent = stored_mine;
    sent.name = "Renamed";
    // Everything from here to the timestamps is an attempt to overwrite fields that the command
    // owns. The sent updated_at lies in the past, so a changed value shows that the command set
    // its own time.
    sent.is_builtin = true;
    sent.is_deletable = false;
    sent.created_at = "2030-01-01T00:00:00+00:00";
    sent.updated_at = "2000-01-01T00:00:00+00:00";
    ASSERT_TRUE(call("update_mode", {{"mode", config::write_json(sent)}}).ok);
    const auto after = *mode(stored(), "mine");
    EXPECT_EQ(after.name, "Renamed");
    EXPECT_FALSE(after.is_builtin);
    EXPECT_TRUE(after.is_deletable);
    EXPECT_EQ(after.created_at, stored_mine.created_at);
    EXPECT_NE(after.updated_at, sent.updated_at);
    // A mode other than the default follows the global engines and languages
    // after an update; the globals stay as they were.
    EXPECT_TRUE(after.voice_model.is_default());
    EXPECT_EQ(stored().voice_model.provider, global_voice);

    // The same update with engines and languages filled in. They must vanish from the mode, and
    // they must not leak into the global settings either: only the default mode may change those.
    auto polished = after;
    polished.voice_model = {"groq", "whisper-large-v3-turbo"};
    polished.language_model.provider = "openai";
    polished.language_model.model_id = "gpt-4.1-mini";
    polished.languages = {"fr", "en"};
    ASSERT_TRUE(call("update_mode", {{"mode", config::write_json(polished)}}).ok);
    const auto kept = *mode(stored(), "mine");
    EXPECT_TRUE(kept.voice_model.is_default());
    EXPECT_TRUE(kept.language_model.is_default());
    EXPECT_TRUE(kept.languages.empty());
    EXPECT_TRUE(stored().language_model.is_default());
    EXPECT_EQ(stored().voice_model.provider, global_voice);

    // The default mode accepts no new name, deletable flag, instructions or context, yet the call
    // succeeds. Refused fields are dropped quietly instead of failing the update, while the
    // engines are taken over: "openai" becomes the global voice provider and the emptied language
    // model becomes the global default.
    auto base = *mode(stored(), "default");
    base.name = "Mine now";
    base.is_deletable = true;
    base.ai_instructions = "be brief";
    base.context.enabled = true;
    base.language_model = {};
    base.voice_model = {"openai", "whisper-1"};
    ASSERT_TRUE(call("update_mode", {{"mode", config::write_json(base)}}).ok);
    const AppConfig file = stored();
    const auto& b = *mode(file, "default");
    // "Base" is the stored name of the mode; users see it as "Plain", the name used in the peek
    // and in the deletion error.
    EXPECT_EQ(b.name, "Base");
    EXPECT_FALSE(b.is_deletable);
    EXPECT_TRUE(b.ai_instructions.empty());
    EXPECT_FALSE(b.context.enabled);
    EXPECT_EQ(file.voice_model.provider, "openai");
    EXPECT_TRUE(file.language_model.is_default());

    auto ghost = user_mode("ghost", "groq");
    // Events of the three successful updates are cleared first, so the last check speaks only
    // about the failed one.
    app.clear();
    EXPECT_EQ(call("update_mode", {{"mode", config::write_json(ghost)}}).text, "Mode not found");
    EXPECT_TRUE(app.events().empty());
}

// Follows one built-in through deletion and return. Deleting it records the id twice, once so it
// can be offered for restoring and once so the next sync deletes it elsewhere; restoring must undo
// both records. As "email" was active, deleting it also has to move the selection to "default".
TEST_F(ModesTest, DeleteAndRestoreBuiltinKeepsBookkeepingStraight) {
    start_with_modes({}, "email");
    EXPECT_EQ(call("delete_mode", {{"modeId", "default"}}).text,
              "The Plain mode cannot be deleted.");
    ASSERT_TRUE(call("delete_mode", {{"modeId", "email"}}).ok);
    AppConfig file = stored();
    EXPECT_EQ(file.active_mode_id, "default");
    EXPECT_EQ(std::count(file.removed_builtin_ids.begin(), file.removed_builtin_ids.end(), "email"),
              1);
    EXPECT_EQ(std::count(file.sync_pending_mode_deletes.begin(),
                         file.sync_pending_mode_deletes.end(), "email"),
              1);
    // A second deletion fails and therefore cannot add the id to either list again.
    EXPECT_EQ(call("delete_mode", {{"modeId", "email"}}).text, "Mode not found");
    EXPECT_EQ(call("list_missing_builtin_modes").value(), json::array({"email"}));

    // One id that cannot be restored refuses the whole request. The next call still restores
    // "email" and returns it, so the refused one had not restored it halfway.
    EXPECT_EQ(call("restore_missing_builtin_modes", {{"modeIds", {"email", "default"}}}).text,
              "Cannot restore built-in mode: default");
    // The id is sent twice on purpose: a repeated id yields one restored mode, not two entries
    // with the same id.
    auto restored = call("restore_missing_builtin_modes", {{"modeIds", {"email", "email"}}});
    ASSERT_TRUE(restored.ok) << restored.text;
    EXPECT_EQ(restored.value().size(), 1u);
    file = stored();
    EXPECT_EQ(file.modes.back().id, "email");
    EXPECT_TRUE(file.removed_builtin_ids.empty());
    // The next sync must not delete the restored mode again.
    EXPECT_TRUE(file.sync_pending_mode_deletes.empty());
    app.clear();
    // Restoring a mode that is already present succeeds with an empty list and neither saves nor
    // announces anything.
    EXPECT_EQ(call("restore_missing_builtin_modes", {{"modeIds", {"email"}}}).value(),
              json::array());
    EXPECT_TRUE(app.events().empty());
}

// A reset puts the catalogue text back into a built-in mode. User modes have no such text, and an
// unknown id gets the same answer as a user mode. The comparison with the catalogue ignores blanks
// at both ends, and only a real difference leads to a save.
TEST_F(ModesTest, ResetPromptOnlyWritesWhenTheTextDiffers) {
    start_with_modes({user_mode("mine", "groq")});
    EXPECT_EQ(call("reset_mode_prompt", {{"modeId", "mine"}}).text,
              "Only built-in dictation modes can be reset.");
    EXPECT_EQ(call("reset_mode_prompt", {{"modeId", "nothing-like-it"}}).text,
              "Only built-in dictation modes can be reset.");
    const std::string catalogue = *config::reset_storage_ai_instructions("email");
    auto email = *mode(stored(), "email");
    // The padded text is stored as sent. The reset below must return it with its blanks, which
    // shows that the text was left alone and not replaced by the trimmed catalogue version.
    email.ai_instructions = "  " + catalogue + "\n";
    ASSERT_TRUE(call("update_mode", {{"mode", config::write_json(email)}}).ok);
    app.clear();
    // Only surrounding blanks differ: nothing is saved.
    auto same = call("reset_mode_prompt", {{"modeId", "email"}});
    ASSERT_TRUE(same.ok) << same.text;
    EXPECT_EQ(same.value()["ai_instructions"], email.ai_instructions);
    EXPECT_TRUE(app.events().empty());

    email.ai_instructions = "my own words";
    ASSERT_TRUE(call("update_mode", {{"mode", config::write_json(email)}}).ok);
    auto reset = call("reset_mode_prompt", {{"modeId", "email"}});
    ASSERT_TRUE(reset.ok) << reset.text;
    EXPECT_EQ(reset.value()["ai_instructions"], catalogue);
    EXPECT_EQ(mode(stored(), "email")->ai_instructions, catalogue);
    EXPECT_EQ(call("get_builtin_mode_prompt", {{"modeId", "mine"}}).text,
              "Only built-in dictation modes have a default prompt.");
}

// The stack tells the windows what a mode would really use, which is not the same as its switches.
// Blank instructions count as inactive, and context does not count while improvement is off.
// Without a language provider no model call is planned, even with improvement on.
TEST_F(ModesTest, EffectiveStackDescribesTheSpeechSideAndSwitches) {
    start([](AppConfig& c) {
        auto local = user_mode("local", "local");
        local.improve_enabled = true;
        local.ai_instructions = "   ";
        c.modes.push_back(local);
        // Spelled in capitals to separate two commands: the stack still names a voice model and
        // calls the mode "Cloud", while the health report says that the provider is unknown.
        auto loud = user_mode("loud", "GROQ");
        loud.improve_enabled = false;
        loud.ai_instructions = "write well";
        loud.context.enabled = true;
        c.modes.push_back(loud);
        c.modes.push_back(user_mode("oa", "openai"));
    });
    auto local = call("get_effective_stack", {{"modeId", "local"}}).value();
    EXPECT_EQ(local["voiceProvider"], "local");
    // user_mode sets no model id, so the model names checked here are the ones filled in for each
    // provider.
    EXPECT_EQ(local["voiceModel"], "sensevoice");
    EXPECT_EQ(local["dataPrivacy"], "Local");
    EXPECT_EQ(local["instructionsActive"], false);
    EXPECT_EQ(local["languageProvider"], "None");
    EXPECT_EQ(local["willCallLlm"], false);
    auto loud = call("get_effective_stack", {{"modeId", "loud"}}).value();
    EXPECT_EQ(loud["voiceModel"], "whisper-large-v3-turbo");
    EXPECT_EQ(loud["dataPrivacy"], "Cloud");
    EXPECT_EQ(loud["contextActive"], false);
    EXPECT_EQ(call("get_effective_stack", {{"modeId", "oa"}}).value()["voiceModel"],
              "gpt-transcribe");
    EXPECT_EQ(call("get_effective_stack", {{"modeId", "zzz"}}).text, "Unknown mode id: zzz");

    auto health = call("get_modes_stack_health").value();
    // The health report has one row for each stored mode. The size is asserted first, since the
    // loop below checks only the rows it finds.
    ASSERT_EQ(health.size(), stored().modes.size());
    for (const auto& h : health) {
        if (h["mode_id"] == "local") {
            EXPECT_EQ(h["voice_code"], "local_model_missing");
        } else if (h["mode_id"] == "loud") {
            EXPECT_EQ(h["voice_code"], "unknown_provider");
        }
    }
}

// ---- voice commands -----------------------------------------------------------

config::VoiceCommandItem user_command(const std::string& id) {
    config::VoiceCommandItem v;
    v.id = id;
    v.name = "Shout";
    v.triggers = {"shout"};
    return v;
}

// Ids sent by the caller are kept unless they are blank, begin with "builtin-" or are already in
// use. That prefix is reserved for the built-in commands and is compared with case, so "builtin-x"
// is replaced while "Builtin-x" stays.
TEST_F(ModesTest, CreateVoiceCommandMakesIdsOfItsOwn) {
    start_with_modes({});
    struct Case {
        std::string sent;
        bool regenerated;
    };
    for (const Case& c :
         {Case{"", true}, Case{"   ", true}, Case{"builtin-x", true}, Case{"Builtin-x", false},
          Case{"mine", false}, Case{"builtin-press-enter", true}}) {
        auto r =
            call("create_voice_command", {{"command", config::write_json(user_command(c.sent))}});
        ASSERT_TRUE(r.ok) << r.text;
        const std::string id = r.value()["id"];
        if (c.regenerated) {
            EXPECT_EQ(id.rfind("cmd-", 0), 0u) << c.sent;
            // Four characters of "cmd-" plus a generated part of 36 give 40.
            EXPECT_EQ(id.size(), 40u);
        } else {
            EXPECT_EQ(id, c.sent);
        }
        EXPECT_EQ(r.value()["is_builtin"], false);
    }
    // A second "mine" would be unreachable by update and delete.
    auto dup =
        call("create_voice_command", {{"command", config::write_json(user_command("mine"))}});
    EXPECT_NE(dup.value()["id"], "mine");
    const AppConfig file = stored();
    EXPECT_EQ(std::count_if(file.commands.begin(), file.commands.end(),
                            [](const auto& v) { return v.id == "mine"; }),
              1);
}

// Two built-in commands mirror switches that live elsewhere in the config. Disabling press-enter
// clears voice_capture_press_enter, and enabling quick-edits sets formatting.voice_commands, so
// the list and the settings cannot disagree. The built-in flag is taken from the stored command,
// not from the request.
TEST_F(ModesTest, VoiceCommandSwitchesFollowTheirSettings) {
    start_with_modes({});
    auto press = *command(stored(), "builtin-press-enter");
    press.enabled = false;
    press.is_builtin = false;
    auto r = call("update_voice_command", {{"command", config::write_json(press)}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value()["is_builtin"], true);
    EXPECT_FALSE(stored().voice_capture_press_enter);
    auto quick = *command(stored(), "builtin-quick-edits");
    quick.enabled = true;
    ASSERT_TRUE(call("update_voice_command", {{"command", config::write_json(quick)}}).ok);
    EXPECT_TRUE(stored().formatting.voice_commands);
    EXPECT_EQ(
        call("update_voice_command", {{"command", config::write_json(user_command("ghost"))}}).text,
        "Voice command not found: ghost");
}

// Deleting fills a list of removed ids and a list of deletions to sync; restoring one id must take
// only that id out of both. Here two are deleted and one comes back, which leaves edit-selection
// in each. The missing ids are listed in an order that is not the order of deletion.
TEST_F(ModesTest, DeleteAndRestoreBuiltinCommand) {
    start_with_modes({});
    ASSERT_TRUE(call("delete_voice_command", {{"commandId", "builtin-web-search"}}).ok);
    ASSERT_TRUE(call("delete_voice_command", {{"commandId", "builtin-edit-selection"}}).ok);
    EXPECT_EQ(call("list_missing_builtin_commands").value(),
              json::array({"builtin-edit-selection", "builtin-web-search"}));
    // fix-grammar has not been deleted here, so it is not accepted for restoring, and the valid id
    // beside it is not restored either.
    EXPECT_EQ(call("restore_missing_builtin_commands",
                   {{"commandIds", {"builtin-web-search", "builtin-fix-grammar"}}})
                  .text,
              "Cannot restore built-in command: builtin-fix-grammar");
    auto r = call("restore_missing_builtin_commands", {{"commandIds", {"builtin-web-search"}}});
    ASSERT_TRUE(r.ok) << r.text;
    const AppConfig file = stored();
    EXPECT_EQ(file.commands.back().id, "builtin-web-search");
    EXPECT_EQ(file.removed_builtin_command_ids, std::vector<std::string>{"builtin-edit-selection"});
    EXPECT_EQ(file.sync_pending_command_deletes,
              std::vector<std::string>{"builtin-edit-selection"});
    ASSERT_TRUE(call("delete_voice_command", {{"commandId", "mine-x"}})
                    .text.starts_with("Voice command not found"));
}

}  // namespace
}  // namespace orvel::test

namespace orvel::test {
namespace {

// Writers racing for the settings lock: every change must reach config.json.
TEST_F(ModesTest, ParallelWritersLoseNoChange) {
    start_with_modes({}, "email");
    const bool polish_before = mode(stored(), "email")->improve_enabled;
    // The saving window edits no modes or commands: it sends those lists
    // empty, so the concurrent mode commands keep theirs. (A window that sends
    // the lists owns them: save_settings stores what it sent.)
    json window = call("get_settings").value();
    window["modes"] = json::array();
    window["removed_builtin_ids"] = json::array();
    window["commands"] = json::array();
    window["removed_builtin_command_ids"] = json::array();
    std::vector<std::shared_ptr<Pending>> pending;
    std::vector<std::string> created;
    for (int i = 0; i < 50; ++i) {
        switch (i % 5) {
            case 0:
            case 1: {
                auto m = user_mode("", "groq");
                // The command assigns its own ids, so the name carries the loop index and is what
                // identifies each created mode afterwards.
                m.name = "parallel-" + std::to_string(i);
                created.push_back(m.name);
                pending.push_back(send("create_mode", {{"mode", config::write_json(m)}}));
                break;
            }
            case 2: pending.push_back(send("toggle_polish_from_overlay")); break;
            case 3: pending.push_back(send("set_active_mode", {{"modeId", "email"}})); break;
            case 4: {
                json copy = window;
                // i is 4, 9 and so on up to 49, so the offsets run from 104 to 149. Which save
                // comes last is open, hence the range check at the end.
                copy["overlay_offset_x"] = 100 + i;
                pending.push_back(send("save_settings", {{"newConfig", copy}}));
                break;
            }
        }
    }
    // All answers are awaited before the file is read; otherwise a command still running could
    // change it after the check.
    for (auto& p : pending) {
        auto r = wait(p);
        EXPECT_TRUE(r.ok) << r.text;
    }
    const AppConfig file = stored();
    for (const auto& name : created) {
        EXPECT_EQ(std::count_if(file.modes.begin(), file.modes.end(),
                                [&](const auto& m) { return m.name == name; }),
                  1)
            << name;
    }
    // Ten toggles: back where it started.
    EXPECT_EQ(mode(file, "email")->improve_enabled, polish_before);
    EXPECT_EQ(file.active_mode_id, "email");
    EXPECT_GE(file.overlay_offset_x, 100);
    EXPECT_LE(file.overlay_offset_x, 149);
    // The config in memory must have ended up with as many modes as the file.
    EXPECT_EQ(live().modes.size(), file.modes.size());
}

}  // namespace
}  // namespace orvel::test
