/*
 * Sends one prompt to a language-model provider and returns the reply text, using an
 * OpenAI-compatible, an Anthropic or a Gemini request. Each branch awaits its own call and leaves
 * the outcome in one shared result, so failure and text extraction are handled once at the end.
 * The model test runs the same path with fixed prompts.
 */
#include "llm/structured_data.hpp"

#include "common/text.hpp"
#include "llm/chat_completion.hpp"
#include "llm/llm_http.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::llm {

runtime::Task<Result<std::string>> generate_structured_data(LlmUrls urls, std::string provider,
                                                            std::string api_key, std::string model,
                                                            std::string system_prompt,
                                                            std::string user_text) {
    // Checked before the client is fetched, so a missing key or model costs no network call.
    if (text::is_blank(api_key) || text::is_blank(model)) {
        co_return fail("API key and model are required");
    }
    const net::HttpClient& client = llm_http_client();
    // The lowercase copy is for choosing a branch; the spelling as given stays in provider for the
    // error text.
    const std::string family = text::to_lower(provider);
    Result<PlainCompletion> done;
    // A provider accepted here never reaches the name comparisons below. provider is moved only
    // inside this branch, so the last else can still read it.
    if (auto base = openai_compatible_base(urls, family)) {
        auto pending = post_openai_chat_completion(
            client, std::move(provider), std::move(*base), std::move(api_key), std::move(model),
            std::move(system_prompt), std::move(user_text), std::string("json_object"),
            std::nullopt, std::nullopt);
        done = co_await std::move(pending);
    } else if (family == "anthropic") {
        // The request for JSON travels in the sentence added to the system prompt, where the
        // OpenAI road passes "json_object".
        auto pending = chat_anthropic(
            client, urls.anthropic, std::move(api_key), std::move(model),
            system_prompt +
                "\n\nRespond with ONLY a valid JSON object, no markdown or explanation.",
            std::move(user_text), std::nullopt, kPlainMaxTokens);
        done = co_await std::move(pending);
    } else if (family == "gemini") {
        // Both texts go out as one prompt: "Be brief" and "hi" become "Be brief", "User input:",
        // "hi" and the JSON instruction, in that order.
        std::string prompt = std::move(system_prompt);
        prompt += "\n\nUser input:\n";
        prompt += user_text;
        prompt += "\n\nRespond with ONLY a valid JSON object.";
        auto body = gemini_request_body(prompt, "application/json", std::nullopt, std::nullopt);
        auto pending =
            chat_gemini(client, urls.gemini, std::move(api_key), std::move(model), std::move(body));
        done = co_await std::move(pending);
    } else {
        co_return fail("Unknown LLM provider: " + provider);
    }
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::move(done->text);
}

runtime::Task<Result<std::string>> test_llm_model(LlmUrls urls, std::string provider,
                                                  std::string api_key, std::string model) {
    auto pending = generate_structured_data(
        std::move(urls), std::move(provider), std::move(api_key), std::move(model),
        std::string(kTestSystemPrompt), std::string(kTestUserText));
    auto answer = co_await std::move(pending);
    co_return answer;
}

}  // namespace orvel::llm
