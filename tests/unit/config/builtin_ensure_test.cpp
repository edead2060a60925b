// The base mode, the built-in voice commands and the active/default mode ids
// that every loaded or saved record ends with.
#include "config/builtin_ensure.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/mode_catalog.hpp"
#include "peers/log_capture.hpp"

namespace orvel::config {
namespace {

// Each test builds an AppConfig in memory with missing, outdated or user-edited parts, runs a
// repair function on it and checks the record, which is changed in place.
// ensure_default_mode_exists settles the base mode, the global model and language choices and both
// mode ids, while ensure_default_commands_exist merges the stored commands with the catalogue.
// reconcile_active_mode_after_load makes the active id follow the default id, which
// apply_user_selected_mode moves. The fixed time here is passed in as the stamp, so an entry
// created by a repair can be told from one that was already stored.
constexpr std::string_view kNow = "2025-06-01T12:00:00+00:00";

DictationMode mode(std::string id, std::string name = "x") {
    DictationMode m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
}

// Returns a pointer into c.commands, so it is valid until that vector changes. With duplicate ids
// the first one wins, and an absent id gives null, which the tests use to show that a command was
// dropped.
const VoiceCommandItem* find(const AppConfig& c, std::string_view id) {
    for (const auto& x : c.commands)
        if (x.id == id) return &x;
    return nullptr;
}

TEST(EnsureDefaultMode, NoModesRecreatesBaseOnceWithGlobals) {
    test::LogCapture log;
    AppConfig c;
    c.modes.clear();
    c.voice_model = {"openai", "whisper-1"};
    c.language_model = {"groq", "llama"};
    c.languages = {"fr"};
    c.active_mode_id = "email";  // names nothing now
    c.default_mode_id = "gone";
    ensure_default_mode_exists(c, kNow);
    // Stops the test here on a wrong count, since modes[0] is read next.
    ASSERT_EQ(c.modes.size(), 1u);
    const auto& base = c.modes[0];
    EXPECT_EQ(base.id, "default");
    EXPECT_EQ(base.name, "Base");
    EXPECT_EQ(base.voice_model, c.voice_model);
    EXPECT_EQ(base.language_model, c.language_model);
    EXPECT_EQ(base.languages, c.languages);
    EXPECT_EQ(base.created_at, kNow);
    EXPECT_EQ(c.active_mode_id, "default");
    EXPECT_EQ(c.default_mode_id, "default");
    EXPECT_EQ(log.count(log::Level::Warn, "Default mode missing from config"), 1u);
}

TEST(EnsureDefaultMode, EditedBaseIsNormalisedAndMirrorsGlobals) {
    AppConfig c;
    // "Inherit" here and "inherit" in the first base mode both count as no choice, whatever the
    // case of the letters and even with the model id "x" beside it.
    c.voice_model = {"Inherit", ""};
    c.language_model = {};
    c.languages = {};
    auto first = mode("default", "My base");
    first.ai_instructions = "Be pirate.";
    first.improve_enabled = true;
    first.context = {true, true, AppContentDepth::Extended, true, true, true};
    first.accent_color = "oklch(68% 0.1 240)";
    first.voice_model = {"inherit", "x"};
    first.language_model = {"anthropic", "claude-haiku-4-5"};
    first.languages = {"de"};
    auto second = mode("default", "Second");
    second.accent_color = "#123456";
    second.voice_model = {"deepgram", "nova-3"};  // only the first feeds the globals
    c.modes = {first, mode("email"), second};
    ensure_default_mode_exists(c, kNow);
    EXPECT_EQ(c.voice_model, fallback_voice_ref());  // both inherit: groq fallback
    EXPECT_EQ(c.language_model, (ModeModelRef{"anthropic", "claude-haiku-4-5"}));
    EXPECT_EQ(c.languages, std::vector<std::string>{"de"});
    // Both modes with the id "default" are normalised in place and keep their positions. Index 1
    // is the email mode and is left out of these checks.
    for (std::size_t i : {0u, 2u}) {
        const auto& m = c.modes[i];
        EXPECT_EQ(m.name, "Base");
        EXPECT_TRUE(m.is_builtin);
        EXPECT_FALSE(m.is_deletable);
        EXPECT_FALSE(m.improve_enabled);
        EXPECT_TRUE(m.ai_instructions.empty());
        EXPECT_EQ(m.context, ModeContextConfig{});
        EXPECT_EQ(m.voice_model, c.voice_model);
        EXPECT_EQ(m.language_model, c.language_model);
        EXPECT_EQ(m.languages, c.languages);
    }
    // The first base mode's "oklch(68% 0.1 240)" gives way to the base accent, while "#123456" on
    // the second one is kept.
    EXPECT_EQ(c.modes[0].accent_color, "oklch(62% 0.02 250)");
    EXPECT_EQ(c.modes[2].accent_color, "#123456");
}

TEST(EnsureDefaultMode, ModeIds) {
    struct Case {
        std::string active, def, active_after, def_after;
    };
    // The second row fixes the fallback of the default id: with "deleted" stored and "email"
    // active it becomes "email", the active mode, and not "default". An active id that is blank or
    // names no mode becomes "default".
    const Case cases[] = {
        {"   ", "email", "default", "email"},
        {"email", "deleted", "email", "email"},
        {"deleted", "", "default", "default"},
        {"email", "default", "email", "default"},
    };
    for (const auto& k : cases) {
        AppConfig c;
        c.modes = {mode("default"), mode("email")};
        c.active_mode_id = k.active;
        c.default_mode_id = k.def;
        ensure_default_mode_exists(c, kNow);
        EXPECT_EQ(c.active_mode_id, k.active_after) << k.active << "/" << k.def;
        EXPECT_EQ(c.default_mode_id, k.def_after) << k.active << "/" << k.def;
    }
}

TEST(EnsureCommands, EmptyListGetsCatalogueWithMirroredSwitches) {
    AppConfig c;
    // Both switches are set against the catalogue's own values, where press-enter starts disabled
    // and quick-edits enabled, so the two checks below can pass only if the settings were copied
    // onto the commands.
    c.voice_capture_press_enter = true;
    c.formatting.voice_commands = false;
    ensure_default_commands_exist(c, kNow);
    ASSERT_EQ(c.commands.size(), 19u);
    EXPECT_EQ(c.commands.front().id, "builtin-ask-orvel");
    EXPECT_TRUE(find(c, "builtin-press-enter")->enabled);
    EXPECT_FALSE(find(c, "builtin-quick-edits")->enabled);
}

TEST(EnsureCommands, RepairsBuiltinsAndRespectsTheUser) {
    // Built with the stamp "old", so the stored commands taken from it differ from appended ones,
    // which carry kNow.
    const auto catalogue = build_default_commands("old");
    // Returns a copy that the test may edit without touching the catalogue. The result of the
    // search is dereferenced directly, so the id must be one the catalogue has.
    auto cat = [&](std::string_view id) {
        return *std::find_if(catalogue.begin(), catalogue.end(),
                             [&](const auto& c) { return c.id == id; });
    };
    AppConfig c;
    c.removed_builtin_command_ids = {"builtin-summarize", "builtin-fix-grammar"};
    auto edit = cat("builtin-edit-selection");
    // The last phrase is also the first trigger of builtin-fix-grammar. The repair puts the
    // catalogue's list back as a whole instead of merging into this one.
    edit.triggers = {"edit this", "rewrite this", "make this", "change this", "fix grammar"};
    edit.description = "old words";
    edit.context = {false, false, false, false};
    auto ask = cat("builtin-ask-orvel");
    ask.name = "Ask Orvel";
    ask.triggers = {"Ask Orvel", "my own phrase"};
    auto explain = cat("builtin-explain-code");
    explain.selection_requirement = SelectionRequirement::Required;
    explain.context.include_app = false;
    auto quick = cat("builtin-quick-edits");
    quick.trigger_match = TriggerMatchKind::Prefix;
    quick.description = "x";
    auto mine = cat("builtin-web-search");
    mine.is_builtin = false;
    mine.triggers = {"find"};
    auto summarize = cat("builtin-summarize");
    summarize.triggers = {"sum"};  // removed by the user: never repaired
    VoiceCommandItem retired;
    retired.id = "builtin-spoken-punctuation";
    retired.is_builtin = true;
    // Seven commands go in and the retired one is dropped, which leaves six. Those six cover six
    // of the 19 catalogue ids, and of the other 13 builtin-fix-grammar is marked as removed, so 12
    // are appended and the total is 18. The ask command stands fourth here, so finding it in front
    // afterwards shows that it was moved.
    c.commands = {edit, mine, retired, ask, explain, quick, summarize};
    ensure_default_commands_exist(c, kNow);

    EXPECT_EQ(c.commands.front().id, "builtin-ask-orvel");
    EXPECT_EQ(find(c, "builtin-spoken-punctuation"), nullptr);
    EXPECT_EQ(find(c, "builtin-fix-grammar"), nullptr);  // removed: not added back
    EXPECT_EQ(find(c, "builtin-summarize")->triggers, std::vector<std::string>{"sum"});
    EXPECT_EQ(*find(c, "builtin-web-search"), mine);  // a user's command under the id

    const auto& e = *find(c, "builtin-edit-selection");
    EXPECT_EQ(e.triggers, cat("builtin-edit-selection").triggers);
    EXPECT_EQ(e.description, cat("builtin-edit-selection").description);
    EXPECT_FALSE(e.context.include_selection);  // left alone

    const auto& a = *find(c, "builtin-ask-orvel");
    EXPECT_EQ(a.name, "Hey Orvel (Ask Anything)");
    EXPECT_TRUE(a.context.include_url);
    ASSERT_GE(a.triggers.size(), 2u);
    EXPECT_EQ(a.triggers[0], "Ask Orvel");
    EXPECT_EQ(a.triggers[1], "my own phrase");
    EXPECT_EQ(std::count(a.triggers.begin(), a.triggers.end(), "ask orvel"), 0);
    // The user's two phrases come first and the catalogue's follow, minus the one that differs
    // from "Ask Orvel" only in case. With 11 catalogue triggers that makes 2 + 11 - 1 = 12.
    EXPECT_EQ(a.triggers.size(), 2u + cat("builtin-ask-orvel").triggers.size() - 1);

    EXPECT_EQ(find(c, "builtin-explain-code")->selection_requirement,
              SelectionRequirement::Optional);
    EXPECT_TRUE(find(c, "builtin-explain-code")->context.include_app);
    EXPECT_EQ(find(c, "builtin-quick-edits")->trigger_match, TriggerMatchKind::Exact);
    // Everything else of the catalogue is appended with the new stamp.
    EXPECT_EQ(c.commands.size(), 18u);
    EXPECT_EQ(find(c, "builtin-open-url")->created_at, kNow);
}

TEST(ReconcileActiveMode, ReturnsToTheChosenMode) {
    test::LogCapture log;
    AppConfig c;
    c.active_mode_id = "email";
    c.default_mode_id = "notes";
    reconcile_active_mode_after_load(c);
    EXPECT_EQ(c.active_mode_id, "notes");
    EXPECT_TRUE(log.has(log::Level::Info, "Reconciling active_mode_id 'email'"));
    apply_user_selected_mode(c, "coding");
    // The first reconciliation logged a line with the same opening, so without clearing it the
    // last check would fail. No new line means that apply_user_selected_mode had already made both
    // ids equal.
    log.clear();
    reconcile_active_mode_after_load(c);
    EXPECT_EQ(c.active_mode_id, "coding");
    EXPECT_EQ(c.default_mode_id, "coding");
    EXPECT_FALSE(log.has(log::Level::Info, "Reconciling"));
}

}  // namespace
}  // namespace orvel::config
