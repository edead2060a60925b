// Language-model commands and the Ask assistant against loopback stand-ins
// of the model services (streamed and not), the web context services and a
// web page.
#include <gtest/gtest.h>

#include "peers/http_server.hpp"
#include "peers/llm_services.hpp"
#include "recording_ports.hpp"
#include "voice/executor.hpp"

namespace orvel::voice {
namespace {

using namespace std::chrono_literals;
using config::CommandActionSpec;
using config::CommandDeliveryMode;
using test::LlmServices;
using test::Reply;

// Runs one matched command at a time to its end and checks three results: the outcome or error
// text, the prompt the model service received, and the progress calls recorded by the ports.
// command() builds the match, run() executes it with the fixture's current settings and services,
// and last_prompt() and stages() read back what was recorded. Service answers and changes to
// settings must therefore be in place before run(), and last_prompt() is only useful after it.
class AiCommand : public ::testing::Test {
protected:
    // Sends model and web lookups to the loopback servers, which are members and so already
    // constructed when this body runs. The pages server is not wired in here: tests reach it by
    // passing its address as the browser URL.
    AiCommand() {
        settings.provider_keys = {{"groq", std::string(LlmServices::kGroqKey)}};
        settings.language_model = {"groq", "stand-in-model"};
        services.llm = llm_services.chat_urls();
        services.web = {instant.base_url(), wiki.base_url()};
    }
    MatchedVoiceCommand command(
        std::string id, std::string payload,
        CommandDeliveryMode delivery = CommandDeliveryMode::instant_insert) {
        MatchedVoiceCommand m;
        m.command.id = std::move(id);
        m.command.name = "Ask";
        m.command.triggers = {"hey orvel"};
        m.command.delivery = delivery;
        m.command.action = {CommandActionSpec::AiPrompt{}};
        // The trigger is the phrase that matched and the payload is what was said besides it. With
        // an empty payload, the trigger becomes the instruction.
        m.trigger = "hey orvel";
        m.payload = std::move(payload);
        return m;
    }
    CommandResult run(MatchedVoiceCommand m, CommandContext ctx = {}) {
        // Blocks until the command has finished, so the outcome is final when a test goes on to
        // read the recorded calls.
        return runtime::block_on(execute_voice_command_with_context(ports, std::move(m), settings,
                                                                    std::move(ctx), services));
    }
    // The last chat request's system prompt and user message.
    std::pair<std::string, std::string> last_prompt() {
        const auto reqs = llm_services.requests_to("/groq/openai/v1/chat/completions");
        // An ASSERT macro cannot be used in a function that returns a value, so the failure is
        // noted here and the next line returns early; back() on an empty list would be undefined.
        EXPECT_FALSE(reqs.empty());
        if (reqs.empty()) return {};
        const auto body = reqs.back().json();
        return {body["messages"][0]["content"], body["messages"][1]["content"]};
    }
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        for (const auto& p : ports.progress_calls()) out.push_back(p.progress.stage);
        return out;
    }

    LlmServices llm_services;
    test::HttpServer instant, wiki, pages;
    test::RecordingPorts ports;
    config::AppConfig settings;
    CommandServices services;
};

TEST_F(AiCommand, ReviewIsStreamedIntoTheNotchAtMostOncePer30Ms) {
    std::vector<std::string> pieces;
    // The pieces run from "w0 " to "w39 ", 5 ms apart, so the stream lasts roughly 200 ms. At one
    // update per 30 ms that makes about seven updates instead of 40.
    for (int i = 0; i < 40; ++i) pieces.push_back("w" + std::to_string(i) + " ");
    llm_services.set_stream({.pieces = pieces, .gap = 5ms});
    auto done =
        run(command("builtin-summarize", "summarise this", CommandDeliveryMode::review_window),
            {.app_name = "Editor"});
    ASSERT_TRUE(done) << done.error();
    std::string whole;
    for (const auto& p : pieces) whole += p;
    const auto& review = std::get<OutcomeReview>(*done);
    // The last piece ends in a blank, which the answer loses: it stops at "w39".
    EXPECT_EQ(review.answer, whole.substr(0, whole.size() - 1));
    EXPECT_EQ(review.instruction, "summarise this");
    ASSERT_TRUE(review.llm_timing);
    EXPECT_EQ(review.llm_timing->provider, "groq");
    EXPECT_EQ(review.llm_timing->model, "stand-in-model");
    EXPECT_GE(review.llm_timing->duration_ms, 1u);

    const auto calls = ports.progress_calls();
    // The smallest valid run has the opening call, one streamed update and the closing one.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].progress.stage, "Generating response…");
    EXPECT_FALSE(calls[0].progress.partial_text);
    EXPECT_EQ(calls[0].progress.target_app_label, "Editor");
    // The app name is the only context passed in, and it is reported as the source "page".
    EXPECT_EQ(calls[0].progress.context_sources, std::vector<std::string>{"page"});
    // Every streamed update but the closing one keeps 30 ms from the one before.
    for (std::size_t i = 2; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].progress.stage, "Streaming…");
        EXPECT_GE(calls[i].at - calls[i - 1].at, 25ms) << i;
    }
    // One call per piece would already make 40, and the opening call comes on top.
    EXPECT_LT(calls.size(), 40u) << "not throttled";
    // The closing update carries the trimmed text, so the notch ends on exactly what the outcome
    // holds.
    EXPECT_EQ(calls.back().progress.partial_text, review.answer);
    const auto body = llm_services.requests_to("/groq/openai/v1/chat/completions").back().json();
    EXPECT_EQ(body["stream"], true);
}

TEST_F(AiCommand, ProgressJsonKeysInOrder) {
    // The fields are filled by position, but the keys come out alphabetically: "stage" is the
    // fourth field and the sixth key. The missing partial text is written as null, not left out.
    CommandNotchProgress p{"id", "Name", "do it", "Streaming…", {"web"}, std::nullopt, "App"};
    EXPECT_EQ(command_notch_progress_json(p),
              R"({"command_id":"id","command_name":"Name","context_sources":["web"],)"
              R"("instruction":"do it","partial_text":null,"stage":"Streaming…",)"
              R"("target_app_label":"App"})");
}

TEST_F(AiCommand, AskWithWebContextAndTheTriggerAsInstruction) {
    instant.on("GET", "/", Reply::json(200, {{"Answer", "Sunny, 24°C"}}));
    llm_services.set_stream({.pieces = {"It is ", "sunny."}});
    auto done = run(command("builtin-ask-orvel", "what's the weather in Lisbon",
                            CommandDeliveryMode::review_window));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(std::get<OutcomeReview>(*done).answer, "It is sunny.");
    const auto s = stages();
    ASSERT_GE(s.size(), 3u);
    // The search is announced before it runs, and the model is asked only afterwards, so its
    // prompt can hold what was found. The second call then names "web" as a source.
    EXPECT_EQ(s[0], "Searching the web…");
    EXPECT_EQ(s[1], "Generating response…");
    EXPECT_EQ(ports.progress_calls()[1].progress.context_sources, std::vector<std::string>{"web"});
    const auto [system, user] = last_prompt();
    // Only the start is compared, because the date and time that follow change with each run.
    EXPECT_TRUE(system.starts_with(
        "You are Orvel, a concise voice assistant. Current local date/time: Date/time: "))
        << system;
    // The lookup's answer stands in a quoted block of its own, and the instruction comes after it,
    // separated by a blank line.
    EXPECT_NE(user.find("Live web search context:\n\"\"\"\nInstant Answer: Sunny, 24°C\n\"\"\"\n\n"
                        "Instruction: what's the weather in Lisbon"),
              std::string::npos)
        << user;

    // An utterance that only names the command asks its trigger phrase.
    auto bare = run(command("custom", "", CommandDeliveryMode::instant_insert));
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_TRUE(last_prompt().second.ends_with("Instruction: hey orvel"));
}

TEST_F(AiCommand, PageIsFetchedWhenTheWindowContentIsOnlyItsAddress) {
    pages.on("GET", "/article",
             Reply::text(200, "<p>Owls hunt at night and sleep through most of the day.</p>",
                         "text/html"));
    llm_services.set_answer("Owls are nocturnal.");
    const std::string url = pages.url("/article");
    auto asks_page = command("custom", "summarize the page I'm looking at");
    // Clipboard use is switched on, yet the clipboard text must stay out of the prompt once page
    // content is there.
    asks_page.command.context.include_clipboard = true;
    auto done = run(asks_page,
                    {.clipboard = "clip text",
                     .app_name = "Firefox",
                     .window_content = " " + url + " ",
                     .browser_url = url});
    ASSERT_TRUE(done) << done.error();
    // The timing differs from run to run, so it is copied from the result itself; the comparison
    // then covers the other three fields.
    EXPECT_EQ(std::get<OutcomeInsert>(*done),
              (OutcomeInsert{"Owls are nocturnal.", "Ask: done",
                             std::get<OutcomeInsert>(*done).llm_timing, false}));
    const auto user = last_prompt().second;
    // The page's text follows the opening quotes directly, so the <p> tag was removed. The blanks
    // around the address in window_content did not stop it from being recognised as the page's own
    // address.
    EXPECT_NE(user.find("Active window / page content:\n\"\"\"\nOwls hunt at night"),
              std::string::npos)
        << user;
    EXPECT_NE(user.find("Active application: Firefox"), std::string::npos);
    EXPECT_NE(user.find("Browser URL: " + url), std::string::npos);
    EXPECT_EQ(user.find("clip text"), std::string::npos)
        << "clipboard left out beside page content";

    // Nothing fetched: the address itself is the content.
    pages.on("GET", "/article", Reply::text(404, "gone"));
    ASSERT_TRUE(run(command("custom", "explain this page"),
                    {.app_name = "Firefox", .window_content = url, .browser_url = url}));
    EXPECT_NE(last_prompt().second.find("Active window / page content:\n\"\"\"\n" + url),
              std::string::npos);
}

TEST_F(AiCommand, SystemPromptPlaceholdersGetTheGatedValues) {
    llm_services.set_answer("done");
    auto m = command("custom", "tidy this");
    // Only the selection is allowed below. {app} and {clipboard} are replaced by nothing rather
    // than left standing, which gives "Rewrite txt for  ()" with two spaces, although the context
    // holds values for both.
    m.command.action = {CommandActionSpec::AiPrompt{"Rewrite {selection} for {app} ({clipboard})"}};
    m.command.context.include_selection = true;
    ASSERT_TRUE(run(m, {.selection = "txt", .clipboard = "hidden", .app_name = "Mail"}));
    const auto [system, user] = last_prompt();
    EXPECT_TRUE(system.starts_with("Rewrite txt for  ()\n\nCurrent local date/time: Date/time: "))
        << system;
    // The selection reaches the user message too, even though the system prompt already contains
    // it.
    EXPECT_NE(user.find("Selected text:\n\"\"\"\ntxt\n\"\"\""), std::string::npos);
    EXPECT_EQ(user.find("hidden"), std::string::npos);
}

TEST_F(AiCommand, RequiredSelectionMayComeFromTheClipboard) {
    llm_services.set_answer("fixed");
    auto m = command("custom", "fix the text");
    m.command.selection_requirement = config::SelectionRequirement::Required;
    EXPECT_EQ(run(m, {.clipboard = "abc"}).error(),
              "Couldn't read highlighted text in this app — highlight text first and try again.");
    m.payload = "fix what I copied";
    auto done = run(m, {.clipboard = "abc"});
    ASSERT_TRUE(done) << done.error();
    EXPECT_NE(last_prompt().second.find("Clipboard text:\n\"\"\"\nabc\n\"\"\""), std::string::npos);
}

// The Ask assistant's long answer stopped by the token limit is still the
// answer; only a rewrite of a selection is refused when cut off.
TEST_F(AiCommand, CutOffAnswerIsKeptUnlessItRewritesASelection) {
    // The second argument marks the answer as stopped by the token limit.
    llm_services.set_answer("A long answer that stops", true);
    auto ask = run(command("builtin-ask-orvel", "tell me a story"));
    ASSERT_TRUE(ask) << ask.error();
    EXPECT_EQ(std::get<OutcomeInsert>(*ask).text, "A long answer that stops");

    auto m = command("builtin-edit-selection", "make it longer");
    m.command.context.include_selection = true;
    auto edit = run(m, {.selection = "short text"});
    // An error and not a shortened outcome: inserting the partial text would replace the whole
    // selection with it.
    ASSERT_FALSE(edit);
    EXPECT_EQ(edit.error(), "The rewrite was cut off, so the selection was left unchanged.");
}

TEST_F(AiCommand, DeliveriesAndFailures) {
    // The blanks around the answer are trimmed before delivery, so the clipboard gets "answer".
    llm_services.set_answer("  answer  ");
    auto copy = run(command("c", "x", CommandDeliveryMode::clipboard_only));
    EXPECT_EQ(std::get<OutcomeDone>(*copy).message, "Ask: copied");
    EXPECT_EQ(ports.copied, std::vector<std::string>{"answer"});
    auto silent = run(command("c", "x", CommandDeliveryMode::silent));
    EXPECT_EQ(std::get<OutcomeDone>(*silent).message, "Ask: done");

    // Trimming leaves nothing here, which counts as a failure instead of an empty insert.
    llm_services.set_answer("   ");
    EXPECT_EQ(run(command("c", "x")).error(),
              "The AI returned no text — try a clearer instruction.");

    // With neither a key nor a chosen model there is nothing to ask, and the message tells the
    // user where to attach one.
    settings.provider_keys.clear();
    settings.language_model = {};
    EXPECT_EQ(run(command("c", "x")).error(),
              "AI commands need an AI model — attach one in Engines → Cloud providers or on your "
              "active profile.");
}

TEST_F(AiCommand, FailedStreamFallsBackToOneCompletion) {
    // Streamed and plain requests share this path, so the handler tells them apart by the "stream"
    // field: 503 for the first kind, a full completion for the second.
    llm_services.server().on(
        "POST", "/groq/openai/v1/chat/completions", [&](const test::ReceivedRequest& req) {
            const auto body = req.json();
            if (body.value("stream", false)) return Reply::text(503, "busy");
            return Reply::json(200, {{"choices",
                                      {{{"message", {{"role", "assistant"}, {"content", "From the plain road."}}},
                                        {"finish_reason", "stop"}}}}});
        });
    auto done = run(command("c", "x", CommandDeliveryMode::review_window));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(std::get<OutcomeReview>(*done).answer, "From the plain road.");
    const auto calls = ports.progress_calls();
    // The refused stream adds no update of its own. After the opening call, the fallback's whole
    // answer goes out as one update, still under the stage "Streaming…".
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].progress.stage, "Streaming…");
    EXPECT_EQ(calls[1].progress.partial_text, "From the plain road.");
}

}  // namespace
}  // namespace orvel::voice
