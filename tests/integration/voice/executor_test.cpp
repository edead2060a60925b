// The voice-command executor against recorders of its neighbours (opener,
// clipboard, injector, overlay, notifications, window events) and a real
// data.db for notes.
#include "voice/executor.hpp"

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/queries.hpp"
#include "recording_ports.hpp"

namespace orvel::voice {
namespace {

using config::CommandActionSpec;
using test::RecordingPorts;

// Builds a command as it looks once a spoken phrase has matched it. An empty trigger stays empty
// in m.trigger, while the command itself still lists "x", so a test can present a phrase that came
// without any trigger word.
MatchedVoiceCommand matched(CommandActionSpec action, std::string payload,
                            std::string trigger = "go") {
    MatchedVoiceCommand m;
    m.command.id = "cmd";
    m.command.name = "My command";
    // The trigger is copied into the list here and moved away two lines below; in the other order
    // the list would be filled from a moved-from string.
    m.command.triggers = {trigger.empty() ? "x" : trigger};
    m.command.action = std::move(action);
    m.trigger = std::move(trigger);
    m.payload = std::move(payload);
    return m;
}

// GoogleTest builds a new fixture for each test, so the recorders start empty, the settings start
// at their defaults and the notes go to a new folder.
class Executor : public ::testing::Test {
protected:
    // Returns only when the command has finished, which is why the tests can read the recorders
    // straight afterwards without waiting or locking.
    CommandResult run(MatchedVoiceCommand m, CommandContext ctx = {}) {
        return runtime::block_on(
            execute_voice_command_with_context(ports, std::move(m), settings, std::move(ctx)));
    }
    RecordingPorts ports;
    config::AppConfig settings;
};

// A payload of blanks counts as no payload, so the selection is used, trimmed at both ends. In the
// address "cats & dogs" becomes "cats+%26+dogs", while the message keeps the readable text.
TEST_F(Executor, SearchWithoutPayloadSearchesTheSelection) {
    auto done = run(matched({CommandActionSpec::Search{}}, "  "), {.selection = "  cats & dogs "});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(ports.opened, std::vector<std::string>{"https://duckduckgo.com/?q=cats+%26+dogs"});
    EXPECT_EQ(std::get<OutcomeDone>(*done).message, "Search opened: cats & dogs");
    EXPECT_EQ(ports.statuses, std::vector<std::string>{"Search opened: cats & dogs"});
}

// The engine name is matched without regard to case or outer blanks. "site" lets the trigger
// choose: "search youtube for" goes to YouTube and "Search Maps" to the map search, while "find"
// names no site and falls back to the engine in the settings. A missing or unknown engine name
// falls back the same way.
TEST_F(Executor, SearchEngineWords) {
    struct Case {
        std::optional<std::string> engine;
        std::string trigger;
        std::string url;
    };
    // The other tests get DuckDuckGo from the default settings, so choosing Google here shows that
    // the fallback really reads the setting.
    settings.voice_capture_search_engine = config::VoiceCaptureSearchEngine::google;
    const Case cases[] = {
        {" Site ", "search youtube for", "https://www.youtube.com/results?search_query=owls"},
        {"SITE", "Search Maps", "https://www.google.com/maps/search/?api=1&query=owls"},
        {"site", "find", "https://www.google.com/search?q=owls"},
        {"bing", "find", "https://www.bing.com/search?q=owls"},
        {"Yahoo", "find", "https://search.yahoo.com/search?p=owls"},
        {std::nullopt, "find", "https://www.google.com/search?q=owls"},
        {"perplexity", "find", "https://www.perplexity.ai/search?q=owls"},
        {"nonsense", "find", "https://www.google.com/search?q=owls"},
    };
    for (const auto& c : cases) {
        // The recorder keeps every address it was given, so it is emptied to let each case compare
        // the whole list.
        ports.opened.clear();
        auto done =
            run(matched({CommandActionSpec::Search{c.engine, std::nullopt}}, "owls", c.trigger));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(ports.opened, std::vector<std::string>{c.url}) << c.trigger;
    }
}

// A template's result must be a web address: the ftp one is refused before the opener is called,
// so nothing is recorded.
TEST_F(Executor, SearchTemplateMustGiveAWebAddress) {
    auto bad =
        run(matched({CommandActionSpec::Search{std::nullopt, "ftp://x.test/{speech}"}}, "a"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "That link is not allowed.");
    EXPECT_TRUE(ports.opened.empty());

    // Both placeholders are percent-encoded: "a b" becomes "a%20b", not the "a+b" form of the
    // built-in engines. The page address is encoded whole, so its own "?" and "=" cannot be read
    // as part of the outer query.
    auto good = run(
        matched({CommandActionSpec::Search{std::nullopt, "https://x.test/s?q={speech}&u={url}"}},
                "a b"),
        {.browser_url = "https://here.test/p?x=1"});
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(ports.opened.back(),
              "https://x.test/s?q=a%20b&u=https%3A%2F%2Fhere.test%2Fp%3Fx%3D1");
}

// The error goes back to the caller in both runs, and the setting decides only about the
// notification. The recorder is not emptied in between, so a count still at 1 means that the
// second run added none.
TEST_F(Executor, EmptySearchNotifiesOnlyWhenErrorsAreShown) {
    const std::string hint = "Say a search phrase followed by what you want to look up.";
    auto first = run(matched({CommandActionSpec::Search{}}, ""));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), hint);
    EXPECT_EQ(ports.notifications, std::vector<std::string>{hint});
    settings.notifications.show_errors = false;
    auto second = run(matched({CommandActionSpec::Search{}}, ""));
    EXPECT_EQ(second.error(), hint);
    EXPECT_EQ(ports.notifications.size(), 1u);
}

// The opener's own reason is put behind "Could not open browser: ". The recorder notes an address
// even when it fails, so the missing status is what shows that no success was announced.
TEST_F(Executor, BrowserFailureIsTheCommandsFailure) {
    ports.open_fails = true;
    auto done = run(matched({CommandActionSpec::OpenUrl{}}, "example.com"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Could not open browser: no handler for https");
    EXPECT_TRUE(ports.statuses.empty());
}

// A spoken address is tidied before use: "Example.com/docs." gains the https scheme, gets a
// lower-case host and loses the full stop that ended the sentence. With a template the speech is
// encoded into the placeholder instead.
TEST_F(Executor, OpenUrlFromPayloadOrTemplate) {
    auto plain = run(matched({CommandActionSpec::OpenUrl{}}, "Example.com/docs."));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(ports.opened.back(), "https://example.com/docs");
    EXPECT_EQ(std::get<OutcomeDone>(*plain).message, "Link opened: https://example.com/docs");

    auto tmpl = run(matched({CommandActionSpec::OpenUrl{"https://wiki.test/{speech}"}}, "red fox"));
    ASSERT_TRUE(tmpl) << tmpl.error();
    EXPECT_EQ(ports.opened.back(), "https://wiki.test/red%20fox");
}

// Text comes from the payload, or else from the trimmed selection; with neither, the user gets a
// hint. A clipboard failure is passed on word for word, unlike a browser failure, which gets a
// prefix.
TEST_F(Executor, ClipboardTextOrSelection) {
    auto empty = run(matched({CommandActionSpec::Clipboard{}}, "   "));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Say \"copy this\" followed by the text.");
    auto sel = run(matched({CommandActionSpec::Clipboard{}}, ""), {.selection = " picked "});
    ASSERT_TRUE(sel);
    EXPECT_EQ(ports.copied, std::vector<std::string>{"picked"});
    EXPECT_EQ(std::get<OutcomeDone>(*sel).message, "Copied: picked");
    ports.clipboard_fails = true;
    auto broken = run(matched({CommandActionSpec::Clipboard{}}, "x"));
    EXPECT_EQ(broken.error(), "Clipboard owner did not start");
}

// Key names are compared without case or outer blanks, and several names share one key: "cmd+z",
// "CTRL+Z" and "undo" all press Undo, and "delete" presses Backspace. "inline_edit" is a known
// name that presses nothing, yet it succeeds with the same message.
TEST_F(Executor, KeyPresses) {
    struct Case {
        std::string key;
        std::vector<KeyAction> pressed;
    };
    const Case cases[] = {
        {" Enter ", {KeyAction::Return}},   {"return", {KeyAction::Return}},
        {"CTRL+Z", {KeyAction::Undo}},      {"cmd+z", {KeyAction::Undo}},
        {"undo", {KeyAction::Undo}},        {"Backspace", {KeyAction::Backspace}},
        {"delete", {KeyAction::Backspace}}, {"inline_edit", {}},
    };
    for (const auto& c : cases) {
        ports.keys.clear();
        ports.statuses.clear();
        auto done = run(matched({CommandActionSpec::KeyPress{c.key}}, ""));
        ASSERT_TRUE(done) << c.key;
        EXPECT_EQ(ports.keys, c.pressed) << c.key;
        EXPECT_EQ(std::get<OutcomeDone>(*done).message, "My command: sent");
        EXPECT_EQ(ports.statuses, std::vector<std::string>{"My command: sent"});
    }
}

// Tab does not go through press_key: it comes back as text for the caller to insert. The status
// wording travels inside the outcome, so showing it here as well would announce it before the
// insertion.
TEST_F(Executor, TabIsInsertedByTheCallerWithoutAStatus) {
    auto done = run(matched({CommandActionSpec::KeyPress{"TAB"}}, ""));
    ASSERT_TRUE(done);
    EXPECT_EQ(std::get<OutcomeInsert>(*done),
              (OutcomeInsert{"\t", "My command: sent", std::nullopt, false}));
    EXPECT_TRUE(ports.keys.empty());
    EXPECT_TRUE(ports.statuses.empty());
}

// A key name the table does not know is refused: pressing Return in its
// place could send a half-written message.
TEST_F(Executor, UnknownKeyIsRefusedNotTurnedIntoReturn) {
    // "enter2" begins like a known name and "" names no key at all, so only a whole-name match
    // counts and an empty name has no default. The message quotes the name as given.
    for (const std::string key : {"space", "", "F13", "enter2"}) {
        auto done = run(matched({CommandActionSpec::KeyPress{key}}, ""));
        ASSERT_FALSE(done) << key;
        EXPECT_EQ(done.error(), "Unknown key \"" + key + "\" in My command.");
    }
    EXPECT_TRUE(ports.keys.empty());
    EXPECT_TRUE(ports.statuses.empty());
}

// The payload is ignored: "anything" appears neither in the message nor as text to insert.
TEST_F(Executor, PunctuationIsOnlyAStatus) {
    auto done = run(matched({CommandActionSpec::Punctuation{}}, "anything"));
    ASSERT_TRUE(done);
    EXPECT_EQ(std::get<OutcomeDone>(*done).message, "My command: active");
}

// The sensitive flag does not stop a note, though it stops model and webhook commands. The first
// line becomes the title and the rest the content: "Shopping list\r\nmilk\neggs\n" is split after
// "Shopping list", and the final line break is dropped.
TEST_F(Executor, NoteIsStoredEvenInASensitiveApp) {
    auto done = run(matched({CommandActionSpec::Note{"  work  "}}, "Shopping list\r\nmilk\neggs\n"),
                    {.sensitive = true});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(std::get<OutcomeDone>(*done).message, "Note created: Shopping list");
    EXPECT_EQ(ports.statuses, std::vector<std::string>{"Note created: Shopping list"});
    ASSERT_EQ(ports.events.size(), 1u);
    // The event carries no data; its payload is the JSON text "null", not an empty string.
    EXPECT_EQ(ports.events[0],
              (std::pair<std::string, std::string>{"command-entry-created", "null"}));

    // The note is read back from the file the executor was given, so the checks cover what was
    // stored and not only the message.
    auto conn = db::open_db_at(*ports.database_file());
    ASSERT_TRUE(conn);
    auto notes = db::get_entries_by_type(*conn, "note", std::nullopt, 10, 0);
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 1u);
    const auto& n = (*notes)[0];
    EXPECT_EQ(n.title, "Shopping list");
    EXPECT_EQ(n.content, "milk\neggs");
    EXPECT_EQ(n.tags, std::vector<std::string>{"work"});
    EXPECT_EQ(n.sync_status, "pending");
    EXPECT_EQ(n.session_mode, "capture");
    // A new note takes a single time for both fields, so it does not look edited.
    EXPECT_EQ(n.created_at, n.updated_at);
}

// A selection of one line gives a note with that line as its title and empty content, which is
// accepted; only a note with no text at all is refused. A tag made of blanks gives no tag.
TEST_F(Executor, NoteFallsBackToTheSelectionAndRefusesNothing) {
    auto empty = run(matched({CommandActionSpec::Note{}}, ""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Note content is empty.");
    auto sel = run(matched({CommandActionSpec::Note{"   "}}, ""), {.selection = "one line"});
    ASSERT_TRUE(sel) << sel.error();
    auto conn = db::open_db_at(*ports.database_file());
    auto notes = db::get_entries_by_type(*conn, "note", std::nullopt, 10, 0);
    // A count of one also shows that the refused run before it stored nothing.
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ((*notes)[0].content, "");
    EXPECT_TRUE((*notes)[0].tags.empty());
}

// With no trigger the payload is the whole spoken sentence, so "please search the web for" has to
// be cut off before "owls" is looked up.
TEST_F(Executor, WithoutATriggerTheFramingIsStripped) {
    auto done = run(matched({CommandActionSpec::Search{}}, "please search the web for owls", ""));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(ports.opened.back(), "https://duckduckgo.com/?q=owls");
}

// Each kind of command has its own refusal text. Both runs have a payload, so the sensitive flag
// is what stops them and not a missing phrase.
TEST_F(Executor, SensitiveAppsRefuseModelAndWebhookCommands) {
    auto ai = run(matched({CommandActionSpec::AiPrompt{}}, "hi"), {.sensitive = true});
    EXPECT_EQ(ai.error(), "Voice commands are disabled for sensitive apps.");
    auto hook = run(matched({CommandActionSpec::Webhook{"https://h.test", "", {}}}, "hi"),
                    {.sensitive = true});
    EXPECT_EQ(hook.error(), "Webhooks are disabled for sensitive apps.");
}

}  // namespace
}  // namespace orvel::voice
