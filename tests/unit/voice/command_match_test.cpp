// Which configured voice command a transcript speaks, the payload, and the
// shared text services: tokens, placeholders, framing, the Ask request text.
#include "voice/command_match.hpp"

#include <gtest/gtest.h>

namespace orvel::voice {
namespace {

using config::CommandActionSpec;
using config::SelectionRequirement;
using config::TriggerMatchKind;
using config::VoiceCommandItem;

VoiceCommandItem command(std::string id, std::vector<std::string> triggers,
                         CommandActionSpec action = {CommandActionSpec::AiPrompt{}},
                         TriggerMatchKind kind = TriggerMatchKind::Prefix) {
    VoiceCommandItem c;
    c.id = id;
    c.name = id;
    c.triggers = std::move(triggers);
    c.action = std::move(action);
    c.trigger_match = kind;
    return c;
}

const CommandActionSpec kSearch{CommandActionSpec::Search{}};
const CommandActionSpec kNote{CommandActionSpec::Note{}};

TEST(NormToken, KeepsLettersDigitsAndTheAsciiApostrophe) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Enter.", "enter"}, {"I've", "i've"},   {"-", ""},         {"I’ve", "ive"},
        {"ÉCOLE!", "école"}, {"İ", "i\xCC\x87"}, {"42nd,", "42nd"}, {"Straße", "straße"},
        {"ⅻ", "ⅻ"},          {"¾", "¾"},         {"(x)", "x"},      {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(norm_token(c.in), c.out) << c.in;
}

TEST(MatchConfiguredCommand, Table) {
    struct Case {
        const char* transcript;
        bool selection;
        std::vector<VoiceCommandItem> commands;
        std::optional<std::string> id;  // none: no match
        std::string trigger;
        std::string payload;
    };
    auto exact =
        command("pause", {"pause"}, {CommandActionSpec::Punctuation{}}, TriggerMatchKind::Exact);
    auto intent = command("intent", {"make it shorter"}, {CommandActionSpec::AiPrompt{}},
                          TriggerMatchKind::SelectionIntent);
    auto required = command("req", {"fix"});
    required.selection_requirement = SelectionRequirement::Required;
    auto disabled = command("off", {"search"}, kSearch);
    disabled.enabled = false;
    auto suffix = command("suffix", {"search"}, kSearch, TriggerMatchKind::Suffix);
    auto edit = command("builtin-edit-selection", {"edit"});
    const std::vector<Case> cases = {
        // Lead-ins are stripped; the search action eats "for".
        {"Okay so search for cats",
         false,
         {command("s", {"search"}, kSearch)},
         "s",
         "search",
         "cats"},
        {"Okay so search for cats", false, {command("a", {"search"})}, "a", "search", "for cats"},
        // Only a lead-in: nothing is stripped, so nothing matches.
        {"okay", false, {command("a", {"search"})}, std::nullopt, "", ""},
        {"okay", false, {command("ok", {"okay"})}, "ok", "okay", ""},
        // Punctuation is seen through; the payload keeps the raw words.
        {"Search, for: kittens!",
         false,
         {command("s", {"search"}, kSearch)},
         "s",
         "search",
         "kittens!"},
        {"Search, for: kittens!",
         false,
         {command("a", {"search"})},
         "a",
         "search",
         "for: kittens!"},
        {"search about cats", false, {command("s", {"search"}, kSearch)}, "s", "search", "cats"},
        // A note eats "that says" only as a pair.
        {"note that says buy milk",
         false,
         {command("n", {"note"}, kNote)},
         "n",
         "note",
         "buy milk"},
        {"note that buy milk",
         false,
         {command("n", {"note"}, kNote)},
         "n",
         "note",
         "that buy milk"},
        {"note that", false, {command("n", {"note"}, kNote)}, "n", "note", "that"},
        // Exact.
        {"Pause.", false, {exact}, "pause", "pause", ""},
        {"pause the music", false, {exact}, std::nullopt, "", ""},
        // Selection intent needs a selection and keeps the whole transcript.
        {"make it shorter please", false, {intent}, std::nullopt, "", ""},
        {" make it shorter please ",
         true,
         {intent},
         "intent",
         "make it shorter",
         "make it shorter please"},
        // Gated commands.
        {"fix this", false, {required}, std::nullopt, "", ""},
        {"fix this", true, {required}, "req", "fix", "this"},
        {"search cats", false, {disabled}, std::nullopt, "", ""},
        {"search cats", false, {suffix}, std::nullopt, "", ""},
        {"press enter",
         false,
         {command("builtin-press-enter", {"press enter"})},
         std::nullopt,
         "",
         ""},
        {"search cats", false, {command("empty", {})}, std::nullopt, "", ""},
        {"search cats", false, {command("blank", {"  ", "?!"})}, std::nullopt, "", ""},
        // The edit command with a selection takes the whole transcript.
        {"edit make it formal",
         true,
         {edit},
         "builtin-edit-selection",
         "edit",
         "edit make it formal"},
        {"edit make it formal", false, {edit}, "builtin-edit-selection", "edit", "make it formal"},
        // A later start wins even with a shorter trigger.
        {"please open the door",
         false,
         {command("long", {"please open"}), command("short", {"open"})},
         "short",
         "open",
         "the door"},
        // Same start: the longer trigger wins whatever the order.
        {"search the web cats",
         false,
         {command("short", {"search"}), command("long", {"search the web"})},
         "long",
         "search the web",
         "cats"},
        // Equal start and length: the earlier command wins.
        {"search cats",
         false,
         {command("first", {"search"}), command("second", {"search"})},
         "first",
         "search",
         "cats"},
        // Nothing but empty tokens, and nothing at all.
        {"- !", false, {command("a", {"search"})}, std::nullopt, "", ""},
        {"   ", false, {command("a", {"search"})}, std::nullopt, "", ""},
        // A leading empty token is skipped; later ones block a phrase.
        {"— search cats", false, {command("a", {"search"})}, "a", "search", "cats"},
        {"search — the web", false, {command("w", {"search the web"})}, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        config::AppConfig s;
        s.commands = c.commands;
        auto m = match_configured_command(c.transcript, c.selection, s);
        ASSERT_EQ(m.has_value(), c.id.has_value()) << c.transcript;
        if (!m) continue;
        EXPECT_EQ(m->command.id, *c.id) << c.transcript;
        EXPECT_EQ(m->trigger, c.trigger) << c.transcript;
        EXPECT_EQ(m->payload, c.payload) << c.transcript;
    }
}

TEST(MatchConfiguredCommand, TriggerIsReturnedAsWritten) {
    config::AppConfig s;
    s.commands = {command("a", {"  Hey, Orvel!  "})};
    auto m = match_configured_command("hey orvel what time is it", false, s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->trigger, "  Hey, Orvel!  ");
    EXPECT_EQ(m->payload, "what time is it");
}

TEST(FindCommandById, LiteralIdFirstThenAlias) {
    config::AppConfig s;
    s.commands = {command("builtin-web-search", {"search"}), command("note", {"jot"})};
    EXPECT_EQ(find_command_by_id("  command:search ", s)->id, "builtin-web-search");
    EXPECT_EQ(find_command_by_id("note", s)->id, "note");  // the literal id wins
    EXPECT_FALSE(find_command_by_id("   ", s));
    EXPECT_FALSE(find_command_by_id("open_url", s));
}

TEST(AskOrvelTranscript, PrefixesTheAskTrigger) {
    config::AppConfig s;
    auto ask = command("builtin-ask-orvel", {"  ", " hey orvel "});
    s.commands = {command("s", {"search"}, kSearch), ask};
    EXPECT_EQ(ask_orvel_transcript(" what's the weather ", true, false, s),
              "hey orvel, what's the weather");
    EXPECT_EQ(ask_orvel_transcript("what's the weather", false, false, s), "what's the weather");
    // A named command stays as spoken.
    EXPECT_EQ(ask_orvel_transcript("search cats", true, false, s), "search cats");
    s.commands[1].enabled = false;
    EXPECT_EQ(ask_orvel_transcript("what's the weather", true, false, s), "what's the weather");
    // The result then matches the Ask command with the question as payload.
    s.commands[1].enabled = true;
    auto m = match_configured_command(ask_orvel_transcript("what is two plus two", true, false, s),
                                      false, s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command.id, "builtin-ask-orvel");
    EXPECT_EQ(m->payload, "what is two plus two");
}

TEST(UrlEncodeComponent, Bytes) {
    EXPECT_EQ(url_encode_component("a b&c"), "a%20b%26c");
    EXPECT_EQ(url_encode_component("é"), "%C3%A9");
    EXPECT_EQ(url_encode_component("A-z_0.9~"), "A-z_0.9~");
    EXPECT_EQ(url_encode_component("+/?#%"), "%2B%2F%3F%23%25");
}

TEST(ExpandCommandPlaceholders, UrlModeEncodesTrimmedValues) {
    EXPECT_EQ(expand_command_placeholders("https://x.test/?q={speech}", {" a b&c "}),
              "https://x.test/?q=a%20b%26c");
    EXPECT_EQ(expand_command_placeholders("  HTTPS://x.test/{speech}", {"a b"}),
              "  HTTPS://x.test/a%20b");
    EXPECT_EQ(expand_command_placeholders("say {speech}", {" a b&c "}), "say  a b&c ");
    EXPECT_EQ(expand_command_placeholders(
                  "{selection}|{clipboard}|{app_name}|{app}|{browser_url}|{url}|{other}|{Speech}",
                  {"s", "sel", "clip", "App", "https://u"}),
              "sel|clip|App|App|https://u|https://u|{other}|{Speech}");
    EXPECT_EQ(expand_command_placeholders("{selection}-{url}", {"s"}), "-");
}

// A value that holds a placeholder is inserted as it is: the clipboard must
// not pull the selection or the browser address into a URL.
TEST(ExpandCommandPlaceholders, InsertedValuesAreNeverExpandedAgain) {
    EXPECT_EQ(expand_command_placeholders("note: {speech} / {clipboard}",
                                          {"{clipboard}", std::nullopt, "secret"}),
              "note: {clipboard} / secret");
    EXPECT_EQ(expand_command_placeholders("{speech}{url}",
                                          {"{", std::nullopt, std::nullopt, std::nullopt, "url}"}),
              "{url}");
    EXPECT_EQ(expand_command_placeholders(
                  "https://h.test/?q={speech}&u={url}",
                  {"{url}", std::nullopt, std::nullopt, std::nullopt, "https://private.test/x"}),
              "https://h.test/?q=%7Burl%7D&u=https%3A%2F%2Fprivate.test%2Fx");
}

TEST(StripSmartIntentFraming, Table) {
    struct Case {
        CommandActionSpec action;
        const char* in;
        const char* out;
    };
    const CommandActionSpec ai{CommandActionSpec::AiPrompt{}};
    const CommandActionSpec open{CommandActionSpec::OpenUrl{}};
    const CommandActionSpec copy{CommandActionSpec::Clipboard{}};
    const Case cases[] = {
        {kNote, "please create a note that says buy milk", "buy milk"},
        {kNote, "create a note", "create a note"},
        {kNote, "  ", ""},
        {kNote, "Okay so I guess, remind me to call Bob.", "call Bob."},
        {kNote, "new note saying hello", "hello"},
        {kSearch, "Search the web for cheap flights", "cheap flights"},
        {kSearch, "google pizza near me", "pizza near me"},
        {kSearch, "search", "search"},
        {open, "could you please go to example.com", "example.com"},
        {copy, "copy this to the clipboard that says hi there", "hi there"},
        // Other kinds only lose the general framing.
        {ai, "I want you to search for cats", "search for cats"},
        // General rows may consume everything; the input comes back then.
        {ai, "okay so", "okay so"},
        {ai, "that says", "that says"},
        {ai, "um that says hello", "hello"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_smart_intent_framing(c.action, c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvel::voice
