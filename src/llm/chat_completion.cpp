/*
 * Sends one system prompt and one user message to a provider and brings back trimmed text plus a
 * flag for a length cut. complete_plain_text lower-cases the provider id and picks one of three
 * roads; each builds its own JSON body and headers, then hands the request to exchange, which they
 * share. exchange turns transport, status and decode failures into errors and differs between
 * families only in the decoder it is given. No state is kept between calls: the coroutines take
 * their arguments by value, so strings such as the key live in the frame while a request is
 * pending.
 */
#include "llm/chat_completion.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

#include "catalog/queries.hpp"
#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "llm/llm_http.hpp"
#include "llm/llm_replies.hpp"
#include "net/status.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::llm {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kProductSite = "https://orvel.app";
constexpr std::string_view kOpenRouterHost = "openrouter.ai";
// Goes out as a header with each Anthropic request; the API wants a version named and shapes its
// replies by it.
constexpr std::string_view kAnthropicVersion = "2023-06-01";
// Starts with a blank line because chat_anthropic_plain glues it straight onto the end of the
// caller's system prompt.
constexpr std::string_view kAnthropicPlainSuffix =
    "\n\nReply with plain text only (the final dictation result). No JSON, no preamble.";

// ordered_json keeps insertion order, so role is written before content.
ordered_json message(std::string_view role, std::string_view content) {
    ordered_json m;
    m["role"] = role;
    m["content"] = content;
    return m;
}

// Shared tail of every family: transport, status, decode, answer.
template <class Decode>
runtime::Task<Result<PlainCompletion>> exchange(net::HttpClient client, net::Request request,
                                                std::string key, Decode decode) {
    auto pending = send_request(std::move(client), std::move(request));
    auto reply = co_await std::move(pending);
    // The key goes along to each failure builder because a transport error or a service's reply
    // could quote it, and no error text may hold one.
    if (!reply) co_return fail(transport_failure(reply.error(), key));
    // The status is tested before decoding: an error body does not have the shape of an answer,
    // and its own wording is worth more to the user than a decode failure would be.
    if (!net::is_success(reply->status)) {
        co_return fail(status_failure(reply->status, reply->body, key));
    }
    auto answer = decode(reply->body);
    if (!answer) co_return fail(decode_failure(answer.error().message(), key));
    // Trimming here covers all three decoders. A reply of nothing but white space becomes an empty
    // text, which is still a success and left to the caller to judge.
    answer->text = std::string(text::trim(answer->text));
    co_return std::move(*answer);
}

}  // namespace

// Providers name the cut differently, so both spellings count: " MAX_TOKENS " is trimmed and
// lowered to "max_tokens" and gives true, while "stop" or a missing reason gives false.
bool provider_hit_length_limit(std::optional<std::string_view> reason) {
    if (!reason) return false;
    const std::string r = text::to_ascii_lower(text::trim(*reason));
    return r == "length" || r == "max_tokens";
}

// Matches by substring on the lower-cased id, so a prefix or suffix around the model name does no
// harm: "anthropic/Claude-Opus-4-7" still contains "claude-opus-4-7". A true result makes
// chat_anthropic_plain leave the temperature out of the request.
bool anthropic_rejects_nondefault_temperature(std::string_view model) {
    const std::string id = text::to_lower(model);
    const catalog::SupportProvider* provider = nullptr;
    for (const auto& p : catalog::support_file().providers) {
        if (text::eq_ignore_ascii_case(p.id, "anthropic")) {
            provider = &p;
            break;
        }
    }
    // A non-empty catalog list decides alone, and the built-in names are only the fallback for a
    // missing provider or an empty list. With a catalog list of just "opus-4-7", the id
    // "claude-fable-5" gives false although kBuiltIn has it.
    if (provider && !provider->omit_temperature_id_substrings.empty()) {
        const bool sonnet_4_5 = id.find("sonnet-4-5") != std::string::npos;
        for (const auto& entry : provider->omit_temperature_id_substrings) {
            const std::string needle = text::to_lower(entry);
            // For a sonnet-4-5 id only the entries naming sonnet-5 are passed over; the rest of
            // the list still applies to it.
            if (sonnet_4_5 && needle.find("sonnet-5") != std::string::npos) continue;
            if (id.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    static constexpr std::string_view kBuiltIn[] = {"claude-opus-4-7", "claude-opus-4-8",
                                                    "claude-opus-5",   "claude-sonnet-5",
                                                    "claude-fable-5",  "claude-mythos"};
    for (auto needle : kBuiltIn) {
        if (id.find(needle) != std::string::npos) return true;
    }
    return false;
}

// Compares exactly, which is why complete_plain_text lowers the id first. An empty result is no
// error there; it means the provider belongs to another family.
std::optional<std::string> openai_compatible_base(const LlmUrls& urls, std::string_view provider) {
    if (provider == "openrouter") return urls.openrouter;
    if (provider == "groq") return urls.groq;
    if (provider == "openai") return urls.openai;
    return std::nullopt;
}

// The base is looked at as well as the id, so a provider called "custom" whose base is on the
// OpenRouter host gets the headers too.
void add_openrouter_headers_if_wanted(net::Request& request, std::string_view provider,
                                      std::string_view clean_base) {
    const bool wanted = text::eq_ignore_ascii_case(provider, "openrouter") ||
                        clean_base.find(kOpenRouterHost) != std::string_view::npos;
    if (!wanted) return;
    request.add_header("HTTP-Referer", std::string(kProductSite));
    request.add_header("X-Title", "Orvel");
}

nlohmann::ordered_json gemini_request_body(std::string_view text, std::string_view mime_type,
                                           std::optional<float> temperature,
                                           std::optional<std::uint32_t> max_output_tokens) {
    ordered_json part;
    part["text"] = text;
    ordered_json content;
    // The API expects lists at both levels even for a single entry; the explicit array call keeps
    // the one-element brace list from being read as the element itself.
    content["parts"] = ordered_json::array({part});
    ordered_json config;
    config["response_mime_type"] = mime_type;
    // Assigning the float directly would widen it to double and write 0.2f as 0.20000000298023224.
    // An absent temperature or token limit leaves its field out, so the service applies its own
    // default.
    if (temperature) config["temperature"] = json_float(*temperature);
    if (max_output_tokens) config["maxOutputTokens"] = *max_output_tokens;
    ordered_json body;
    body["contents"] = ordered_json::array({content});
    body["generation_config"] = std::move(config);
    return body;
}

runtime::Task<Result<PlainCompletion>> post_openai_chat_completion(
    net::HttpClient client, std::string provider, std::string base_url, std::string api_key,
    std::string model, std::string system_prompt, std::string user_message,
    std::optional<std::string> response_format, std::optional<float> temperature,
    std::optional<std::uint32_t> max_completion_tokens) {
    const std::string base = clean_base_url(base_url);
    // Trimmed because a pasted key often brings a line end along, which does not belong in a
    // header value. The copy serves twice: in the header and, through exchange, in the failure
    // texts.
    const std::string key(text::trim(api_key));
    ordered_json body;
    body["model"] = model;
    body["messages"] =
        ordered_json::array({message("system", system_prompt), message("user", user_message)});
    // Indexing a missing key creates the nested object, so "json_object" becomes
    // {"response_format":{"type":"json_object"}}.
    if (response_format) body["response_format"]["type"] = *response_format;
    if (temperature) body["temperature"] = json_float(catalog::llm_temperature(provider, model));
    // Only models with an effort in the catalog get this field, whether or not a temperature is
    // sent.
    if (auto effort = catalog::llm_reasoning_effort(provider, model)) {
        body["reasoning_effort"] = *effort;
    }
    if (max_completion_tokens) body["max_completion_tokens"] = *max_completion_tokens;

    net::Request request = net::Request::post(base + "/chat/completions");
    request.add_header("Authorization", "Bearer " + key);
    add_openrouter_headers_if_wanted(request, provider, base);
    request.set_ordered_json(body);
    auto pending = exchange(std::move(client), std::move(request), key, decode_openai_reply);
    auto done = co_await std::move(pending);
    co_return done;
}

// The system prompt is a top-level field here, not the first message as in the OpenAI shape, and
// max_tokens is a plain number because this API refuses a request without it.
runtime::Task<Result<PlainCompletion>> chat_anthropic(net::HttpClient client, std::string base_url,
                                                      std::string api_key, std::string model,
                                                      std::string system_prompt,
                                                      std::string user_message,
                                                      std::optional<float> temperature,
                                                      std::uint32_t max_tokens) {
    const std::string key(text::trim(api_key));
    ordered_json body;
    body["model"] = model;
    body["max_tokens"] = max_tokens;
    body["system"] = system_prompt;
    body["messages"] = ordered_json::array({message("user", user_message)});
    if (temperature) body["temperature"] = json_float(*temperature);

    net::Request request = net::Request::post(clean_base_url(base_url) + "/messages");
    request.add_header("x-api-key", key);
    request.add_header("anthropic-version", std::string(kAnthropicVersion));
    request.add_header("content-type", "application/json");
    request.set_ordered_json(body);
    auto pending = exchange(std::move(client), std::move(request), key, decode_anthropic_reply);
    auto done = co_await std::move(pending);
    co_return done;
}

runtime::Task<Result<PlainCompletion>> chat_gemini(net::HttpClient client, std::string base_url,
                                                   std::string api_key, std::string model,
                                                   nlohmann::ordered_json body) {
    const std::string key(text::trim(api_key));
    std::string name = std::move(model);
    // Model ids may arrive in the listing form, and the path below already has "/models/":
    // "models/abc" is cut to "abc". Without the cut the prefix would appear twice.
    if (name.starts_with("models/")) name.erase(0, 7);
    // The key goes in its header: a URL ends up in proxy and error logs.
    net::Request request = net::Request::post(clean_base_url(base_url) + "/models/" +
                                              net::encode_path_segment(name) + ":generateContent");
    request.add_header("content-type", "application/json");
    request.add_header("x-goog-api-key", key);
    request.set_ordered_json(body);
    auto pending = exchange(std::move(client), std::move(request), key, decode_gemini_reply);
    auto done = co_await std::move(pending);
    co_return done;
}

runtime::Task<Result<PlainCompletion>> chat_anthropic_plain(LlmUrls urls, std::string api_key,
                                                            std::string model,
                                                            std::string system_prompt,
                                                            std::string user_message) {
    std::optional<float> temperature;
    // The model must be read here, before the call below moves it away. For a model that refuses
    // other values the optional stays empty and chat_anthropic sends no temperature field.
    if (!anthropic_rejects_nondefault_temperature(model)) {
        temperature = catalog::llm_temperature("anthropic", model);
    }
    auto pending =
        chat_anthropic(llm_http_client(), urls.anthropic, std::move(api_key), std::move(model),
                       system_prompt + std::string(kAnthropicPlainSuffix), std::move(user_message),
                       temperature, kPlainMaxTokens);
    auto done = co_await std::move(pending);
    co_return done;
}

runtime::Task<Result<PlainCompletion>> chat_gemini_plain(LlmUrls urls, std::string api_key,
                                                         std::string model,
                                                         std::string system_prompt,
                                                         std::string user_message) {
    // The body has a single text part and no system field, so instructions and transcript are
    // joined into one prompt. The labels around the transcript mark where it starts and where the
    // instructions resume.
    std::string prompt = std::move(system_prompt);
    prompt += "\n\nTranscript to process:\n";
    prompt += user_message;
    prompt += "\n\nOutput only the final plain text result.";
    // Unlike on the OpenAI road, this 0.2 is the number really sent; the catalog is not asked.
    auto body = gemini_request_body(prompt, "text/plain", 0.2f, kPlainMaxTokens);
    auto pending = chat_gemini(llm_http_client(), urls.gemini, std::move(api_key), std::move(model),
                               std::move(body));
    auto done = co_await std::move(pending);
    co_return done;
}

runtime::Task<Result<PlainCompletion>> complete_plain_text(LlmUrls urls, std::string provider,
                                                           std::string api_key, std::string model,
                                                           std::string system_prompt,
                                                           std::string user_message) {
    // Checked before a provider is chosen, so a blank key or model never costs a request, and this
    // message wins over the one for an unknown provider.
    if (text::is_blank(api_key) || text::is_blank(model)) {
        co_return fail("API key and model are required");
    }
    const std::string family = text::to_lower(provider);
    // Routing uses the lowered id, but the caller's own spelling travels on to the catalog
    // lookups. For "Groq" the family is "groq" and finds a base, and "Groq" is what is passed
    // along.
    if (auto base = openai_compatible_base(urls, family)) {
        auto pending = post_openai_chat_completion(
            llm_http_client(), std::move(provider), std::move(*base), std::move(api_key),
            std::move(model), std::move(system_prompt), std::move(user_message), std::nullopt, 0.2f,
            kPlainMaxTokens);
        auto done = co_await std::move(pending);
        co_return done;
    }
    if (family == "anthropic") {
        auto pending = chat_anthropic_plain(std::move(urls), std::move(api_key), std::move(model),
                                            std::move(system_prompt), std::move(user_message));
        auto done = co_await std::move(pending);
        co_return done;
    }
    if (family == "gemini") {
        auto pending = chat_gemini_plain(std::move(urls), std::move(api_key), std::move(model),
                                         std::move(system_prompt), std::move(user_message));
        auto done = co_await std::move(pending);
        co_return done;
    }
    // provider is still intact here, since the only branch that moves from it has already
    // returned.
    co_return fail("Unknown LLM provider: " + provider);
}

}  // namespace orvel::llm
