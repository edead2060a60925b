// The built-in modes and voice commands and the lookups around them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "config/builtin_prompts.hpp"
#include "config/mode_catalog.hpp"
#include "config_test_support.hpp"

namespace orvel::config {
namespace {

// These tests pin the built-in modes and voice commands field by field, then as one golden JSON
// text, so a changed prompt, trigger or default shows up as a failure. The catalogue builders take
// a time stamp and return fresh lists in a fixed order, and the expectation tables are matched to
// them by index, so rows and entries must stay in the same order. The lookup tests cover accents,
// prompts, display names and restorable ids, which are all found by exact, case-sensitive id. The
// stamp below is fixed so that the golden text is the same on every run.
constexpr std::string_view kCatalogueStamp = "2025-01-02T03:04:05+00:00";

TEST(BuiltinModes, CatalogueRowsPromptSizesAndAccents) {
    // The sizes are bytes of the encoded text, not characters, so an arrow in a prompt counts as
    // three in UTF-8. The polish flag stands for two fields, improve_enabled and context.enabled,
    // which agree in each built-in mode.
    struct Row {
        std::string_view id, name, icon, accent;
        std::size_t prompt_bytes;
        bool polish;
        std::optional<AppContentDepth> depth;
    };
    const Row rows[] = {
        {"default", "Base", "ph:microphone", "oklch(62% 0.02 250)", 0, false, std::nullopt},
        {"email", "Email", "ph:envelope", "oklch(68% 0.1 220)", 1647, true,
         AppContentDepth::Focused},
        {"message", "Message", "ph:chat-circle-text", "oklch(70% 0.1 160)", 1346, true,
         AppContentDepth::Label},
        {"notes", "Notes", "ph:note-pencil", "oklch(72% 0.06 85)", 1695, true,
         AppContentDepth::Label},
        {"coding", "Coding", "ph:code", "oklch(68% 0.12 280)", 2346, true,
         AppContentDepth::Focused},
        {"document", "Document", "ph:file-text", "oklch(70% 0.1 45)", 1065, true,
         AppContentDepth::Focused},
    };
    auto modes = build_default_modes(kCatalogueStamp);
    // A mismatch has to end the test here, because the loop below indexes rows by the position in
    // modes.
    ASSERT_EQ(modes.size(), std::size(rows));
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const auto& m = modes[i];
        const auto& r = rows[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(m.id, r.id);
        EXPECT_EQ(m.name, r.name);
        EXPECT_EQ(m.icon, std::string(r.icon));
        EXPECT_FALSE(m.logo_slug || m.logo_domain);
        EXPECT_EQ(m.accent_color, r.accent);
        // The accent is held in the built mode and also returned by the lookup, so both are
        // compared with the same row. Changing one side alone fails here.
        EXPECT_EQ(default_accent_for_mode_id(r.id), r.accent);
        EXPECT_EQ(m.ai_instructions.size(), r.prompt_bytes);
        EXPECT_EQ(m.improve_enabled, r.polish);
        EXPECT_EQ(m.context.enabled, r.polish);
        EXPECT_EQ(m.context.app_content_depth, r.depth);
        // No built-in mode picks a language model of its own, so both parts of the reference are
        // empty.
        EXPECT_TRUE(m.language_model.provider.empty() && m.language_model.model_id.empty());
        EXPECT_TRUE(m.auto_activate_rules.empty());
        EXPECT_TRUE(m.is_builtin);
        // The base mode is the one built-in that cannot be deleted. The other five can, and
        // list_missing_builtin_mode_ids reports those once they are gone.
        EXPECT_EQ(m.is_deletable, r.id != "default");
        EXPECT_EQ(m.created_at, kCatalogueStamp);
        EXPECT_EQ(m.updated_at, kCatalogueStamp);
    }
    // The base mode names a voice provider with an empty model id and one language. The other
    // modes leave both the voice model and the languages empty.
    EXPECT_EQ(modes[0].voice_model, (ModeModelRef{"groq", ""}));
    EXPECT_EQ(modes[0].languages, std::vector<std::string>{"en"});
    for (std::size_t i = 1; i < modes.size(); ++i) {
        EXPECT_TRUE(modes[i].voice_model.provider.empty() && modes[i].voice_model.model_id.empty());
        EXPECT_TRUE(modes[i].languages.empty());
    }
    // The base text exists although the base mode stores an empty prompt, which is why its row
    // above says 0 bytes. It is reached through display_builtin_ai_instructions.
    EXPECT_EQ(BASE_PROFILE.size(), 599u);
    // Non-ASCII characters of the prompts: arrows and en dashes.
    EXPECT_NE(modes[1].ai_instructions.find("\"Hey, Tavik.\" \u2192 \"Hey Tavik,\""),
              std::string::npos);
    EXPECT_NE(modes[1].ai_instructions.find("2\u20133 sentence"), std::string::npos);
    // The end of one prompt and the start of another are pinned because a size check alone would
    // not notice text that moved or changed at equal length.
    EXPECT_TRUE(modes[1].ai_instructions.ends_with("\n\nThank you,"));
    EXPECT_TRUE(modes[3].ai_instructions.starts_with("## Extended profile: Notes\n"));

    // Context switches, column by column: app, clipboard, selection, system info.
    const bool ctx[6][4] = {{false, false, false, false}, {true, true, false, true},
                            {false, false, false, false}, {false, false, false, false},
                            {true, true, true, false},    {true, false, true, true}};
    // Message and Notes have context.enabled set while all four switches are off, so the enabled
    // flag must not be taken to mean that a switch is on. Coding differs from Document in reading
    // the clipboard and in leaving out the system info.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const auto& c = modes[i].context;
        EXPECT_EQ(c.read_app, ctx[i][0]) << modes[i].id;
        EXPECT_EQ(c.read_clipboard, ctx[i][1]) << modes[i].id;
        EXPECT_EQ(c.read_selection, ctx[i][2]) << modes[i].id;
        EXPECT_EQ(c.include_system_info, ctx[i][3]) << modes[i].id;
    }
}

TEST(BuiltinModes, WholeCatalogueMatchesGolden) {
    // The ordered JSON type keeps keys in the order they were written, so moving a field changes
    // the text too. The array holds the 6 modes first and then the 19 commands.
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const auto& m : build_default_modes(kCatalogueStamp)) all.push_back(write_json(m));
    for (const auto& c : build_default_commands(kCatalogueStamp)) all.push_back(write_json(c));
    // The indent of two and the final line break are part of the compared text, so the golden file
    // must have both.
    testing::expect_golden("builtin_catalogue.json", all.dump(2) + "\n");
}

TEST(BuiltinModes, TimestampOnlyChangesTheStamps) {
    auto a = build_default_modes("A");
    auto b = build_default_modes("B");
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Checked before the stamps are overwritten: it proves that the argument reaches the mode
        // at all. The equality two lines further down then proves that nothing else depends on it.
        EXPECT_NE(a[i], b[i]);
        b[i].created_at = b[i].updated_at = "A";
        EXPECT_EQ(a[i], b[i]);
    }
    auto ca = build_default_commands("A");
    auto cb = build_default_commands("B");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        cb[i].created_at = cb[i].updated_at = "A";
        EXPECT_EQ(ca[i], cb[i]);
        ids.insert(ca[i].id);
    }
    // A set drops duplicates, so equal sizes mean that no two commands share an id. The lookups by
    // id rely on that.
    EXPECT_EQ(ids.size(), ca.size());
}

TEST(BuiltinModes, AccentHueForOtherIds) {
    // The hue agrees with a hash that multiplies by 31 and adds each byte, taken modulo 360. For
    // "abc" that is 97 * 961 + 98 * 31 + 99 = 96354, and 96354 - 267 * 360 = 234. "Email" is not
    // the built-in "email", so it gets the hashed 188 instead of 220, while "voice" is an
    // exception that shares the base mode's accent.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "oklch(68% 0.1 0)"},
        {"abc", "oklch(68% 0.1 234)"},
        {"meeting-notes", "oklch(68% 0.1 303)"},
        {"Email", "oklch(68% 0.1 188)"},
        {"voice", "oklch(62% 0.02 250)"},
    };
    for (auto [id, accent] : cases) EXPECT_EQ(default_accent_for_mode_id(id), accent) << id;
}

TEST(BuiltinModes, PromptLookups) {
    EXPECT_EQ(display_builtin_ai_instructions("default"), std::string(BASE_PROFILE));
    // An empty string is a real answer here and differs from no value: the base mode is reset to
    // an empty stored prompt, while its readable text comes from the display lookup. For email
    // both lookups give the same text.
    EXPECT_EQ(reset_storage_ai_instructions("default"), std::string());
    EXPECT_EQ(display_builtin_ai_instructions("email"), std::string(EMAIL_PROFILE));
    EXPECT_EQ(reset_storage_ai_instructions("email"), std::string(EMAIL_PROFILE));
    // No value means that the id has no built-in prompt. "voice" has a built-in accent yet no
    // prompt, and "Email" fails on its capital letter.
    for (std::string_view id : {"voice", "Email", "3f2a-user-mode"}) {
        EXPECT_EQ(display_builtin_ai_instructions(id), std::nullopt) << id;
        EXPECT_EQ(reset_storage_ai_instructions(id), std::nullopt) << id;
    }
    // For the exact id "default" the stored name is replaced by "Plain". With any difference in
    // the id, as in "Default", the name passed in comes back unchanged.
    EXPECT_EQ(user_facing_mode_name("default", "Base"), "Plain");
    EXPECT_EQ(user_facing_mode_name("Default", "Base"), "Base");
}

TEST(BuiltinModes, MissingRestorableIds) {
    const std::vector<std::string> five = {"email", "message", "notes", "coding", "document"};
    AppConfig s;
    EXPECT_EQ(list_missing_builtin_mode_ids(s), five);
    s.modes = build_default_modes(kCatalogueStamp);
    // Erases everything after the first entry, so just the base mode is left and the other five
    // are reported in catalogue order.
    s.modes.erase(s.modes.begin() + 1, s.modes.end());
    EXPECT_EQ(list_missing_builtin_mode_ids(s), five);
    s.modes = build_default_modes(kCatalogueStamp);
    s.modes.erase(s.modes.begin());  // no default mode: still never reported
    EXPECT_TRUE(list_missing_builtin_mode_ids(s).empty());
    // With the base mode erased, index 2 is notes. A new name and a cleared built-in flag do not
    // make it missing, since the id alone decides.
    s.modes[2].name = "Renamed";
    s.modes[2].is_builtin = false;
    EXPECT_TRUE(list_missing_builtin_mode_ids(s).empty());
}

TEST(BuiltinCommands, CatalogueRows) {
    struct Row {
        std::string_view id, name, icon;
        CommandCategory category;
        TriggerMatchKind match;
        SelectionRequirement selection;
        CommandContextConfig context;
        CommandDeliveryMode delivery;
        bool enabled;
        std::size_t triggers;
        std::string_view first_trigger;
    };
    using C = CommandCategory;
    using M = TriggerMatchKind;
    using S = SelectionRequirement;
    using D = CommandDeliveryMode;
    // Shorthands for the context column below, so that each row stays readable. The initialisers
    // are positional, so reordering the fields of CommandContextConfig would change what they mean
    // without an error.
    const CommandContextConfig all{true, true, true, true}, sel{true, false, false, false},
        sc{true, true, false, false}, sca{true, true, true, false}, none{};
    const Row rows[] = {
        {"builtin-ask-orvel", "Hey Orvel (Ask Anything)", "ph:sparkle", C::AiSelection, M::Prefix,
         S::Optional, all, D::review_window, true, 11, "hey orvel"},
        {"builtin-edit-selection", "Edit Selected Text", "ph:magic-wand", C::AiSelection,
         M::SelectionIntent, S::Required, sel, D::inherit_global, true, 8, "edit this"},
        {"builtin-fix-grammar", "Fix Spelling & Grammar", "ph:check-circle", C::AiSelection,
         M::SelectionIntent, S::Required, sel, D::instant_insert, true, 5, "fix grammar"},
        {"builtin-make-shorter", "Make Shorter", "ph:arrows-in-line-horizontal", C::AiSelection,
         M::SelectionIntent, S::Required, sel, D::instant_insert, true, 5, "make this shorter"},
        {"builtin-change-tone", "Professional or Friendly Tone", "ph:sliders-horizontal",
         C::AiSelection, M::SelectionIntent, S::Required, sel, D::inherit_global, true, 6,
         "make this formal"},
        {"builtin-bullet-list", "Bullet List & Action Items", "ph:list-checks", C::AiSelection,
         M::Prefix, S::Optional, sc, D::inherit_global, true, 6, "turn into bullet points"},
        {"builtin-draft-reply", "Draft Reply", "ph:paper-plane-tilt", C::AiSelection, M::Prefix,
         S::Optional, all, D::review_window, true, 3, "draft a reply"},
        {"builtin-translate-selection", "Translate Selection", "ph:translate", C::AiSelection,
         M::Prefix, S::Optional, sc, D::inherit_global, true, 4, "translate this"},
        {"builtin-summarize", "Summarize", "ph:list-bullets", C::AiSelection, M::Prefix,
         S::Optional, all, D::review_window, true, 9, "summarize this"},
        {"builtin-explain-code", "Explain or Review Code", "ph:code", C::AiSelection, M::Prefix,
         S::Optional, sca, D::review_window, true, 4, "explain this code"},
        {"builtin-save-note", "Save Note", "ph:note-pencil", C::Capture, M::Prefix, S::None, none,
         D::silent, true, 5, "new note"},
        {"builtin-copy-clipboard", "Copy to Clipboard", "ph:clipboard-text", C::Capture, M::Prefix,
         S::None, none, D::clipboard_only, true, 2, "copy this"},
        {"builtin-web-search", "Web Search", "ph:magnifying-glass", C::SearchWeb, M::Prefix,
         S::None, none, D::silent, true, 5, "online search"},
        {"builtin-ask-google", "Google Search", "ph:globe", C::SearchWeb, M::Prefix, S::None, none,
         D::silent, true, 1, "ask google"},
        {"builtin-site-search", "Site Search (YouTube, Maps, Perplexity)", "ph:compass",
         C::SearchWeb, M::Prefix, S::None, none, D::silent, true, 3, "youtube"},
        {"builtin-search-github", "Search GitHub", "ph:code", C::SearchWeb, M::Prefix, S::None,
         none, D::silent, true, 2, "search github"},
        {"builtin-open-url", "Open Website", "ph:arrow-square-out", C::SearchWeb, M::Prefix,
         S::None, none, D::silent, true, 2, "go to"},
        {"builtin-press-enter", "Press Enter After Typing", "ph:key-return", C::DictationKeys,
         M::Suffix, S::None, none, D::instant_insert, false, 2, "press enter"},
        {"builtin-quick-edits", "Undo & Scratch That", "ph:arrow-counter-clockwise",
         C::DictationKeys, M::Exact, S::None, none, D::instant_insert, true, 3, "undo"},
    };
    // Byte counts of the system prompts; -1 marks a command without one.
    const int prompt_bytes[] = {93, 0,  161, 153, 175, 168, 127, 172, 90, 172,
                                -1, -1, -1,  -1,  -1,  -1,  -1,  -1,  -1};
    auto cmds = build_default_commands(kCatalogueStamp);
    // The loop indexes rows and prompt_bytes by command position. Both have 19 entries, so a new
    // command needs a row and a byte count at the same place.
    ASSERT_EQ(cmds.size(), 19u);
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const auto& c = cmds[i];
        const auto& r = rows[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(c.id, r.id);
        EXPECT_EQ(c.name, r.name);
        EXPECT_EQ(c.icon, r.icon);
        EXPECT_EQ(c.category, r.category);
        EXPECT_EQ(c.trigger_match, r.match);
        EXPECT_EQ(c.selection_requirement, r.selection);
        EXPECT_EQ(c.context, r.context);
        EXPECT_EQ(c.delivery, r.delivery);
        EXPECT_EQ(c.enabled, r.enabled);
        EXPECT_TRUE(c.is_builtin);
        // Fatal on a mismatch, because triggers[0] is read right after and must exist.
        ASSERT_EQ(c.triggers.size(), r.triggers);
        EXPECT_EQ(c.triggers[0], r.first_trigger);
        EXPECT_EQ(c.created_at, kCatalogueStamp);
        EXPECT_EQ(c.updated_at, kCatalogueStamp);
        // get_if gives null when the action holds another alternative, which makes the pointer
        // serve as the test for a prompt command.
        const auto* ai = std::get_if<CommandActionSpec::AiPrompt>(&c.action.value);
        // Zero and -1 mean different things. The edit command at index 1 has a prompt action whose
        // system text is empty, while the nine commands from index 10 on have no prompt action.
        if (prompt_bytes[i] < 0) {
            EXPECT_EQ(ai, nullptr);
        } else {
            ASSERT_NE(ai, nullptr);
            // The size is cast to int because the table is signed to make room for -1.
            EXPECT_EQ(static_cast<int>(ai->system_prompt.size()), prompt_bytes[i]);
        }
    }
    EXPECT_NE(cmds[0].description.find(" \u2014 "), std::string::npos);
    using A = CommandActionSpec;
    EXPECT_EQ(cmds[10].action, A{A::Note{}});
    EXPECT_EQ(cmds[11].action, A{A::Clipboard{}});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(cmds[12].action, (A{A::Search{"default", std::nullopt}}));
    EXPECT_EQ(cmds[13].action, (A{A::Search{"google", std::nullopt}}));
    EXPECT_EQ(cmds[14].action, (A{A::Search{"site", std::nullopt}}));
    // std::get throws if the action is not a search, which fails the test. This search carries a
    // URL template and no engine, the reverse of the three before it, and its template must end in
    // the {speech} placeholder.
    const auto& gh = std::get<A::Search>(cmds[15].action.value);
    EXPECT_FALSE(gh.engine);
    EXPECT_TRUE(gh.url_template && gh.url_template->ends_with("/search?q={speech}"));
    EXPECT_EQ(cmds[16].action, A{A::OpenUrl{}});
    EXPECT_EQ(cmds[17].action, A{A::KeyPress{"enter"}});
    EXPECT_EQ(cmds[18].action, A{A::KeyPress{"inline_edit"}});
}

TEST(BuiltinCommands, MissingRestorableIds) {
    AppConfig s;
    auto missing = list_missing_builtin_command_ids(s);
    // Of the 19 built-in commands 12 are reported when absent. The other seven,
    // builtin-fix-grammar among them, can be missing without being listed.
    ASSERT_EQ(missing.size(), 12u);
    EXPECT_EQ(missing.front(), "builtin-edit-selection");
    EXPECT_EQ(missing.back(), "builtin-quick-edits");
    s.commands = build_default_commands(kCatalogueStamp);
    EXPECT_TRUE(list_missing_builtin_command_ids(s).empty());
    // Dropping an unlisted built-in is not reported.
    std::erase_if(s.commands, [](const auto& c) { return c.id == "builtin-fix-grammar"; });
    EXPECT_TRUE(list_missing_builtin_command_ids(s).empty());
    // Only the exact id counts.
    for (auto& c : s.commands)
        if (c.id == "builtin-web-search") c.id = "Builtin-Web-Search";
    // The list still holds the command under a differently cased id, and that does not count as
    // present.
    EXPECT_EQ(list_missing_builtin_command_ids(s), std::vector<std::string>{"builtin-web-search"});
    VoiceCommandItem own;
    own.id = "builtin-web-search";
    // Even a disabled command of the user's own satisfies the check once its id matches exactly,
    // so restoring would not add a second one under that id.
    own.enabled = false;
    s.commands.push_back(own);
    EXPECT_TRUE(list_missing_builtin_command_ids(s).empty());
}

}  // namespace
}  // namespace orvel::config
