#pragma once
// One system prompt and one user message to a language-model provider, the
// plain-text answer back. Three families: OpenAI-compatible chat completions
// ("openai", "groq", "openrouter"), Anthropic messages and Gemini
// generateContent. Nothing is retried; the caller judges the answer.
//
//   auto done = co_await llm::complete_plain_text(urls, "groq", key, model, system, user);
//   if (done) use(done->text, done->hit_length_limit); else show(done.error().message());
//
// Keys are trimmed and travel only in headers; no error text holds one.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "llm/endpoints.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace orvel::llm {

struct PlainCompletion {
    std::string text;  // trimmed; empty when the reply held no answer
    bool hit_length_limit = false;
    bool operator==(const PlainCompletion&) const = default;
};

inline constexpr std::uint32_t kPlainMaxTokens = 4096;

runtime::Task<Result<PlainCompletion>> complete_plain_text(LlmUrls urls, std::string provider,
                                                           std::string api_key, std::string model,
                                                           std::string system_prompt,
                                                           std::string user_message);

// POST base + "/chat/completions". `temperature` is a switch: when present the
// catalog's temperature for the provider and model is sent.
runtime::Task<Result<PlainCompletion>> post_openai_chat_completion(
    net::HttpClient client, std::string provider, std::string base_url, std::string api_key,
    std::string model, std::string system_prompt, std::string user_message,
    std::optional<std::string> response_format, std::optional<float> temperature,
    std::optional<std::uint32_t> max_completion_tokens);

// POST base + "/messages"; the first text block is the answer.
runtime::Task<Result<PlainCompletion>> chat_anthropic(net::HttpClient client, std::string base_url,
                                                      std::string api_key, std::string model,
                                                      std::string system_prompt,
                                                      std::string user_message,
                                                      std::optional<float> temperature,
                                                      std::uint32_t max_tokens);

// POST base + "/models/<model>:generateContent" with the given body; the
// first part of the first candidate is the answer.
runtime::Task<Result<PlainCompletion>> chat_gemini(net::HttpClient client, std::string base_url,
                                                   std::string api_key, std::string model,
                                                   nlohmann::ordered_json body);

// The Anthropic and Gemini roads of complete_plain_text.
runtime::Task<Result<PlainCompletion>> chat_anthropic_plain(LlmUrls urls, std::string api_key,
                                                            std::string model,
                                                            std::string system_prompt,
                                                            std::string user_message);
runtime::Task<Result<PlainCompletion>> chat_gemini_plain(LlmUrls urls, std::string api_key,
                                                         std::string model,
                                                         std::string system_prompt,
                                                         std::string user_message);

// The Gemini request body: one content with one text part, no role.
nlohmann::ordered_json gemini_request_body(std::string_view text, std::string_view mime_type,
                                           std::optional<float> temperature,
                                           std::optional<std::uint32_t> max_output_tokens);

// "length" or "max_tokens" (trimmed, any letter case).
bool provider_hit_length_limit(std::optional<std::string_view> reason);

// Whether the Anthropic model takes no temperature but its default.
bool anthropic_rejects_nondefault_temperature(std::string_view model);

// The OpenAI-compatible root for "openai", "groq" or "openrouter" (already
// lower-cased); none for every other id.
std::optional<std::string> openai_compatible_base(const LlmUrls& urls, std::string_view provider);

// The two attribution headers OpenRouter asks for: for provider
// "openrouter", or any base on its host.
void add_openrouter_headers_if_wanted(net::Request& request, std::string_view provider,
                                      std::string_view clean_base);

}  // namespace orvel::llm
