// The format migrations, one row per step, and the driver around them.
#include "config/migrations.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "config/builtin_prompts.hpp"
#include "config/mode_catalog.hpp"
#include "peers/log_capture.hpp"

namespace orvel::config {
namespace {

// This is the time handed to the migrations, while test modes are built with the older one below.
// Comparing updated_at with the two shows whether a step stamped a mode or left it alone.
constexpr std::string_view kMigrationsNow = "2025-06-01T12:00:00+00:00";
constexpr std::string_view kOldMigrations = "2023-01-01T00:00:00+00:00";

DictationMode migration_mode(std::string id, ModeModelRef voice = {}, ModeModelRef llm = {},
                             std::vector<std::string> languages = {}) {
    DictationMode m;
    m.id = std::move(id);
    // The name is copied from m.id because the id parameter has already been moved from and no
    // longer holds a dependable value.
    m.name = m.id;
    m.voice_model = std::move(voice);
    m.language_model = std::move(llm);
    m.languages = std::move(languages);
    m.created_at = m.updated_at = std::string(kOldMigrations);
    return m;
}

const DictationMode& mode_of(const AppConfig& c, std::string_view id) {
    for (const auto& m : c.modes)
        if (m.id == id) return m;
    // The function returns a reference, so a miss needs an object that outlives the call.
    // ADD_FAILURE records the miss without stopping the test, and the caller goes on with this
    // empty mode.
    static DictationMode none;
    ADD_FAILURE() << "no mode " << id;
    return none;
}

// A record as older files read: no modes, no commands.
AppConfig bare() {
    // The remaining fields keep their defaults, among them the current config_version, so a test
    // of the driver has to lower the version itself before any step runs.
    AppConfig c;
    c.commands.clear();
    c.modes.clear();
    return c;
}

// The step number is the version a record is migrated from: step 28 takes v28 to v29. The first
// callback prepares a bare record, the second checks what the step returned.
struct StepCase {
    const char* name;
    std::uint32_t step;
    std::function<void(AppConfig&)> given;
    std::function<void(const AppConfig&)> then;
};

// Steps that change nothing leave every field as it was.
TEST(MigrationSteps, NoOpSteps) {
    for (std::uint32_t step : {0u, 3u, 4u, 9u, 10u, 14u, 19u, 26u}) {
        AppConfig c = bare();
        // The record holds things that other steps act on: step 5 removes "command", step 7
        // renames "voice", step 11 changes Faded and step 2 moves the speech keys. A number wired
        // to the wrong step would therefore show up as a difference.
        c.modes = {migration_mode("voice"), migration_mode("command")};
        c.overlay_idle_behavior = OverlayIdleBehavior::Faded;
        c.stt_config.api_keys = {{"groq", "k"}};
        const AppConfig before = c;
        EXPECT_EQ(run_migration(c, step, kMigrationsNow), before) << "step " << step;
    }
}

// Every row runs one step alone on a fresh record, so a row can't depend on what earlier steps
// would have done. The interplay between steps is left to the MigrateConfig tests.
TEST(MigrationSteps, EachStep) {
    const StepCase cases[] = {
        {"1 fills an empty mode list", 1,
         [](AppConfig& c) {
             // A blank active id counts as missing, so it is filled along with the mode list and
             // the hotkey.
             c.active_mode_id = " ";
             c.mode_cycle_hotkey.reset();
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.modes, build_default_modes(kMigrationsNow));
             EXPECT_EQ(c.active_mode_id, "default");
             EXPECT_EQ(c.mode_cycle_hotkey, "Ctrl+Shift+M");
         }},
        {"1 leaves a present mode list", 1,
         [](AppConfig& c) {
             // One existing mode is enough to skip the whole step: the empty active id and the
             // missing hotkey stay as they are.
             c.modes = {migration_mode("email")};
             c.active_mode_id = "";
             c.mode_cycle_hotkey.reset();
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.modes.size(), 1u);
             EXPECT_EQ(c.active_mode_id, "");
             EXPECT_FALSE(c.mode_cycle_hotkey);
         }},
        {"2 legacy keys into provider_keys", 2,
         [](AppConfig& c) {
             c.provider_keys = {{"groq", "kept"}};
             // Sources rank as provider_keys, then speech, then command. So "groq" stays "kept"
             // and "deepgram" takes "dg" over "cmd", while the blank "openai" key is skipped. Both
             // legacy maps are emptied afterwards.
             c.stt_config.api_keys = {{"groq", "legacy"}, {"openai", "  "}, {"deepgram", "dg"}};
             c.command_config.api_keys = {{"deepgram", "cmd"}, {"anthropic", "ant"}};
         },
         [](const AppConfig& c) {
             EXPECT_EQ(
                 c.provider_keys,
                 (json::StringMap{{"groq", "kept"}, {"deepgram", "dg"}, {"anthropic", "ant"}}));
             EXPECT_TRUE(c.stt_config.api_keys.empty());
             EXPECT_TRUE(c.command_config.api_keys.empty());
         }},
        {"5 command mode folded in and removed", 5,
         [](AppConfig& c) {
             c.command_config.enabled = true;
             c.command_config.hotkey = "Ctrl+K";
             // The provider is trimmed before it is looked up in the models map. That finds
             // "claude-x", which takes precedence over the single model "m".
             c.command_config.provider = " anthropic ";
             c.command_config.api_keys = {{"anthropic", "k"}};
             c.command_config.models = {{"anthropic", "claude-x"}};
             c.command_config.api_key = "single";
             c.command_config.model = "m";
             c.stt_config.provider = "openai";
             c.stt_config.cloud_transcription_model = "whisper-1";
             c.active_mode_id = "command";
             // A mode with its own voice keeps it, as "default" does with groq and turbo. An
             // inheriting one receives the speech provider and model, so "email" becomes openai
             // with whisper-1 and its own "keep" is lost. The "command" mode is removed, and the
             // active id that pointed to it moves to "default".
             c.modes = {migration_mode("default", {"groq", "turbo"}), migration_mode("command"),
                        migration_mode("email", {"inherit", "keep"})};
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.default_llm_provider, "anthropic");
             EXPECT_EQ(c.default_llm_model, "claude-x");
             EXPECT_EQ(c.active_mode_id, "default");
             ASSERT_EQ(c.modes.size(), 2u);
             EXPECT_EQ(c.modes[0].voice_model, (ModeModelRef{"groq", "turbo"}));
             EXPECT_EQ(c.modes[0].language_model, (ModeModelRef{"anthropic", "claude-x"}));
             EXPECT_EQ(c.modes[1].voice_model, (ModeModelRef{"openai", "whisper-1"}));
             // Comparing with a fresh CommandConfig that has just these two fields set proves that
             // every other field went back to its default.
             CommandConfig kept;
             kept.enabled = true;
             kept.hotkey = "Ctrl+K";
             EXPECT_EQ(c.command_config, kept);
         }},
        {"5 with a default provider ignores command mode but clears it", 5,
         [](AppConfig& c) {
             // An existing default provider means the command provider and its model are not taken
             // over, so no default model appears. The command fields are cleared regardless.
             c.default_llm_provider = "groq";
             c.command_config.provider = "anthropic";
             c.command_config.models = {{"anthropic", "claude-x"}};
             c.stt_config.cloud_transcription_model.reset();
             // With no cloud model to hand down, an inheriting mode keeps its own model name and
             // receives just the provider, giving groq with "old-model".
             c.modes = {migration_mode("email", {"", "old-model"})};
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.default_llm_provider, "groq");
             EXPECT_FALSE(c.default_llm_model);
             EXPECT_EQ(c.modes[0].voice_model, (ModeModelRef{"groq", "old-model"}));
             EXPECT_EQ(c.modes[0].language_model, (ModeModelRef{"groq", ""}));
             EXPECT_FALSE(c.command_config.provider);
             EXPECT_TRUE(c.command_config.models.empty());
         }},
        {"6 blank accents", 6,
         [](AppConfig& c) {
             // A blank accent and one that was not set here both receive a colour, and the hue
             // differs between the two ids: 220 for "email", 234 for "abc". A colour that is
             // already set stays.
             c.modes = {migration_mode("email"), migration_mode("abc"), migration_mode("x")};
             c.modes[0].accent_color = " ";
             c.modes[2].accent_color = "#fff";
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.modes[0].accent_color, "oklch(68% 0.1 220)");
             EXPECT_EQ(c.modes[1].accent_color, "oklch(68% 0.1 234)");
             EXPECT_EQ(c.modes[2].accent_color, "#fff");
         }},
        {"7 voice becomes default, first only", 7,
         [](AppConfig& c) {
             // Two modes share the id, and just the first is converted. Renaming both would leave
             // two modes called "default". The active id follows the rename.
             c.modes = {migration_mode("voice"), migration_mode("voice")};
             c.modes[0].name = "Voice";
             c.active_mode_id = "voice";
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.modes[0].id, "default");
             EXPECT_EQ(c.modes[0].name, "Default");
             EXPECT_FALSE(c.modes[0].is_deletable);
             EXPECT_EQ(c.modes[1].id, "voice");
             EXPECT_EQ(c.active_mode_id, "default");
         }},
        {"8 forced clipboard apps become rules", 8,
         [](AppConfig& c) {
             c.formatting.app_injection_rules = {
                 {"DISCORD", {}, InjectionMethod::Keystrokes, {}, {}}};
             // Names are trimmed and compared without case, against existing rules as well as each
             // other. "  Slack " becomes a rule for "Slack", "slack" repeats it, " " is dropped
             // and "discord" is already covered by "DISCORD", so two rules remain in total.
             c.formatting.force_clipboard_apps = {"  Slack ", "slack", " ", "discord"};
         },
         [](const AppConfig& c) {
             EXPECT_TRUE(c.formatting.force_clipboard_apps.empty());
             ASSERT_EQ(c.formatting.app_injection_rules.size(), 2u);
             EXPECT_EQ(c.formatting.app_injection_rules[1],
                       (AppInjectionRule{"Slack", {}, InjectionMethod::Clipboard, {}, {}}));
         }},
        {"11 faded overlay", 11,
         [](AppConfig& c) {
             c.overlay_idle_behavior = OverlayIdleBehavior::Faded;
             c.overlay_always_visible = true;
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.overlay_idle_behavior, OverlayIdleBehavior::Visible);
             EXPECT_FALSE(c.overlay_always_visible);
         }},
        {"11 other behaviours stay", 11,
         [](AppConfig& c) {
             c.overlay_idle_behavior = OverlayIdleBehavior::Hidden;
             // The flag is reset only together with the Faded behaviour; with Hidden it has to
             // survive.
             c.overlay_always_visible = true;
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.overlay_idle_behavior, OverlayIdleBehavior::Hidden);
             EXPECT_TRUE(c.overlay_always_visible);
         }},
        {"12 switches off", 12,
         [](AppConfig& c) {
             c.command_config.enabled = true;
             c.workspace_tasks_visible = c.workspace_reminders_nav_visible = true;
         },
         [](const AppConfig& c) {
             EXPECT_FALSE(c.command_config.enabled);
             EXPECT_FALSE(c.workspace_tasks_visible || c.workspace_reminders_nav_visible);
         }},
        {"13 coding and document come back", 13,
         [](AppConfig& c) {
             c.modes = {migration_mode("default"), migration_mode("document")};
             // Having been removed earlier doesn't keep "coding" away: it is appended again with
             // its built-in prompt. "document" is present, so no second one is added.
             c.removed_builtin_ids = {"coding"};
         },
         [](const AppConfig& c) {
             ASSERT_EQ(c.modes.size(), 3u);
             EXPECT_EQ(c.modes[2].id, "coding");
             EXPECT_EQ(c.modes[2].ai_instructions, CODING_PROFILE);
             EXPECT_EQ(c.modes[1].name, "document");  // the existing one is kept
         }},
        {"15 blank base prompt", 15, [](AppConfig& c) { c.modes = {migration_mode("default")}; },
         [](const AppConfig& c) {
             // The expected prompt comes from the same lookup that serves a reset. It returns an
             // optional, and "default" must have an entry for the dereference to be valid.
             EXPECT_EQ(c.modes[0].ai_instructions, *reset_storage_ai_instructions("default"));
             EXPECT_EQ(c.modes[0].updated_at, kMigrationsNow);
         }},
        {"16 improve flag and retired base profile", 16,
         [](AppConfig& c) {
             c.modes = {migration_mode("default"), migration_mode("email"), migration_mode("notes"),
                        migration_mode("default")};
             // Line breaks around the built-in text are ignored in the comparison, so this prompt
             // still counts as unedited and is emptied. The last mode differs by one added full
             // stop, counts as edited and keeps its text.
             c.modes[0].ai_instructions = "\n\n" + std::string(BASE_PROFILE) + "\n";
             c.modes[1].ai_instructions = "Write emails.";
             c.modes[3].ai_instructions = std::string(BASE_PROFILE) + ".";
             c.formatting.filler_word_removal = true;
         },
         [](const AppConfig& c) {
             EXPECT_TRUE(c.modes[0].ai_instructions.empty());
             // The flag follows from whether the mode had instructions: "email" has some and gets
             // it, "notes" has none and doesn't.
             EXPECT_TRUE(c.modes[1].improve_enabled);
             EXPECT_FALSE(c.modes[2].improve_enabled);
             const std::string& changed = c.modes[3].ai_instructions;
             // One character longer, starting with the profile and ending in a full stop: together
             // these checks pin the text exactly.
             EXPECT_EQ(changed.size(), BASE_PROFILE.size() + 1);
             EXPECT_TRUE(changed.starts_with(BASE_PROFILE) && changed.ends_with('.'));
             // This step stamps every mode, even "notes", which had nothing to convert.
             for (const auto& m : c.modes) EXPECT_EQ(m.updated_at, kMigrationsNow);
             EXPECT_FALSE(c.formatting.filler_word_removal);
         }},
        {"17 Default becomes Base", 17,
         [](AppConfig& c) {
             c.modes = {migration_mode("default"), migration_mode("default"),
                        migration_mode("default")};
             // The rename needs the exact name "Default". A different case or a trailing space
             // counts as the user's own name and stays, though all three modes share one id.
             c.modes[0].name = "Default";
             c.modes[1].name = "default";
             c.modes[2].name = "Default ";
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.modes[0].name, "Base");
             EXPECT_EQ(c.modes[1].name, "default");
             EXPECT_EQ(c.modes[2].name, "Default ");
         }},
        {"18 sync preference from last sync", 18,
         [](AppConfig& c) { c.sync_last_at = "2024-01-01T00:00:00+00:00"; },
         [](const AppConfig& c) { EXPECT_TRUE(c.sync_preference_set); }},
        {"18 never synced", 18,
         [](AppConfig& c) {
             // A blank time counts as never synced. The preference is derived afresh from it, so
             // even a stored true is overwritten.
             c.sync_last_at = " ";
             c.sync_preference_set = true;
         },
         [](const AppConfig& c) { EXPECT_FALSE(c.sync_preference_set); }},
        {"20 local speech, new default mode at the front", 20,
         [](AppConfig& c) {
             c.stt_config.mode = STTMode::Local;
             c.stt_config.local_model.reset();
             c.languages = {};
             // The provider is trimmed and lower-cased to "custom_openai". That selects the
             // endpoint's own model, trimmed to "llama", ahead of the default model "fallback".
             c.default_llm_provider = " Custom_OpenAI ";
             c.default_llm_model = "fallback";
             c.custom_openai_endpoint = CustomOpenAiEndpoint{"http://x", "k", "  llama  "};
             // No mode has the id "default", so one is built from the global settings and put at
             // the front. The missing local model becomes "sensevoice" and the empty language list
             // becomes "en".
             c.modes = {migration_mode("email")};
         },
         [](const AppConfig& c) {
             ASSERT_EQ(c.modes.size(), 2u);
             const auto& d = c.modes[0];
             EXPECT_EQ(d.id, "default");
             EXPECT_EQ(d.name, "Base");
             EXPECT_EQ(d.icon, "ph:microphone");
             EXPECT_EQ(d.voice_model, (ModeModelRef{"local", "sensevoice"}));
             EXPECT_EQ(d.language_model, (ModeModelRef{"custom_openai", "llama"}));
             EXPECT_EQ(d.languages, std::vector<std::string>{"en"});
             EXPECT_TRUE(d.is_builtin && !d.is_deletable);
             EXPECT_EQ(d.created_at, kMigrationsNow);
             // Values moved into the mode are cleared at their source, leaving one place that
             // holds them. The endpoint gives up its model id but keeps the key, which is still
             // needed to reach it.
             EXPECT_TRUE(c.languages.empty());
             EXPECT_FALSE(c.default_llm_provider || c.default_llm_model);
             EXPECT_EQ(c.custom_openai_endpoint->model_id, "");
             EXPECT_EQ(c.custom_openai_endpoint->api_key, "k");
         }},
        {"20 cloud speech into an existing default mode", 20,
         [](AppConfig& c) {
             c.stt_config.mode = STTMode::Cloud;
             c.stt_config.provider = "  ";
             c.stt_config.cloud_transcription_model.reset();
             c.languages = {"de"};
             c.default_llm_provider = "groq";
             c.default_llm_model = " llama ";
             c.modes = {migration_mode("email"),
                        migration_mode("default", {"inherit", ""}, {"openai", "gpt"}, {"fr"})};
         },
         [](const AppConfig& c) {
             const auto& d = mode_of(c, "default");
             EXPECT_EQ(d.voice_model, (ModeModelRef{"groq", ""}));
             EXPECT_EQ(d.language_model, (ModeModelRef{"openai", "gpt"}));
             EXPECT_EQ(d.languages, std::vector<std::string>{"fr"});
             EXPECT_EQ(d.updated_at, kMigrationsNow);
             // The global list is emptied even though the mode had its own languages and "de" was
             // not used.
             EXPECT_TRUE(c.languages.empty());
             EXPECT_EQ(c.modes[0].id, "email");
         }},
        {"21 default mode id from a blank active id", 21,
         [](AppConfig& c) { c.active_mode_id = "  "; },
         [](const AppConfig& c) { EXPECT_EQ(c.default_mode_id, "default"); }},
        {"21 default mode id from the active id", 21,
         [](AppConfig& c) { c.active_mode_id = "email"; },
         [](const AppConfig& c) { EXPECT_EQ(c.default_mode_id, "email"); }},
        {"22 legacy restore decision", 22, [](AppConfig& c) { c.sync_enabled = true; },
         [](const AppConfig& c) { EXPECT_EQ(c.sync_restore_decision, "legacy"); }},
        {"22 an existing decision stays", 22,
         [](AppConfig& c) {
             c.sync_enabled = true;
             c.sync_restore_decision = "merge";
         },
         [](const AppConfig& c) { EXPECT_EQ(c.sync_restore_decision, "merge"); }},
        {"22 never synced", 22, [](AppConfig&) {},
         [](const AppConfig& c) { EXPECT_FALSE(c.sync_restore_decision); }},
        {"23 retired models replaced", 23,
         [](AppConfig& c) {
             // The provider is matched without regard to case, the model id exactly. So "GROQ"
             // qualifies and keeps its spelling, while the capital "L" in the second mode's model
             // keeps that one from being replaced.
             c.modes = {migration_mode("email", {}, {"GROQ", "llama-3.3-70b-versatile"}),
                        migration_mode("notes", {}, {"groq", "Llama-3.3-70b-versatile"})};
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.modes[0].language_model.model_id, "openai/gpt-oss-20b");
             EXPECT_EQ(c.modes[0].language_model.provider, "GROQ");
             EXPECT_EQ(c.modes[0].updated_at, kMigrationsNow);
             EXPECT_EQ(c.modes[1].language_model.model_id, "Llama-3.3-70b-versatile");
             EXPECT_EQ(c.modes[1].updated_at, kOldMigrations);
             // Replacing a single model marks the settings as changed and gives them a new
             // revision, so that sync can pick up the difference. Modes that were not touched keep
             // their old time.
             EXPECT_TRUE(c.sync_config_dirty);
             EXPECT_EQ(c.sync_settings_rev, kMigrationsNow);
         }},
        {"24 runs the same remap", 24,
         [](AppConfig& c) {
             c.language_model = {"openai", "gpt-4.1-mini"};
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.language_model.model_id, "gpt-5.6-luna");
             EXPECT_TRUE(c.sync_config_dirty);
         }},
        {"24 nothing retired, no stamp", 24,
         [](AppConfig& c) {
             // This model is itself a replacement from the row above. The pass runs in more than
             // one step, so its results must not be remapped or stamped again.
             c.language_model = {"openai", "gpt-5.6-luna"};
             c.modes = {migration_mode("email", {"groq", "distil-whisper-large-v3-en"})};
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.modes[0].voice_model.model_id, "distil-whisper-large-v3-en");
             EXPECT_FALSE(c.sync_config_dirty);
         }},
        {"25 custom endpoint removed", 25,
         [](AppConfig& c) {
             c.custom_openai_endpoint = CustomOpenAiEndpoint{"http://x", "k", ""};
             c.default_llm_provider = "CUSTOM_openai";
             // Provider ids are compared without case. A mode that pointed to the endpoint gets an
             // empty reference, which means inherit, and a new time; the groq mode keeps both as
             // they were.
             c.modes = {migration_mode("email", {}, {"custom_OpenAI", "m"}),
                        migration_mode("notes", {}, {"groq", ""})};
         },
         [](const AppConfig& c) {
             EXPECT_FALSE(c.custom_openai_endpoint);
             EXPECT_FALSE(c.default_llm_provider);
             EXPECT_EQ(c.modes[0].language_model, ModeModelRef{});
             EXPECT_EQ(c.modes[0].updated_at, kMigrationsNow);
             EXPECT_EQ(c.modes[1].updated_at, kOldMigrations);
             EXPECT_TRUE(c.sync_config_dirty);
         }},
        {"25 nothing to remove, no stamp", 25,
         [](AppConfig& c) { c.default_llm_provider = " custom_openai"; },
         [](const AppConfig& c) {
             EXPECT_EQ(c.default_llm_provider, " custom_openai");  // compared as stored
             EXPECT_FALSE(c.sync_config_dirty);
         }},
        {"27 globals from the modes, others inherit", 27,
         [](AppConfig& c) {
             c.default_mode_id = "default";
             // The default mode names no voice, so the global voice comes from the active mode,
             // "email". Its own reference is then emptied so that it inherits the same choice, and
             // that edit is why it gets a new time.
             c.active_mode_id = "email";
             auto d = migration_mode("default");
             d.accent_color = "oklch(68% 0.1 240)";
             d.ai_instructions = "x";
             d.improve_enabled = true;
             auto e = migration_mode("email", {"openai", "whisper-1"});
             e.accent_color = "oklch(68% 0.1 241)";
             c.modes = {d, e};
             c.voice_capture_press_enter = true;
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.voice_model, (ModeModelRef{"openai", "whisper-1"}));
             EXPECT_EQ(c.language_model, ModeModelRef{});
             EXPECT_EQ(c.languages, std::vector<std::string>{"en"});
             const auto& d = c.modes[0];
             // The default mode mirrors the global voice instead of inheriting it. It also loses
             // its prompt, its improve flag and its old accent, while the accent of "email" is
             // kept.
             EXPECT_EQ(d.voice_model, c.voice_model);
             EXPECT_EQ(d.accent_color, "oklch(62% 0.02 250)");
             EXPECT_TRUE(d.ai_instructions.empty());
             EXPECT_FALSE(d.improve_enabled);
             const auto& e = c.modes[1];
             EXPECT_EQ(e.voice_model, ModeModelRef{});
             EXPECT_EQ(e.accent_color, "oklch(68% 0.1 241)");
             EXPECT_EQ(e.updated_at, kMigrationsNow);
             EXPECT_TRUE(c.sync_config_dirty);
             // The closing steps of the step itself: commands and mirrors.
             EXPECT_EQ(c.commands.size(), 19u);
             // voice_capture_press_enter was set in the given record, and the command of that name
             // must now carry the same state.
             for (const auto& cmd : c.commands) {
                 if (cmd.id == "builtin-press-enter") {
                     EXPECT_TRUE(cmd.enabled);
                 }
             }
         }},
        {"27 nothing set anywhere", 27,
         [](AppConfig& c) {
             // With neither globals nor modes naming anything, the voice falls back to groq
             // without a model and the languages to "en". Filling in such defaults isn't a user
             // change, so nothing is stamped or marked for sync.
             c.voice_model = {};
             c.language_model = {};
             c.languages = {};
             c.modes = {migration_mode("default"), migration_mode("notes")};
         },
         [](const AppConfig& c) {
             EXPECT_EQ(c.voice_model, fallback_voice_ref());
             EXPECT_EQ(c.language_model, ModeModelRef{});
             EXPECT_EQ(c.languages, std::vector<std::string>{"en"});
             EXPECT_EQ(c.modes[1].updated_at, kOldMigrations);
             EXPECT_FALSE(c.sync_config_dirty);
         }},
        {"27 legacy provider as the last resort", 27,
         [](AppConfig& c) {
             // The global reference and the mode are both empty, which leaves the old provider
             // pair as the only source. Both parts are trimmed before use.
             c.language_model = {};
             c.default_llm_provider = " anthropic ";
             c.default_llm_model = " claude-sonnet-4-20250514 ";
             c.modes = {migration_mode("default")};
         },
         [](const AppConfig& c) {
             // Remapped by the step's own pass over retired models.
             EXPECT_EQ(c.language_model, (ModeModelRef{"anthropic", "claude-haiku-4-5"}));
             EXPECT_TRUE(c.sync_config_dirty);
         }},
        {"28 decision features", 28, [](AppConfig& c) { c.decision_features.intent = true; },
         [](const AppConfig& c) {
             // The braces fill the fields by position, so reordering the members of
             // DecisionFeatures would change what this line expects.
             EXPECT_EQ(c.decision_features, (DecisionFeatures{true, false, true, true, true}));
             EXPECT_TRUE(c.sync_config_dirty);
             EXPECT_EQ(c.sync_settings_rev, kMigrationsNow);
         }},
    };
    for (const auto& k : cases) {
        // The callbacks are shared code as far as gtest can tell; the trace adds the row's name to
        // any failure raised inside them.
        SCOPED_TRACE(k.name);
        AppConfig c = bare();
        k.given(c);
        // The version is read after the record is prepared and must be the same afterwards. A step
        // that raised it as well would make the driver skip the next one.
        const std::uint32_t version = c.config_version;
        AppConfig out = run_migration(c, k.step, kMigrationsNow);
        EXPECT_EQ(out.config_version, version) << "the driver bumps the version";
        k.then(out);
    }
}

// Even without a step to run, the driver finishes with a closing pass, which fills the empty
// command list. The log stays free of migration lines because no version changed.
TEST(MigrateConfig, CurrentRecordOnlyGetsTheClosingPass) {
    test::LogCapture log;
    AppConfig c = bare();
    c.voice_capture_press_enter = true;
    AppConfig out = migrate_config(c, kMigrationsNow);
    EXPECT_EQ(out.commands.size(), 19u);
    EXPECT_FALSE(log.has(log::Level::Info, "Migrated config from"));
}

TEST(MigrateConfig, Version28RunsOneStep) {
    // The capture has to exist before the driver runs, or the lines it logs would not be recorded.
    test::LogCapture log;
    AppConfig c = bare();
    c.config_version = 28;
    AppConfig out = migrate_config(c, kMigrationsNow);
    EXPECT_EQ(out.config_version, 29u);
    EXPECT_EQ(log.count(log::Level::Info, "Migrated config from"), 1u);
    EXPECT_TRUE(log.has(log::Level::Info, "Migrated config from v28 to v29"));
}

TEST(MigrateConfig, VersionZeroRunsEveryStepInOrder) {
    test::LogCapture log;
    AppConfig c = bare();
    // With no modes and the oldest version, the steps have to build on each other. Step 1 creates
    // the modes and sets the blank active id to "default", and step 21 later copies that into
    // default_mode_id.
    c.config_version = 0;
    c.active_mode_id = "";
    AppConfig out = migrate_config(c, kMigrationsNow);
    EXPECT_EQ(out.config_version, 29u);
    std::vector<std::string> lines;
    for (const auto& l : log.lines())
        if (l.message.starts_with("Migrated config from")) lines.push_back(l.message);
    // Versions 0 to 28 take one step each, which makes 29 lines. The assertion stops the test on a
    // shorter list, so the indexing below stays in bounds.
    ASSERT_EQ(lines.size(), 29u);
    for (std::uint32_t v = 0; v < 29; ++v)
        EXPECT_EQ(lines[v], fmt::format("Migrated config from v{} to v{}", v, v + 1));
    EXPECT_EQ(out.modes.size(), 6u);
    EXPECT_EQ(out.default_mode_id, "default");
}

// The two switches are mirrored into their commands: voice_capture_press_enter into
// "builtin-press-enter" and voice_commands into "builtin-quick-edits". The record has the current
// version, so no step interferes.
TEST(MigrateConfig, ClosingPassMirrorsEveryMatchingCommand) {
    AppConfig c = bare();
    c.config_version = 29;
    c.voice_capture_press_enter = true;
    c.formatting.voice_commands = false;
    c.commands = build_default_commands(kOldMigrations);
    // Index 17 relies on the order in which build_default_commands lists its entries; if that
    // order changes, the duplicate becomes a different command.
    c.commands.push_back(c.commands[17]);  // a second "builtin-press-enter"
    // Each flag starts as the opposite of what its switch asks for, press-enter off and
    // quick-edits on, so the pass has to change both. The loop afterwards visits both press-enter
    // entries, and updating just the first would fail.
    for (auto& cmd : c.commands) cmd.enabled = cmd.id != "builtin-press-enter";
    AppConfig out = migrate_config(c, kMigrationsNow);
    for (const auto& cmd : out.commands) {
        if (cmd.id == "builtin-press-enter") {
            EXPECT_TRUE(cmd.enabled);
        }
        if (cmd.id == "builtin-quick-edits") {
            EXPECT_FALSE(cmd.enabled);
        }
    }
}

}  // namespace
}  // namespace orvel::config
