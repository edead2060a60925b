/*
 * Builds the built-in dictation modes and voice commands from tables and answers small questions
 * about a settings record against them. The mode rows feed build_default_modes, and the prompt
 * lookups and the last fallback of find_active_mode go through that builder, so a change to a row
 * reaches all of them. Commands come from two local arrays, rows and actions, that are joined by
 * position. The missing-id lists compare the record with the restorable ids in the header, not
 * with the tables here. Results are returned by value, except that find_user_active_mode returns a
 * pointer into the record it was given.
 */
#include "config/mode_catalog.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <set>

#include "common/rfc3339.hpp"
#include "config/builtin_prompts.hpp"

namespace orvel::config {

namespace {

// One built-in mode as a table row. The texts are views of constants, and build_default_modes
// copies them into the owning strings of a DictationMode. Rows are filled by position and five
// bool columns stand side by side, so two swapped flags still compile; check them against this
// field order.
struct ModeRow {
    std::string_view id;
    std::string_view name;
    std::string_view icon;
    std::string_view accent;
    std::string_view instructions;
    // Drives two switches at once in the built mode: improve_enabled and context.enabled.
    bool polish;
    bool read_app;
    bool read_clipboard;
    bool read_selection;
    bool system_info;
    // No value leaves the mode's depth unset, and effective_depth() then decides from read_app. A
    // set value wins over read_app.
    std::optional<AppContentDepth> depth;
};

constexpr auto F = AppContentDepth::Focused;
// Message and notes pair this with read_app off. Their effective depth is still Label, because a
// set depth is used before read_app is looked at.
constexpr auto L = AppContentDepth::Label;

// "default" has to stay the first row: find_active_mode takes the front of the built list as its
// last fallback. The instructions of that row are empty on purpose of storage, and
// display_builtin_ai_instructions puts the base profile in their place for showing.
const ModeRow kModes[] = {
    {"default", "Base", "ph:microphone", "oklch(62% 0.02 250)", "", false, false, false, false,
     false, std::nullopt},
    {"email", "Email", "ph:envelope", "oklch(68% 0.1 220)", EMAIL_PROFILE, true, true, true, false,
     true, F},
    {"message", "Message", "ph:chat-circle-text", "oklch(70% 0.1 160)", MESSAGE_PROFILE, true,
     false, false, false, false, L},
    {"notes", "Notes", "ph:note-pencil", "oklch(72% 0.06 85)", NOTES_PROFILE, true, false, false,
     false, false, L},
    {"coding", "Coding", "ph:code", "oklch(68% 0.12 280)", CODING_PROFILE, true, true, true, true,
     false, F},
    {"document", "Document", "ph:file-text", "oklch(70% 0.1 45)", DOCUMENT_PROFILE, true, true,
     false, true, true, F},
};

}  // namespace

// Turns every table row into an owning DictationMode, in table order. The stamp is copied as given
// and not parsed, which is why catalogue_instructions can pass a plain word. Fields not set here,
// such as language_model and auto_activate_rules, keep the struct's initial values, so a built-in
// mode starts with an inheriting language model and no rules.
std::vector<DictationMode> build_default_modes(std::string_view stamp) {
    std::vector<DictationMode> out;
    out.reserve(std::size(kModes));
    for (const auto& r : kModes) {
        DictationMode m;
        m.id = r.id;
        m.name = r.name;
        m.icon = std::string(r.icon);
        m.accent_color = r.accent;
        m.ai_instructions = r.instructions;
        const bool is_default = r.id == "default";
        // Only the default mode names a speech provider; the others follow it.
        if (is_default) {
            // These two values are the ones is_fallback and is_default_list in mode_resolution.cpp
            // recognise as the factory choice. If they change here alone, an untouched default
            // mode would count as a user's own choice and be used whenever the global setting
            // still holds the factory value.
            m.voice_model = fallback_voice_ref();
            m.languages = {"en"};
        }
        m.improve_enabled = r.polish;
        // The context switch follows polish; the single read flags below are stored whatever its
        // value is.
        m.context.enabled = r.polish;
        m.context.read_app = r.read_app;
        m.context.app_content_depth = r.depth;
        m.context.read_clipboard = r.read_clipboard;
        m.context.read_selection = r.read_selection;
        m.context.include_system_info = r.system_info;
        m.is_builtin = true;
        // Only "default" is protected from deletion, which matches its absence from
        // kRestorableBuiltinModeIds.
        m.is_deletable = !is_default;
        m.created_at = stamp;
        m.updated_at = stamp;
        out.push_back(std::move(m));
    }
    return out;
}

// Tries the fixed colours first and hashes the id only when none fits, so the same id gives the
// same colour on every call. The hash is h * 31 + byte, starting from 0, and its remainder by 360
// is the hue. For "ab" that is 97, then 97 * 31 + 98 = 3105, and 3105 % 360 = 225, giving
// "oklch(68% 0.1 225)". An empty id gives hue 0.
std::string default_accent_for_mode_id(std::string_view mode_id) {
    // "voice" has no row in the table, so without this line it would get a hashed hue. The colour
    // equals that of the "default" row.
    if (mode_id == "voice") return "oklch(62% 0.02 250)";
    for (const auto& r : kModes)
        if (r.id == mode_id) return std::string(r.accent);
    std::uint32_t h = 0;
    // Reading the bytes as unsigned char makes non-ASCII ids hash alike whether plain char is
    // signed or not. The 32-bit unsigned arithmetic wraps on long ids, which is well defined.
    for (unsigned char b : mode_id) h = h * 31u + b;
    return fmt::format("oklch(68% 0.1 {})", h % 360u);
}

namespace {
// Finds the prompt by building the whole catalogue and copying one text out of it. The word
// "canonical" only fills the time stamps of modes that are thrown away. An id outside the
// catalogue gives nullopt, while "default" gives a present but empty string; callers have to keep
// these two results apart.
std::optional<std::string> catalogue_instructions(std::string_view mode_id) {
    for (const auto& m : build_default_modes("canonical"))
        if (m.id == mode_id && m.is_builtin) return m.ai_instructions;
    return std::nullopt;
}
}  // namespace

// "default" is answered before the catalogue is asked, because its stored prompt is empty and the
// settings window would otherwise show nothing. The other ids get the same text that a reset
// stores.
std::optional<std::string> display_builtin_ai_instructions(std::string_view mode_id) {
    if (mode_id == "default") return std::string(BASE_PROFILE);
    return catalogue_instructions(mode_id);
}

// Differs from display_builtin_ai_instructions only for "default", where it gives the empty text
// instead of the base profile. Storing the displayed text would freeze a copy of the base profile
// in the record.
std::optional<std::string> reset_storage_ai_instructions(std::string_view mode_id) {
    return catalogue_instructions(mode_id);
}

namespace {
// Works for modes and commands alike, since it needs only an `id` on each item. The result follows
// the order of `restorable`, not that of the record, and repeated ids in the record do no harm
// because they collapse in the set. With modes "default", "coding" and "email" present, the answer
// is "message", "notes", "document".
template <class Items, std::size_t N>
std::vector<std::string> missing_ids(const Items& items, const std::string_view (&restorable)[N]) {
    // The transparent comparator std::less<> lets contains() take a string_view directly, without
    // building a string for each lookup.
    std::set<std::string, std::less<>> present;
    for (const auto& it : items) present.insert(it.id);
    std::vector<std::string> out;
    for (std::string_view id : restorable)
        if (!present.contains(id)) out.emplace_back(id);
    return out;
}
}  // namespace

// Only the id counts: an entry with the id "email" makes that mode present even if its other
// fields were edited or is_builtin is false.
std::vector<std::string> list_missing_builtin_mode_ids(const AppConfig& settings) {
    return missing_ids(settings.modes, kRestorableBuiltinModeIds);
}

// The header's list is shorter than the table in build_default_commands, so an absent command
// outside that list, such as "builtin-fix-grammar", is not reported. A new built-in command has to
// be added in both places to be offered for restoring.
std::vector<std::string> list_missing_builtin_command_ids(const AppConfig& settings) {
    return missing_ids(settings.commands, kRestorableBuiltinCommandIds);
}

// Two passes are needed so that the active mode wins even when "default" stands before it in the
// list. Where an id occurs twice, the first entry is taken. The pointer refers to an element of
// settings.modes and is valid only while that vector is neither destroyed nor reallocated.
const DictationMode* find_user_active_mode(const AppConfig& settings) {
    for (const auto& m : settings.modes)
        if (m.id == settings.active_mode_id) return &m;
    // Reached when active_mode_id names no entry, for example after that mode was deleted.
    for (const auto& m : settings.modes)
        if (m.id == "default") return &m;
    return nullptr;
}

// Returns a copy, so the result outlives later changes to the record and is never empty-handed.
// The clock is read only when the record holds neither the active id nor "default"; in that case
// the mode is built anew on each call and is not added to the record.
DictationMode find_active_mode(const AppConfig& settings) {
    if (const auto* mode = find_user_active_mode(settings)) return *mode;
    return build_default_modes(format_rfc3339(now_utc())).front();
}

// The id decides, not the stored name: the default mode is called "Base" in the table but shown as
// "Plain", and a renamed default mode is still shown as "Plain".
std::string user_facing_mode_name(std::string_view mode_id, std::string_view name) {
    return mode_id == "default" ? std::string("Plain") : std::string(name);
}

// ---- Voice commands -----------------------------------------------------

namespace {

using Action = CommandActionSpec;
using Cat = CommandCategory;
using Match = TriggerMatchKind;
using Sel = SelectionRequirement;
using Del = CommandDeliveryMode;

// Everything of a built-in command except its action, which stands at the same position in the
// second array of build_default_commands. The fields are filled by position, so a reordering here
// has to be repeated in every row.
struct CommandRow {
    std::string_view id;
    std::string_view name;
    std::string_view icon;
    Cat category;
    Match match;
    Sel selection;
    CommandContextConfig context;
    Del delivery;
    bool enabled;
    std::string_view description;
    // Views of literals; the builder turns them into owned strings. This vector keeps the rows
    // from being constexpr, so the table is built inside the function on each call.
    std::vector<std::string_view> triggers;
};

// The flags are given by position and have to follow the member order of CommandContextConfig.
constexpr CommandContextConfig kAll{true, true, true, true};
constexpr CommandContextConfig kSel{true, false, false, false};
constexpr CommandContextConfig kSelClip{true, true, false, false};
constexpr CommandContextConfig kSelClipApp{true, true, true, false};
constexpr CommandContextConfig kNone{};

Action ai(std::string_view prompt) {
    return Action{Action::AiPrompt{std::string(prompt)}};
}

// Either half may be left unset. The web, Google and site searches name an engine only, and the
// GitHub search gives only a URL template with the {speech} placeholder.
Action search(std::optional<std::string> engine, std::optional<std::string> url) {
    return Action{Action::Search{std::move(engine), std::move(url)}};
}

Action key(std::string_view k) {
    return Action{Action::KeyPress{std::string(k)}};
}

}  // namespace

// Joins row i with action i into one VoiceCommandItem and keeps the table order. Each call returns
// new, independent items, all carrying the same creation and change stamp.
std::vector<VoiceCommandItem> build_default_commands(std::string_view stamp) {
    // The rows that match by SelectionIntent are also those that require a selection, and they
    // take only the selection as context. "builtin-press-enter" is the one row that starts
    // disabled, so a user has to switch it on before a closing "press enter" is meant to act.
    const CommandRow rows[] = {
        {"builtin-ask-orvel",
         "Hey Orvel (Ask Anything)",
         "ph:sparkle",
         Cat::AiSelection,
         Match::Prefix,
         Sel::Optional,
         kAll,
         Del::review_window,
         true,
         "Your all-in-one voice assistant \u2014 ask questions, use your clipboard, summarize "
         "pages, check world times, or search the web.",
         {"hey orvel", "ask orvel", "orvel", "explain this", "what is this", "use my clipboard",
          "use whats in my clipboard", "from my clipboard", "format my clipboard",
          "rewrite my clipboard", "clean up my clipboard"}},
        {"builtin-edit-selection",
         "Edit Selected Text",
         "ph:magic-wand",
         Cat::AiSelection,
         Match::SelectionIntent,
         Sel::Required,
         kSel,
         Del::inherit_global,
         true,
         "Highlight text and speak any instruction to rewrite, rephrase, or transform it.",
         {"edit this", "rewrite this", "make this", "change this", "improve this", "rephrase this",
          "simplify this", "clean this up"}},
        {"builtin-fix-grammar",
         "Fix Spelling & Grammar",
         "ph:check-circle",
         Cat::AiSelection,
         Match::SelectionIntent,
         Sel::Required,
         kSel,
         Del::instant_insert,
         true,
         "Proofread highlighted text and fix spelling, grammar, and punctuation in place.",
         {"fix grammar", "fix the grammar", "fix spelling", "proofread this", "correct grammar"}},
        {"builtin-make-shorter",
         "Make Shorter",
         "ph:arrows-in-line-horizontal",
         Cat::AiSelection,
         Match::SelectionIntent,
         Sel::Required,
         kSel,
         Del::instant_insert,
         true,
         "Condense highlighted text to be tighter and more concise without losing key facts.",
         {"make this shorter", "shorten this", "make it concise", "condense this",
          "tighten this up"}},
        {"builtin-change-tone",
         "Professional or Friendly Tone",
         "ph:sliders-horizontal",
         Cat::AiSelection,
         Match::SelectionIntent,
         Sel::Required,
         kSel,
         Del::inherit_global,
         true,
         "Adjust highlighted text to sound more formal, professional, friendly, or casual.",
         {"make this formal", "make this more formal", "make this professional",
          "make this friendly", "make this casual", "change tone"}},
        {"builtin-bullet-list",
         "Bullet List & Action Items",
         "ph:list-checks",
         Cat::AiSelection,
         Match::Prefix,
         Sel::Optional,
         kSelClip,
         Del::inherit_global,
         true,
         "Turn highlighted text or spoken notes into a clean bulleted list or action items.",
         {"turn into bullet points", "convert to bullet points", "bullet points",
          "extract action items", "action items", "make a list"}},
        {"builtin-draft-reply",
         "Draft Reply",
         "ph:paper-plane-tilt",
         Cat::AiSelection,
         Match::Prefix,
         Sel::Optional,
         kAll,
         Del::review_window,
         true,
         "Draft a reply to a selected or copied email or message using your spoken points.",
         {"draft a reply", "write a reply", "reply to this"}},
        {"builtin-translate-selection",
         "Translate Selection",
         "ph:translate",
         Cat::AiSelection,
         Match::Prefix,
         Sel::Optional,
         kSelClip,
         Del::inherit_global,
         true,
         "Translate selected text, clipboard, or speech into the language you name.",
         {"translate this", "translate to", "translate into", "translate my clipboard"}},
        {"builtin-summarize",
         "Summarize",
         "ph:list-bullets",
         Cat::AiSelection,
         Match::Prefix,
         Sel::Optional,
         kAll,
         Del::review_window,
         true,
         "Summarize selected text, your clipboard, or the active page in the review window.",
         {"summarize this", "summarize", "summarize the page", "summarize this page",
          "summarize the browser page", "summarize this browser page", "summarize my clipboard",
          "tl dr", "key takeaways"}},
        {"builtin-explain-code",
         "Explain or Review Code",
         "ph:code",
         Cat::AiSelection,
         Match::Prefix,
         Sel::Optional,
         kSelClipApp,
         Del::review_window,
         true,
         "Explain what selected or copied code does or check it for bugs in the review window.",
         {"explain this code", "explain code", "find bugs", "review this code"}},
        {"builtin-save-note",
         "Save Note",
         "ph:note-pencil",
         Cat::Capture,
         Match::Prefix,
         Sel::None,
         kNone,
         Del::silent,
         true,
         "Save a quick note, task, or reminder into Orvel Notes.",
         {"new note", "save note", "remember this", "new task", "new reminder"}},
        {"builtin-copy-clipboard",
         "Copy to Clipboard",
         "ph:clipboard-text",
         Cat::Capture,
         Match::Prefix,
         Sel::None,
         kNone,
         Del::clipboard_only,
         true,
         "Copy your spoken text directly to the clipboard without typing it.",
         {"copy this", "copy that"}},
        {"builtin-web-search",
         "Web Search",
         "ph:magnifying-glass",
         Cat::SearchWeb,
         Match::Prefix,
         Sel::None,
         kNone,
         Del::silent,
         true,
         "Search the web in your default browser using your chosen search engine.",
         {"online search", "search online", "search the web", "search for", "look up"}},
        {"builtin-ask-google",
         "Google Search",
         "ph:globe",
         Cat::SearchWeb,
         Match::Prefix,
         Sel::None,
         kNone,
         Del::silent,
         true,
         "Run a Google search for your spoken query.",
         {"ask google"}},
        {"builtin-site-search",
         "Site Search (YouTube, Maps, Perplexity)",
         "ph:compass",
         Cat::SearchWeb,
         Match::Prefix,
         Sel::None,
         kNone,
         Del::silent,
         true,
         "Search YouTube, Google Maps, or Perplexity directly by voice.",
         {"youtube", "maps", "ask perplexity"}},
        {"builtin-search-github",
         "Search GitHub",
         "ph:code",
         Cat::SearchWeb,
         Match::Prefix,
         Sel::None,
         kNone,
         Del::silent,
         true,
         "Search GitHub repositories, code, or issues by voice.",
         {"search github", "github search"}},
        {"builtin-open-url",
         "Open Website",
         "ph:arrow-square-out",
         Cat::SearchWeb,
         Match::Prefix,
         Sel::None,
         kNone,
         Del::silent,
         true,
         "Open a spoken website or domain in your default browser.",
         {"go to", "open website"}},
        {"builtin-press-enter",
         "Press Enter After Typing",
         "ph:key-return",
         Cat::DictationKeys,
         Match::Suffix,
         Sel::None,
         kNone,
         Del::instant_insert,
         false,
         "Send Enter/Return after inserting text when you finish with 'press enter'.",
         {"press enter", "press return"}},
        {"builtin-quick-edits",
         "Undo & Scratch That",
         "ph:arrow-counter-clockwise",
         Cat::DictationKeys,
         Match::Exact,
         Sel::None,
         kNone,
         Del::instant_insert,
         true,
         "Say 'undo', 'delete that', or 'scratch that' by itself to undo or remove the last "
         "dictation.",
         {"undo", "delete that", "scratch that"}},
    };
    // Entry i belongs to row i above, so a command has to be inserted, moved or removed at the
    // same position in both arrays. Counting from 0, entry 12 is search("default") and row 12 is
    // "builtin-web-search". The empty prompt at position 1 belongs to "builtin-edit-selection",
    // where the spoken words themselves are the instruction.
    const Action actions[] = {
        ai("Answer the speaker's question concisely and directly using any provided selection "
           "or context."),
        ai(""),
        ai("Correct spelling, grammar, and punctuation in the provided text. Preserve the "
           "original meaning, tone, vocabulary, and formatting. Return only the corrected text."),
        ai("Condense the provided text to be shorter, tighter, and more direct while preserving "
           "every key fact and the original tone. Return only the shortened text."),
        ai("Rewrite the provided text in the tone requested by the speaker (e.g. professional, "
           "formal, friendly, or casual) while keeping all facts intact. Return only the "
           "rewritten text."),
        ai("Restructure the provided text or speech into a clean bulleted list. If the speaker "
           "asks for action items, extract concrete tasks with clear verbs. Return only the "
           "list."),
        ai("Draft a clear, natural reply to the provided message or email following the "
           "speaker's instructions. Return only the reply body."),
        ai("Translate the provided text or speech into the target language requested by the "
           "speaker (defaulting to English if no target language is named). Return only the "
           "translation."),
        ai("Summarize the provided text, clipboard, or active page concisely. Return only the "
           "summary."),
        ai("Explain what the provided code does in plain, concise language, or identify "
           "potential bugs and edge cases if asked to review. Do not output a full rewrite "
           "unless requested."),
        Action{Action::Note{}},
        Action{Action::Clipboard{}},
        search("default", std::nullopt),
        search("google", std::nullopt),
        search("site", std::nullopt),
        search(std::nullopt, "https://github.com/search?q={speech}"),
        Action{Action::OpenUrl{}},
        key("enter"),
        key("inline_edit"),
    };
    // Catches a row without an action, or the reverse, at compile time. It compares lengths only:
    // two actions in the wrong order still compile and give commands the wrong behaviour.
    static_assert(std::size(rows) == std::size(actions));
    std::vector<VoiceCommandItem> out;
    out.reserve(std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        VoiceCommandItem c;
        c.id = r.id;
        c.name = r.name;
        c.description = r.description;
        c.icon = r.icon;
        c.category = r.category;
        c.is_builtin = true;
        c.enabled = r.enabled;
        // The views are copied into strings here, so the items do not depend on the local table
        // after the return.
        for (auto t : r.triggers) c.triggers.emplace_back(t);
        c.trigger_match = r.match;
        c.selection_requirement = r.selection;
        c.context = r.context;
        // Copied rather than moved, because the array is const. This is the one line that ties the
        // two tables together.
        c.action = actions[i];
        c.delivery = r.delivery;
        c.created_at = stamp;
        c.updated_at = stamp;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace orvel::config
