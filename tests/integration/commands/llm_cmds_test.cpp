// The language-model commands as the settings window calls them: through
// the dispatcher, with the application state's service addresses pointing
// at loopback stand-ins of the vendors.
#include <gtest/gtest.h>

#include "app/program_state.hpp"
#include "commands_fixture.hpp"
#include "config/shared_config.hpp"
#include "ipc/settings_filter.hpp"
#include "peers/llm_services.hpp"

namespace orvel::test {
namespace {

// Gives the application a state whose chat and speech addresses come from services, so a command
// runs in full while its HTTP requests end at a local server. SetUp must pass the new state to app
// before a test calls anything. A test then sets what the server will answer, calls a command and
// checks both the reply and the requests the server recorded. Where a refusal must happen before
// any traffic, the request count is taken before and after. err turns a reply into one string, so
// a single comparison covers both outcome and text.
class LlmCommands : public CommandsTest {
protected:
    LlmServices services;

    void SetUp() override {
        CommandsTest::SetUp();
        auto endpoints = std::make_shared<app_state::ServiceEndpoints>();
        endpoints->chat = services.chat_urls();
        endpoints->speech = services.speech_urls();
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        parts.endpoints = endpoints;
        // The state gets the fixture's own settings_services object, not a separate one.
        parts.settings = settings_services;
        auto created = app::make_app_state(&app, std::move(parts));
        ASSERT_TRUE(created) << created.error().message();
        // Kept in the fixture as well as in app, because the masked key test changes the
        // configuration through it.
        state = *created;
        app.set_state(state);
    }

    // Success is wrapped as "<ok: ...>", so a reply that succeeds by mistake cannot equal an
    // expected error text, and the failure message shows what came back. The text inside is JSON,
    // so a string keeps its quotes: <ok: "ok">.
    static std::string err(const CallResult& r) { return r.ok ? "<ok: " + r.text + ">" : r.text; }
};

TEST_F(LlmCommands, ModelListsComeFromTheProviderSorted) {
    services.set_anthropic_models({"claude-b", "claude-a", "claude-c"});
    const auto llm = call("fetch_llm_models",
                          {{"provider", "anthropic"}, {"apiKey", LlmServices::kAnthropicKey}});
    ASSERT_TRUE(llm.ok) << llm.text;
    // The server was given b, a, c, so the order comes from the command. The extra parentheses
    // keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(llm.value(), (json{"claude-a", "claude-b", "claude-c"}));

    // The repeated scribe_v1 is listed once and eleven_v3 is left out of the speech models. The
    // provider's name is accepted with capitals.
    services.set_elevenlabs_models({"scribe_v1", "scribe_v1", "eleven_v3"});
    const auto stt = call("fetch_stt_models",
                          {{"provider", "ElevenLabs"}, {"apiKey", LlmServices::kElevenLabsKey}});
    ASSERT_TRUE(stt.ok) << stt.text;
    EXPECT_EQ(stt.value(), (json{"scribe_v1"}));

    EXPECT_EQ(err(call("fetch_llm_models", {{"provider", "deepgram"}, {"apiKey", "k"}})),
              "Unknown LLM provider: deepgram");
    // A key of blanks counts as missing, even for the local provider.
    EXPECT_EQ(err(call("fetch_stt_models", {{"provider", "local"}, {"apiKey", " "}})),
              "API key is required");
    EXPECT_FALSE(call("fetch_llm_models", {{"provider", "groq"}}).ok) << "apiKey is required";
}

// The windows hold stored keys only in their masked form.
TEST_F(LlmCommands, AMaskedKeyStandsForTheStoredKeyItWasMadeFrom) {
    // The key has to be stored before the command runs, so the test waits here for the update to
    // finish.
    auto saved = runtime::block_on(config::update_config(
        *state->config,
        [](config::AppConfig& c) {
            c.provider_keys["anthropic"] = std::string(LlmServices::kAnthropicKey);
        },
        config::SaveCause::upkeep));
    ASSERT_TRUE(saved) << saved.error().message();
    services.set_anthropic_models({"claude-a"});
    // Made with the application's own masking function, so the test does not depend on the exact
    // form of the mask.
    const std::string masked = ipc::mask_secret(LlmServices::kAnthropicKey);
    const auto listed = call("fetch_llm_models", {{"provider", "anthropic"}, {"apiKey", masked}});
    ASSERT_TRUE(listed.ok) << listed.text;
    EXPECT_EQ(listed.value(), (json{"claude-a"}));
    // The server must see the full stored key, not the mask that was passed in.
    EXPECT_EQ(services.server().requests().back().header("x-api-key"), LlmServices::kAnthropicKey);

    // The masked form of some other key stands for nothing stored: it is
    // used as given, and the stored key goes nowhere.
    const auto before = services.server().requests().size();
    const auto other =
        call("fetch_llm_models", {{"provider", "anthropic"}, {"apiKey", "sk-a…zzzz"}});
    EXPECT_FALSE(other.ok) << other.text;
    const auto sent = services.server().requests();
    // Looks only at requests made since the count was taken. It also holds if none was sent; what
    // matters is that the stored key is in none of them.
    for (auto i = before; i < sent.size(); ++i)
        EXPECT_NE(sent[i].header("x-api-key"), LlmServices::kAnthropicKey);
}

TEST_F(LlmCommands, TheModelTestAndStructuredDataAnswerWithTheModelsText) {
    services.set_answer(R"({"status": "ok"})");
    // The model's answer comes back as a JSON string and not as an object, so its inner quotes are
    // escaped.
    EXPECT_EQ(err(call("test_llm_model", {{"provider", "Gemini"},
                                          {"apiKey", LlmServices::kGeminiKey},
                                          {"model", "gemini-2.5-flash"}})),
              R"(<ok: "{\"status\": \"ok\"}">)");
    const auto sent = services.server().requests().back();
    // For this provider the model name is part of the path, not a field of the body.
    EXPECT_EQ(sent.path, "/gemini/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(sent.json()["generation_config"]["response_mime_type"], "application/json");

    // The blanks around the answer are trimmed, but it stays a string: "[1, 2]" is not turned into
    // an array.
    services.set_answer(" [1, 2] ");
    EXPECT_EQ(err(call("generate_structured_data", {{"provider", "groq"},
                                                    {"apiKey", LlmServices::kGroqKey},
                                                    {"model", "m"},
                                                    {"systemPrompt", "List."},
                                                    {"userText", "two numbers"}})),
              R"(<ok: "[1, 2]">)");
    EXPECT_EQ(services.server().requests().back().json()["response_format"]["type"], "json_object");

    const auto refused =
        call("test_llm_model",
             {{"provider", "openai"}, {"apiKey", "sk-wrong-0123456789"}, {"model", "gpt-4o-mini"}});
    ASSERT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("401 Unauthorized: ")) << refused.text;
    // The error text is shown to the user, so it must not repeat the key that was refused.
    EXPECT_EQ(refused.text.find("sk-wrong-0123456789"), std::string::npos) << refused.text;
    EXPECT_EQ(err(call("generate_structured_data", {{"provider", "xai"},
                                                    {"apiKey", "k"},
                                                    {"model", "m"},
                                                    {"systemPrompt", "s"},
                                                    {"userText", "u"}})),
              "Unknown LLM provider: xai");
}

// Builds the full argument set, so a test names only what it varies. The default model "m" shows
// up again in the Gemini path expected below.
json plain_args(std::string provider, std::string_view key, std::string model = "m") {
    return {{"provider", std::move(provider)},
            {"apiKey", std::string(key)},
            {"model", std::move(model)},
            {"systemPrompt", "Fix it."},
            {"userText", "helo wrld"}};
}

TEST_F(LlmCommands, PlainTextCompletionAnswersWithTheTextOnly) {
    // The server marks this answer as cut off at the token limit. The command still succeeds and
    // returns the text, trimmed.
    services.set_answer("  Hello world.  ", /*hit_limit=*/true);
    // Each provider is paired with its own key and the path its request must reach. The mixed
    // capitals show that case in the provider name does not matter.
    for (const auto& [provider, key, path] :
         std::vector<std::tuple<std::string, std::string_view, std::string>>{
             {"OpenAI", LlmServices::kOpenAiKey, "/openai/v1/chat/completions"},
             {"groq", LlmServices::kGroqKey, "/groq/openai/v1/chat/completions"},
             {"openrouter", LlmServices::kOpenRouterKey, "/openrouter/api/v1/chat/completions"},
             {"anthropic", LlmServices::kAnthropicKey, "/anthropic/v1/messages"},
             {"Gemini", LlmServices::kGeminiKey, "/gemini/v1beta/models/m:generateContent"}}) {
        const auto r = call("complete_plain_text_command", plain_args(provider, key));
        EXPECT_EQ(err(r), R"(<ok: "Hello world.">)") << provider;
        const auto sent = services.server().requests().back();
        EXPECT_EQ(sent.path, path) << provider;
    }
    // The OpenAI-compatible request: plain text, the token limit, no response format.
    call("complete_plain_text_command", plain_args("openai", LlmServices::kOpenAiKey));
    const auto body = services.server().requests().back().json();
    EXPECT_EQ(body["max_completion_tokens"], 4096);
    EXPECT_FALSE(body.contains("response_format"));
    // The system prompt comes first and the user's text second, both passed on unchanged, spelling
    // mistakes included.
    EXPECT_EQ(body["messages"][0]["content"], "Fix it.");
    EXPECT_EQ(body["messages"][1]["content"], "helo wrld");
}

TEST_F(LlmCommands, PlainTextCompletionRefusalsNeedNoRequest) {
    // Compared again after the refusals below, to show that none of them sent a request.
    const auto before = services.server().request_count();
    EXPECT_EQ(err(call("complete_plain_text_command", plain_args("openai", "   "))),
              "API key and model are required");
    EXPECT_EQ(err(call("complete_plain_text_command",
                       plain_args("openai", LlmServices::kOpenAiKey, " "))),
              "API key and model are required");
    // The provider name is not trimmed, unlike the key and the model, so the message has two
    // blanks before "openai".
    EXPECT_EQ(err(call("complete_plain_text_command", plain_args(" openai", "k"))),
              "Unknown LLM provider:  openai");
    for (const char* id : {"xai", "deepgram", "local"})
        EXPECT_EQ(err(call("complete_plain_text_command", plain_args(id, "k"))),
                  std::string("Unknown LLM provider: ") + id);
    EXPECT_EQ(services.server().request_count(), before);
    EXPECT_FALSE(call("complete_plain_text_command", {{"provider", "openai"}}).ok);

    // This refusal comes from the server and does send a request, so it has to stay after the
    // count check.
    const auto refused =
        call("complete_plain_text_command", plain_args("openai", "sk-wrong-0123456789"));
    EXPECT_TRUE(refused.text.starts_with("401 Unauthorized: ")) << refused.text;
    EXPECT_EQ(refused.text.find("sk-wrong-0123456789"), std::string::npos) << refused.text;
}

TEST_F(LlmCommands, PlainTextCompletionKeysGoOnlyToHttpsOrThisHost) {
    // Service addresses that would carry the key in the clear across the network.
    auto endpoints = std::make_shared<app_state::ServiceEndpoints>();
    // Starts from the local addresses and overrides two of them, so openai remains usable for the
    // last check.
    endpoints->chat = services.chat_urls();
    // Plain http to a host that is not loopback.
    endpoints->chat.groq = "http://api.groq.example/openai/v1";
    // The host is loopback, but the user name in front of it is enough for a refusal.
    endpoints->chat.anthropic = "http://user@127.0.0.1:9/anthropic/v1";
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    parts.endpoints = endpoints;
    parts.settings = settings_services;
    auto created = app::make_app_state(&app, std::move(parts));
    ASSERT_TRUE(created) << created.error().message();
    state = *created;
    // Assigning the fixture's member does not change app, which must be handed the new state
    // before the calls below.
    app.set_state(state);
    services.set_answer("ok");
    const auto before = services.server().request_count();
    for (const char* provider : {"groq", "anthropic"}) {
        const auto r = call("complete_plain_text_command", plain_args(provider, "secret-key-1"));
        EXPECT_FALSE(r.ok) << provider;
        // The message names the provider and the reason but not the key.
        EXPECT_EQ(r.text, std::string("Refused to send the API key of ") + provider +
                              ": its address is neither https nor loopback");
    }
    EXPECT_EQ(services.server().request_count(), before);
    // Loopback http stays allowed.
    EXPECT_EQ(
        err(call("complete_plain_text_command", plain_args("openai", LlmServices::kOpenAiKey))),
        R"(<ok: "ok">)");
}

}  // namespace
}  // namespace orvel::test
