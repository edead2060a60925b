// The plain and cloud completions against loopback stand-ins of each
// family: the exact requests, the answers and flags read back, and the
// error texts of refusals, bad replies and lost connections.
#include <gtest/gtest.h>

#include "llm/chat_completion.hpp"
#include "llm/cloud_completion.hpp"
#include "llm/llm_http.hpp"
#include "llm/structured_data.hpp"
#include "peers/llm_services.hpp"

namespace orvel::llm {
namespace {

using namespace std::chrono_literals;
using test::LlmServices;
using test::Reply;

// A model the catalog does not know: temperature 0.2, no reasoning effort.
constexpr const char* kModel = "stand-in-model";

// GoogleTest builds a new fixture for each test, so set answers, replaced routes and the request
// history do not carry over from one test to the next.
class Completion : public ::testing::Test {
protected:
    // Runs the coroutine to its end on the calling thread and returns its result, with the
    // addresses of all families pointing at the loopback services. The key comes as a view, so the
    // services' constants can be passed directly, and is copied into a string of its own for the
    // call.
    Result<PlainCompletion> complete(std::string provider, std::string_view key,
                                     std::string model = kModel, std::string system = "S",
                                     std::string user = "U") {
        return runtime::block_on(complete_plain_text(services.chat_urls(), std::move(provider),
                                                     std::string(key), std::move(model),
                                                     std::move(system), std::move(user)));
    }
    // Needs at least one received request, since back() on an empty list is undefined. After a
    // call that sent nothing it gives the request of an earlier call, so tests of such calls
    // compare the request count instead.
    test::ReceivedRequest last() const { return services.server().requests().back(); }
    LlmServices services;
};

// Folds both outcomes into one string, so a single comparison checks which one came and its text.
// An empty answer shows as "<ok: >", which differs from an error with an empty message.
std::string err(const Result<PlainCompletion>& r) {
    return r ? "<ok: " + r->text + ">" : r.error().message();
}

TEST_F(Completion, OpenAiCompatibleRequestIsExactAndTheAnswerTrimmed) {
    services.set_answer("  Polished text.\n");
    // The blanks and the tab around the key must be gone from the bearer header checked below.
    const std::string key = "  " + std::string(LlmServices::kGroqKey) + "\t";
    auto done = complete("GROQ", key);
    ASSERT_TRUE(done) << done.error().message();
    // The second member is the length limit flag, false for an answer that ended by itself.
    EXPECT_EQ(*done, (PlainCompletion{"Polished text.", false}));

    const auto req = last();
    EXPECT_EQ(req.path, "/groq/openai/v1/chat/completions");
    EXPECT_EQ(req.header("authorization"), "Bearer " + std::string(LlmServices::kGroqKey));
    EXPECT_EQ(req.header("content-type"), "application/json");
    // The version comes from the build's own macro, so the check need not change with a release.
    EXPECT_EQ(req.header("user-agent"), std::string("OrvelVoice/") + ORVEL_VERSION_TEXT);
    EXPECT_FALSE(req.header("http-referer")) << "only OpenRouter gets the attribution headers";
    // The body is compared as text and not as parsed JSON, so the order of the keys is part of the
    // check: model, messages, temperature, then the limit.
    std::string expected = R"({"model":"stand-in-model","messages":[)";
    expected += R"({"role":"system","content":"S"},{"role":"user","content":"U"}],)";
    expected += R"("temperature":0.2,"max_completion_tokens":4096})";
    EXPECT_EQ(req.body, expected);
}

TEST_F(Completion, ProviderIdsAreMatchedIgnoringCaseButNotBlanks) {
    EXPECT_EQ(err(complete("OpenAI", LlmServices::kOpenAiKey)), "<ok: Stand-in answer.>");
    // The message has two blanks after the colon: one belongs to the message, the other is the
    // blank in the id. An id is quoted as given and not trimmed, unlike a key.
    EXPECT_EQ(err(complete(" openai", LlmServices::kOpenAiKey)), "Unknown LLM provider:  openai");
    EXPECT_EQ(err(complete("xai", "k")), "Unknown LLM provider: xai");
    EXPECT_EQ(err(complete("custom_openai", "k")), "Unknown LLM provider: custom_openai");
    // Counted after the calls above, so the comparison at the end covers just the two calls with a
    // blank key or a blank model.
    const std::size_t sent = services.server().request_count();
    // The provider is unknown here as well, yet the message is about the key: empty fields are
    // checked before the provider is looked up.
    EXPECT_EQ(err(complete("xai", "   ")), "API key and model are required");
    EXPECT_EQ(err(complete("groq", "k", " ")), "API key and model are required");
    EXPECT_EQ(services.server().request_count(), sent);
}

TEST_F(Completion, OpenRouterGetsItsHeadersByIdOrByHost) {
    ASSERT_TRUE(complete("openrouter", LlmServices::kOpenRouterKey));
    EXPECT_EQ(last().header("http-referer"), "https://orvel.app");
    EXPECT_EQ(last().header("x-title"), "Orvel");

    // Any provider whose base lies on OpenRouter's host gets them too.
    services.server().on(
        "POST", "/openrouter.ai/api/v1/chat/completions",
        Reply::json(200, {{"choices",
                           {{{"message", {{"role", "assistant"}, {"content", "x"}}},
                             {"finish_reason", "stop"}}}}}));
    // Calls the lower-level function directly, as the provider id must stay "openai" while the
    // base names OpenRouter. The base still leads to the loopback server and has openrouter.ai as
    // a path segment, which is enough for the headers to be added.
    auto done = runtime::block_on(post_openai_chat_completion(
        llm_http_client(), "openai", services.server().url("/openrouter.ai/api/v1/"), "k", kModel,
        "S", "U", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(last().header("x-title"), "Orvel");
    // Equality of the whole object also rules out extra fields: an optional value that is not
    // given must be left out, not sent as null.
    EXPECT_EQ(last().json(), (nlohmann::json{{"model", kModel},
                                             {"messages",
                                              {{{"role", "system"}, {"content", "S"}},
                                               {{"role", "user"}, {"content", "U"}}}}}))
        << "no temperature and no limit when the caller asks for none";
}

TEST_F(Completion, BaseUrlsLoseTheirTrailingSlashesAndBlanks) {
    // A copy, so the suffixes added here leave the services' own addresses as they were.
    auto urls = services.chat_urls();
    urls.openai += "//";
    // A slash followed by a blank needs both kinds of trimming in the right order: with the blank
    // still in place, the slash would not be at the end and would stay.
    urls.groq += "/ ";
    for (const char* provider : {"openai", "groq"}) {
        const std::string_view key = std::string_view(provider) == "openai"
                                         ? LlmServices::kOpenAiKey
                                         : LlmServices::kGroqKey;
        auto done = runtime::block_on(
            complete_plain_text(urls, provider, std::string(key), kModel, "S", "U"));
        ASSERT_TRUE(done) << provider << ": " << done.error().message();
        EXPECT_TRUE(last().path.ends_with("/v1/chat/completions")) << last().path;
        // A slash left on the base would double up with the one that starts the appended path.
        EXPECT_EQ(last().path.find("//chat"), std::string::npos) << last().path;
    }
}

TEST_F(Completion, LengthLimitsOfEachFamilyAreRecognised) {
    // The second argument asks for a reply that was cut off. Each family reports this in its own
    // form, and all three must end up in the same flag.
    services.set_answer("cut", true);
    EXPECT_TRUE(complete("openai", LlmServices::kOpenAiKey)->hit_length_limit);
    EXPECT_TRUE(complete("anthropic", LlmServices::kAnthropicKey)->hit_length_limit);
    EXPECT_TRUE(complete("gemini", LlmServices::kGeminiKey)->hit_length_limit);
    // The second round shows that the flag follows the reply and is not simply set for each
    // answer.
    services.set_answer("whole", false);
    EXPECT_FALSE(complete("openai", LlmServices::kOpenAiKey)->hit_length_limit);
    EXPECT_FALSE(complete("anthropic", LlmServices::kAnthropicKey)->hit_length_limit);
    EXPECT_FALSE(complete("gemini", LlmServices::kGeminiKey)->hit_length_limit);
}

TEST_F(Completion, OpenAiRepliesWithoutAnAnswerOrWithANullContent) {
    const char* path = "/openai/v1/chat/completions";
    // Registering the same route again replaces the earlier reply, which lets one test go through
    // several. An empty list of choices is a success with empty text, so a caller has to expect an
    // empty answer without an error.
    services.server().on("POST", path, Reply::json(200, {{"choices", nlohmann::json::array()}}));
    EXPECT_EQ(err(complete("openai", LlmServices::kOpenAiKey)), "<ok: >");
    // A null content is treated differently from a missing choice: the field is there but is not a
    // string, so decoding fails instead of giving empty text.
    services.server().on(
        "POST", path,
        Reply::json(200,
                    {{"choices", {{{"message", {{"role", "assistant"}, {"content", nullptr}}}}}}}));
    const auto null_content = err(complete("openai", LlmServices::kOpenAiKey));
    EXPECT_TRUE(null_content.starts_with("error decoding response body")) << null_content;
    // The finish reason is compared after trimming and without regard to case, so " LENGTH "
    // counts as "length".
    services.server().on(
        "POST", path,
        Reply::json(200, {{"choices",
                           {{{"message", {{"role", "assistant"}, {"content", "a"}}},
                             {"finish_reason", " LENGTH "}}}}}));
    EXPECT_TRUE(complete("openai", LlmServices::kOpenAiKey)->hit_length_limit);
    // A status of 200 is not enough for success. The body has to be JSON of the expected form, and
    // an HTML page gives the same kind of error as the null content.
    services.server().on("POST", path, Reply::text(200, "<html>oops</html>", "text/html"));
    EXPECT_TRUE(err(complete("openai", LlmServices::kOpenAiKey))
                    .starts_with("error decoding response body"));
}

TEST_F(Completion, AnthropicRequestAndTheFirstTextBlock) {
    // The key is padded with blanks and the provider id below is capitalised; neither may show in
    // the request.
    const std::string key = " " + std::string(LlmServices::kAnthropicKey) + " ";
    ASSERT_TRUE(complete("Anthropic", key, "claude-haiku-4-5"));
    auto req = last();
    EXPECT_EQ(req.path, "/anthropic/v1/messages");
    EXPECT_EQ(req.header("x-api-key"), std::string(LlmServices::kAnthropicKey));
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.header("content-type"), "application/json");
    // This family takes the key in its own header, so the bearer header must be absent and not
    // sent alongside.
    EXPECT_FALSE(req.header("authorization"));
    const auto body = req.json();
    EXPECT_EQ(body["model"], "claude-haiku-4-5");
    EXPECT_EQ(body["max_tokens"], 4096);
    // The system prompt is a field of its own here, not a message. The plain text instruction is
    // joined to it after an empty line, and the user text stays unchanged.
    EXPECT_EQ(body["system"],
              "S\n\nReply with plain text only (the final dictation result). No JSON, no "
              "preamble.");
    EXPECT_EQ(body["messages"], (nlohmann::json::array({{{"role", "user"}, {"content", "U"}}})));
    EXPECT_TRUE(body.contains("temperature"));
    // Looks at the raw text because the parsed object keeps its keys sorted and cannot show the
    // order in which they were sent.
    EXPECT_LT(req.body.find("\"system\""), req.body.find("\"messages\""));

    // Whether a temperature is sent depends on the model: the previous one got it, this one must
    // not. The name has capitals and a suffix, so the rule cannot rest on an exact match with a
    // lower-case id.
    ASSERT_TRUE(complete("anthropic", LlmServices::kAnthropicKey, "Claude-Opus-5-preview"));
    EXPECT_FALSE(last().json().contains("temperature"));

    // The answer is the first block of type text, not the first block. The thinking block is
    // skipped, " second " is taken and trimmed, and "third" is not appended.
    services.server().on("POST", "/anthropic/v1/messages",
                         Reply::json(200, {{"content",
                                            {{{"type", "thinking"}, {"thinking", "hmm"}},
                                             {{"type", "text"}, {"text", " second "}},
                                             {{"type", "text"}, {"text", "third"}}}},
                                           {"stop_reason", "end_turn"}}));
    EXPECT_EQ(err(complete("anthropic", LlmServices::kAnthropicKey)), "<ok: second>");
    // With no text block at all the result is an empty success, as with an empty list of choices
    // in the OpenAI form.
    services.server().on("POST", "/anthropic/v1/messages",
                         Reply::json(200, {{"content", {{{"type", "tool_use"}, {"id", "t"}}}}}));
    EXPECT_EQ(err(complete("anthropic", LlmServices::kAnthropicKey)), "<ok: >");
}

TEST_F(Completion, GeminiKeyTravelsInAHeaderAndOnlyTheFirstPartCounts) {
    // The model name already has the models/ prefix, which must not appear twice in the target.
    ASSERT_TRUE(complete("gemini", LlmServices::kGeminiKey, "models/gemini-x"));
    const auto req = last();
    EXPECT_EQ(req.target, "/gemini/v1beta/models/gemini-x:generateContent");
    EXPECT_EQ(req.header("x-goog-api-key"), std::string(LlmServices::kGeminiKey));
    EXPECT_FALSE(req.header("authorization"));
    // In a raw literal \n stays a backslash and an n, just as JSON carries a line break on the
    // wire. System prompt, transcript and closing instruction are merged into one text part, since
    // this request has no separate system field.
    std::string expected = R"({"contents":[{"parts":[{"text":"S\n\nTranscript to process:\nU)";
    expected += R"(\n\nOutput only the final plain text result."}]}],"generation_config":)";
    expected += R"({"response_mime_type":"text/plain","temperature":0.2,"maxOutputTokens":4096}})";
    EXPECT_EQ(req.body, expected);

    ASSERT_TRUE(complete("gemini", LlmServices::kGeminiKey, "gemini-x"));
    EXPECT_EQ(last().target, req.target) << "with or without the models/ prefix";

    // The wildcard covers whatever model name the call puts in the path. Of the two candidates the
    // first is read, and of its two parts the first, so "two" and "other" are both dropped.
    services.server().on(
        "POST", "/gemini/v1beta/models/*",
        Reply::json(200, {{"candidates",
                           {{{"content", {{"parts", {{{"text", "one"}}, {{"text", "two"}}}}}}},
                            {{"content", {{"parts", {{{"text", "other"}}}}}}}}}}));
    EXPECT_EQ(err(complete("gemini", LlmServices::kGeminiKey)), "<ok: one>");
    // A reply without candidates is again an empty success and not a decoding error.
    services.server().on("POST", "/gemini/v1beta/models/*",
                         Reply::json(200, nlohmann::json::object()));
    EXPECT_EQ(err(complete("gemini", LlmServices::kGeminiKey)), "<ok: >");
}

TEST_F(Completion, RefusalsGiveTheStatusAndABoundedBodyWithoutTheKey) {
    const std::string wrong = "sk-wrong-key-0123456789";
    const auto refused = err(complete("openai", wrong));
    EXPECT_TRUE(refused.starts_with("401 Unauthorized: {\"error\"")) << refused;
    EXPECT_EQ(refused.find(wrong), std::string::npos) << refused;
    // The marker shows that the reply did quote the key and that it was replaced. Without this
    // check the test would also pass if the service never repeated the key.
    EXPECT_NE(refused.find("[redacted]"), std::string::npos) << refused;

    // The status text with its colon and blank takes 25 characters, so the bound of 300 leaves
    // fewer than 275 for the excerpt of the 5000 sent.
    services.server().on("POST", "/openai/v1/chat/completions",
                         Reply::text(503, std::string(5000, 'x')));
    const auto long_body = err(complete("openai", LlmServices::kOpenAiKey));
    EXPECT_TRUE(long_body.starts_with("503 Service Unavailable: xxx")) << long_body.substr(0, 40);
    EXPECT_LT(long_body.size(), 300u) << "the body is cut to an excerpt";
}

// ---- the account service --------------------------------------------------

class CloudCompletion : public ::testing::Test {
protected:
    // Base and credential are all that varies. Unlike the plain call, this one takes no provider
    // and no model.
    Result<PlainCompletion> complete(std::string base, std::string credential) {
        return runtime::block_on(
            complete_plain_text_orvel_cloud(std::move(base), std::move(credential), "S", "U"));
    }
    LlmServices services;
};

TEST_F(CloudCompletion, RequestHasSortedKeysAndATrimmedBearer) {
    services.set_answer(" Cloud answer. ");
    // Both arguments are padded: the base with blanks around a trailing slash, the token with
    // blanks and a line break, which must not reach the header.
    auto done = complete("  " + services.account_base() + "/ ",
                         "  " + std::string(LlmServices::kAccountToken) + "\n");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, (PlainCompletion{"Cloud answer.", false}));
    const auto req = services.server().requests().back();
    EXPECT_EQ(req.path, "/account/api/ai/complete");
    EXPECT_EQ(req.header("authorization"), "Bearer " + std::string(LlmServices::kAccountToken));
    EXPECT_EQ(req.header("content-type"), "application/json");
    // Here "max_tokens" comes before "messages" and "content" before "role", the alphabetical
    // order, whereas the plain OpenAI request sends role first.
    std::string expected = R"({"max_tokens":4096,"messages":[{"content":"S","role":"system"},)";
    expected += R"({"content":"U","role":"user"}]})";
    EXPECT_EQ(req.body, expected);
}

TEST_F(CloudCompletion, MissingPiecesQuotaAndStatusForms) {
    const std::string token(LlmServices::kAccountToken);
    // Each of these comes down to nothing once blanks and slashes are trimmed: " / " becomes "/"
    // and then an empty string. The result must be the message about the address, not a failed
    // connection.
    for (const std::string base : {"", "  ", "///", " / "}) {
        auto r = complete(base, token);
        ASSERT_FALSE(r) << '"' << base << '"';
        EXPECT_NE(r.error().message().find("needs the account service address"), std::string::npos);
    }
    EXPECT_FALSE(complete(services.account_base(), "  "));
    EXPECT_FALSE(complete("http://account.example", token)) << "plain http to another machine";
    // Covers all the calls above: each must be turned down before anything is sent.
    EXPECT_EQ(services.server().request_count(), 0u);

    // The quota message needs both the 429 status and the quota_exceeded code. The next two
    // replies change one of them at a time, and each then gives the ordinary form of status,
    // phrase and body.
    services.set_cloud_reply({{"error", "quota_exceeded"}}, 429);
    EXPECT_EQ(complete(services.account_base(), token).error().message(), kCloudQuotaMessage);
    services.set_cloud_reply({{"error", "rate limited"}}, 429);
    EXPECT_EQ(complete(services.account_base(), token).error().message(),
              R"(429 Too Many Requests: {"error":"rate limited"})");
    services.set_cloud_reply({{"error", "quota_exceeded"}}, 402);
    EXPECT_EQ(complete(services.account_base(), token).error().message(),
              R"(402 Payment Required: {"error":"quota_exceeded"})");

    // Blank text is trimmed to an empty answer and still succeeds, while a reply without the text
    // field, as in the last case, is a decoding error.
    services.set_cloud_reply({{"text", "   "}});
    EXPECT_EQ(*complete(services.account_base(), token), (PlainCompletion{"", false}));
    // The service's truncated field becomes the length limit flag. The reply before this one lacks
    // the field, which counts as false.
    services.set_cloud_reply({{"text", "long"}, {"truncated", true}});
    EXPECT_EQ(*complete(services.account_base(), token), (PlainCompletion{"long", true}));
    services.set_cloud_reply({{"answer", "x"}});
    EXPECT_TRUE(complete(services.account_base(), token)
                    .error()
                    .message()
                    .starts_with("error decoding response body"));
}

// ---- structured data and the model test -------------------------------------

class StructuredData : public ::testing::Test {
protected:
    // Like the fixtures above, but with a fixed instruction and input, so the expected bodies
    // differ just by provider and model.
    Result<std::string> generate(std::string provider, std::string_view key,
                                 std::string model = kModel) {
        return runtime::block_on(generate_structured_data(services.chat_urls(), std::move(provider),
                                                          std::string(key), std::move(model),
                                                          "Give JSON.", "input"));
    }
    LlmServices services;
};

TEST_F(StructuredData, EachFamilyIsAskedForJsonItsOwnWay) {
    services.set_answer(" {\"a\": 1} ");
    // The answer is trimmed on the outside and otherwise passed on as text: the blank after the
    // colon inside the object is kept, so it was not parsed and written anew.
    ASSERT_EQ(generate("OpenRouter", LlmServices::kOpenRouterKey).value(), "{\"a\": 1}");
    auto req = services.server().requests().back();
    // Compared with the plain request, response_format is added, and both the temperature and the
    // token limit are gone.
    std::string expected = R"({"model":"stand-in-model","messages":[)";
    expected += R"({"role":"system","content":"Give JSON."},{"role":"user","content":"input"}],)";
    expected += R"("response_format":{"type":"json_object"}})";
    EXPECT_EQ(req.body, expected);
    EXPECT_EQ(req.header("x-title"), "Orvel");

    ASSERT_TRUE(generate("anthropic", LlmServices::kAnthropicKey));
    auto body = services.server().requests().back().json();
    // For this family the wish for JSON is expressed in words, at the end of the system prompt.
    // The token limit stays, as the Messages API requires one.
    EXPECT_EQ(body["system"],
              "Give JSON.\n\nRespond with ONLY a valid JSON object, no markdown or explanation.");
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_EQ(body["max_tokens"], 4096);

    ASSERT_TRUE(generate("Gemini", LlmServices::kGeminiKey, "models/gemini-y"));
    req = services.server().requests().back();
    EXPECT_EQ(req.target, "/gemini/v1beta/models/gemini-y:generateContent");
    // Gemini is asked in both ways, by the closing sentence and by the MIME type. The temperature
    // and the limit of the plain request are absent.
    expected = R"({"contents":[{"parts":[{"text":"Give JSON.\n\nUser input:\ninput\n\n)";
    expected += R"(Respond with ONLY a valid JSON object."}]}],"generation_config":)";
    expected += R"({"response_mime_type":"application/json"}})";
    EXPECT_EQ(req.body, expected);

    // Provider ids and empty fields follow the same rules as in the plain completion, with the
    // same messages.
    EXPECT_EQ(generate(" groq", "k").error().message(), "Unknown LLM provider:  groq");
    EXPECT_EQ(generate("groq", " ").error().message(), "API key and model are required");
}

TEST_F(StructuredData, TheModelTestReturnsWhateverTheModelSaid) {
    services.set_answer("not the status object");
    // The test call succeeds with any text. Whether the answer is what the prompt asked for is
    // left to the caller.
    auto answer = runtime::block_on(
        test_llm_model(services.chat_urls(), "groq", std::string(LlmServices::kGroqKey), kModel));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "not the status object");
    const auto body = services.server().requests().back().json();
    EXPECT_EQ(body["messages"][0]["content"], kTestSystemPrompt);
    // Comparing the request with the constant cannot notice a change to the constant itself; the
    // fixed length catches most of these.
    EXPECT_EQ(kTestSystemPrompt.size(), 56u);
    EXPECT_EQ(body["messages"][1]["content"], "test");

    // A refusal is passed on with its status, phrase and body, so the user of the model test sees
    // the provider's own words.
    services.server().on("POST", "/groq/openai/v1/chat/completions", Reply::text(429, "slow"));
    auto limited = runtime::block_on(
        test_llm_model(services.chat_urls(), "groq", std::string(LlmServices::kGroqKey), kModel));
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().message(), "429 Too Many Requests: slow");
}

}  // namespace
}  // namespace orvel::llm
