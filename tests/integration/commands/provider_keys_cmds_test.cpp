// The provider key commands: keys stored, removed and tested from the
// settings window, with config.json read back after each change and the
// vendors stood in for by loopback servers.
#include <gtest/gtest.h>

#include "app/program_state.hpp"
#include "commands_fixture.hpp"
#include "ipc/settings_filter.hpp"
#include "peers/captured_log.hpp"
#include "peers/http_server.hpp"

namespace orvel::test {
namespace {

constexpr const char* kGroqKey = "gsk_live_0123456789abcdefXYZ";

class ProviderKeyCommands : public CommandsTest {
protected:
    HttpServer vendors;

    void SetUp() override {
        CommandsTest::SetUp();
        CapturedLog::instance().clear();
        auto manager = config::ConfigManager::load();
        ASSERT_TRUE(manager) << manager.error().message();
        const std::string base = vendors.base_url();
        auto endpoints = std::make_shared<app_state::ServiceEndpoints>();
        endpoints->speech = {base, base + "/groq", base, base, base, base, base + "/v1beta"};
        endpoints->chat.anthropic = base + "/anthropic/v1";
        endpoints->chat.openrouter = base + "/openrouter/api/v1/";
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        parts.endpoints = endpoints;
        parts.settings = settings_services;
        auto created = app::make_app_state(&app, std::move(parts));
        ASSERT_TRUE(created) << created.error().message();
        state = *created;
        app.set_state(state);
    }

    static std::string err(const CallResult& r) { return r.ok ? "<ok: " + r.text + ">" : r.text; }

    // No log line and no recorded event holds the key.
    void expect_key_nowhere(const std::string& key) {
        for (const auto& line : CapturedLog::instance().lines()) {
            EXPECT_EQ(line.message.find(key), std::string::npos) << line.message;
        }
        for (const auto& e : app.events()) {
            EXPECT_EQ(e.payload.dump().find(key), std::string::npos) << e.name;
        }
    }
};

TEST_F(ProviderKeyCommands, SetStoresTheTrimmedKeyStampsAndAnnouncesItMasked) {
    const auto before = stored();
    const auto reply = call("set_provider_key", {{"provider", "  groq "},
                                                 {"apiKey", std::string(" ") + kGroqKey + "\t"}});
    ASSERT_TRUE(reply.ok) << reply.text;
    // config.json read back: trimmed id and key, a fresh change stamp.
    const auto saved = stored();
    EXPECT_EQ(saved.provider_keys.at("groq"), kGroqKey);
    EXPECT_FALSE(saved.provider_keys.contains("  groq "));
    ASSERT_TRUE(saved.sync_settings_rev);
    EXPECT_NE(saved.sync_settings_rev, before.sync_settings_rev);
    EXPECT_EQ(live().provider_keys.at("groq"), kGroqKey);

    // The reply and the announcement carry the record with the key masked.
    EXPECT_EQ(reply.value()["provider_keys"]["groq"], ipc::mask_secret(kGroqKey));
    const auto announced = app.events("settings_updated");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].payload["provider_keys"]["groq"], ipc::mask_secret(kGroqKey));
    EXPECT_EQ(announced[0].payload["sync_settings_rev"], *saved.sync_settings_rev);
    expect_key_nowhere(kGroqKey);

    // Case is kept: "OpenAI" is stored under its own spelling.
    ASSERT_TRUE(call("set_provider_key", {{"provider", "OpenAI"}, {"apiKey", "sk-1"}}).ok);
    EXPECT_EQ(stored().provider_keys.at("OpenAI"), "sk-1");
    EXPECT_FALSE(stored().provider_keys.contains("openai"));
}

TEST_F(ProviderKeyCommands, ABlankKeyRemovesAndABlankProviderChangesNothing) {
    ASSERT_TRUE(call("set_provider_key", {{"provider", "groq"}, {"apiKey", kGroqKey}}).ok);
    const auto with_key = stored();
    app.clear();

    EXPECT_EQ(err(call("set_provider_key", {{"provider", " \t "}, {"apiKey", "k"}})),
              "Provider id is empty.");
    EXPECT_EQ(err(call("remove_provider_key", {{"provider", ""}})), "Provider id is empty.");
    EXPECT_EQ(stored().sync_settings_rev, with_key.sync_settings_rev) << "nothing was written";
    EXPECT_TRUE(app.events("settings_updated").empty());

    ASSERT_TRUE(call("set_provider_key", {{"provider", "groq"}, {"apiKey", "   "}}).ok);
    const auto removed = stored();
    EXPECT_FALSE(removed.provider_keys.contains("groq"));
    EXPECT_NE(removed.sync_settings_rev, with_key.sync_settings_rev);
    EXPECT_EQ(app.events("settings_updated").size(), 1u);
}

TEST_F(ProviderKeyCommands, RemoveWritesEvenWithoutAKey) {
    ASSERT_TRUE(call("set_provider_key", {{"provider", "anthropic"}, {"apiKey", "sk-ant-1"}}).ok);
    ASSERT_TRUE(call("remove_provider_key", {{"provider", " anthropic "}}).ok);
    const auto first = stored();
    EXPECT_FALSE(first.provider_keys.contains("anthropic"));
    app.clear();
    const auto again = call("remove_provider_key", {{"provider", "anthropic"}});
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_TRUE(again.value().is_object());
    EXPECT_NE(stored().sync_settings_rev, first.sync_settings_rev);
    EXPECT_EQ(app.events("settings_updated").size(), 1u);
}

TEST_F(ProviderKeyCommands, SpeechKeysAreTestedAgainstTheVendor) {
    vendors.on("GET", "/groq/openai/v1/models", Reply::text(200, "{}"));
    EXPECT_EQ(err(call("test_provider_key", {{"provider", " GROQ "}, {"apiKey", kGroqKey}})),
              "<ok: true>");
    ASSERT_EQ(vendors.request_count(), 1u);
    EXPECT_EQ(vendors.requests()[0].header("Authorization"), std::string("Bearer ") + kGroqKey);

    // A refused key is an error with the status, never plain false.
    vendors.on("GET", "/groq/openai/v1/models", Reply::text(401, "bad key"));
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "groq"}, {"apiKey", kGroqKey}})),
              "API returned 401 Unauthorized");

    // Gemini's key goes in a header, never in the address.
    vendors.on("GET", "/v1beta/models", Reply::text(200, "{}"));
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "gemini"}, {"apiKey", "AIza-secret-1"}})),
              "<ok: true>");
    const auto gemini = vendors.requests().back();
    EXPECT_EQ(gemini.target.find("AIza"), std::string::npos) << gemini.target;
    EXPECT_EQ(gemini.header("x-goog-api-key"), "AIza-secret-1");

    const std::size_t sent = vendors.request_count();
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "local"}, {"apiKey", "  "}})),
              "<ok: false>")
        << "a blank key is false before anything else";
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "local"}, {"apiKey", "k"}})),
              "Local speech does not use an API key.");
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "typesafe"}, {"apiKey", "k"}})),
              "This check is not available.");
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "  Orvel_Cloud "}, {"apiKey", "k"}})),
              "Unknown provider for test:   Orvel_Cloud ");
    EXPECT_EQ(vendors.request_count(), sent);
    expect_key_nowhere(kGroqKey);
}

TEST_F(ProviderKeyCommands, TheMaskedFormAlwaysMeansTheStoredKey) {
    vendors.on("GET", "/groq/openai/v1/models", Reply::text(200, "{}"));
    ASSERT_TRUE(call("set_provider_key", {{"provider", "groq"}, {"apiKey", kGroqKey}}).ok);
    const std::string masked = ipc::mask_secret(kGroqKey);

    // "Test" without a typed key sends what the window shows: the vendor
    // still gets the whole stored key, never the dots.
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "Groq"}, {"apiKey", masked}})),
              "<ok: true>");
    ASSERT_EQ(vendors.request_count(), 1u);
    EXPECT_EQ(vendors.requests()[0].header("Authorization"), std::string("Bearer ") + kGroqKey);

    // Saving the masked form back keeps the stored key.
    for (const std::string& sent : {masked, std::string("••••••••"), " " + masked + " "}) {
        ASSERT_TRUE(call("set_provider_key", {{"provider", "groq"}, {"apiKey", sent}}).ok);
        EXPECT_EQ(stored().provider_keys.at("groq"), kGroqKey) << sent;
        EXPECT_EQ(live().provider_keys.at("groq"), kGroqKey) << sent;
    }

    // With nothing stored the masked form is no key: nothing is sent and
    // nothing is stored.
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "openai"}, {"apiKey", masked}})),
              "<ok: false>");
    EXPECT_EQ(vendors.request_count(), 1u);
    ASSERT_TRUE(call("set_provider_key", {{"provider", "openai"}, {"apiKey", masked}}).ok);
    EXPECT_FALSE(stored().provider_keys.contains("openai"));
    expect_key_nowhere(kGroqKey);
}

TEST_F(ProviderKeyCommands, LanguageModelKeysAreTestedWithOneCompletion) {
    vendors.on(
        "POST", "/anthropic/v1/messages",
        Reply::json(200, {{"content", {{{"type", "text"}, {"text", R"({"status":"ok"})"}}}}}));
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "Anthropic"}, {"apiKey", "sk-ant-123"}})),
              "<ok: true>");
    const auto sent = vendors.requests().back();
    EXPECT_EQ(sent.header("x-api-key"), "sk-ant-123");
    EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
    const auto body = sent.json();
    EXPECT_EQ(body["model"], "claude-haiku-4-5");
    EXPECT_EQ(body["system"],
              "You are a test bot. Reply with {\"status\": \"ok\"} in JSON.\n\nRespond with ONLY "
              "a valid JSON object, no markdown or explanation.");
    EXPECT_EQ(body["messages"][0]["content"], "test");

    // A refusal that quotes the key back shows the status, never the key.
    const std::string key = "sk-or-v1-abcdef0123456789";
    vendors.on("POST", "/openrouter/api/v1/chat/completions",
               Reply::json(401, {{"error", {{"message", "Invalid key " + key}}}}));
    const auto refused = call("test_provider_key", {{"provider", "openrouter"}, {"apiKey", key}});
    ASSERT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("401 Unauthorized: ")) << refused.text;
    EXPECT_EQ(refused.text.find(key), std::string::npos) << refused.text;
    const auto chat = vendors.requests().back();
    EXPECT_EQ(chat.header("Authorization"), "Bearer " + key);
    EXPECT_EQ(chat.json()["model"], "openai/gpt-4o-mini");
    expect_key_nowhere(key);

    vendors.on("POST", "/openrouter/api/v1/chat/completions",
               Reply::json(200, {{"choices",
                                  {{{"message", {{"role", "assistant"}, {"content", "{}"}}}}}}}));
    EXPECT_EQ(err(call("test_provider_key", {{"provider", "openrouter"}, {"apiKey", key}})),
              "<ok: true>");
}

TEST_F(ProviderKeyCommands, CheckApiKeyLogsOnlyTheLength) {
    const std::size_t before = vendors.request_count();
    EXPECT_EQ(err(call("check_api_key", {{"provider", "Groq"}, {"apiKey", kGroqKey}})),
              "<ok: false>")
        << "the check knows only lower-case ids";
    EXPECT_EQ(err(call("check_api_key", {{"provider", "groq"}, {"apiKey", ""}})), "<ok: false>");
    EXPECT_EQ(vendors.request_count(), before);
    EXPECT_EQ(CapturedLog::instance().count_starting_with("API key is empty"), 1u);

    vendors.on("GET", "/groq/openai/v1/models", Reply::text(403, "nope"));
    EXPECT_EQ(err(call("check_api_key", {{"provider", "groq"}, {"apiKey", " "}})),
              "API returned 403 Forbidden")
        << "a single space is not empty: the request is made";
    EXPECT_EQ(vendors.request_count(), before + 1);
    EXPECT_EQ(CapturedLog::instance().count_starting_with(
                  "check_api_key called with provider: Groq, api_key length: 28"),
              1u);
    EXPECT_EQ(CapturedLog::instance().count_starting_with(
                  "API validation error: API returned 403 Forbidden"),
              1u);
    expect_key_nowhere(kGroqKey);
}

}  // namespace
}  // namespace orvel::test
