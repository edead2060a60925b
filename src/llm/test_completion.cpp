/*
 * Checks a provider, key and model by sending a small prompt over HTTP and looking for text where
 * that provider's reply format puts it. The provider name picks a shape and a base address; the
 * shape then decides both how the request is built and how the reply is read. Transport errors and
 * refusals pass through scrub before they are returned, since either could quote the key. Success
 * carries no answer text.
 */
#include "llm/test_completion.hpp"

#include <optional>

#include "catalog/queries.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "net/body_text.hpp"
#include "net/http.hpp"
#include "net/status.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::llm {
namespace {

constexpr std::string_view kLog = "orvel_voice::llm::test_completion";
// Only the Anthropic request sends this cap; the other two bodies set no token limit.
constexpr int kTestMaxTokens = 64;

// Selects the request layout in build and the place has_answer looks, so a new value needs a case
// in both.
enum class Shape { OpenAiChat, AnthropicMessages, GeminiGenerate };

struct Road {
    Shape shape;
    std::string base;
};

// Names are matched exactly, so "OpenAI" gives nullopt and the caller reports it as unsupported.
// Three of the providers share one layout and differ in base address.
std::optional<Road> road_for(const std::string& provider, const LlmUrls& urls) {
    if (provider == "openai") return Road{Shape::OpenAiChat, urls.openai};
    if (provider == "groq") return Road{Shape::OpenAiChat, urls.groq};
    if (provider == "openrouter") return Road{Shape::OpenAiChat, urls.openrouter};
    if (provider == "anthropic") return Road{Shape::AnthropicMessages, urls.anthropic};
    if (provider == "gemini") return Road{Shape::GeminiGenerate, urls.gemini};
    return std::nullopt;
}

// The paths added later start with a slash, so "host/v1//" is cut to "host/v1" to keep a single
// slash at the join.
std::string without_trailing_slashes(std::string base) {
    while (base.ends_with('/')) base.pop_back();
    return base;
}

// Vendors sometimes quote the key they refused; it never leaves in a text.
std::string scrub(std::string text, std::string_view key) {
    // Trimmed so that a key given with spaces around it is still found when the text quotes it
    // without them.
    const std::string_view k = text::trim(key);
    // This also keeps an empty key out of the loop, where find would match it at each position.
    if (k.size() < 4) return text;
    for (auto at = text.find(k); at != std::string::npos; at = text.find(k, at)) {
        text.replace(at, k.size(), "[redacted]");
        // Ten is the length of "[redacted]", so the search resumes after the replacement and
        // cannot match inside it.
        at += 10;
    }
    return text;
}

net::Request build(const Road& road, const std::string& provider, const std::string& key,
                   const std::string& model) {
    const std::string base = without_trailing_slashes(road.base);
    // ordered_json keeps insertion order, so the body is written in the order of the assignments
    // below.
    nlohmann::ordered_json body;
    switch (road.shape) {
        case Shape::OpenAiChat: {
            net::Request req = net::Request::post(base + "/chat/completions");
            req.add_header("Authorization", "Bearer " + key);
            if (provider == "openrouter") {
                req.add_header("HTTP-Referer", "https://orvel.app");
                req.add_header("X-Title", "Orvel Voice");
            }
            body["model"] = model;
            // nlohmann turns a list of pairs that start with a string into an object; the explicit
            // array call keeps the outer list an array.
            body["messages"] =
                nlohmann::ordered_json::array({{{"role", "system"}, {"content", kTestSystemPrompt}},
                                               {{"role", "user"}, {"content", kTestUserText}}});
            body["response_format"]["type"] = "json_object";
            // Without a catalog value for this provider and model the field is left out, not sent
            // as null.
            if (auto effort = catalog::llm_reasoning_effort(provider, model))
                body["reasoning_effort"] = *effort;
            req.set_ordered_json(body);
            return req;
        }
        case Shape::AnthropicMessages: {
            net::Request req = net::Request::post(base + "/messages");
            req.add_header("x-api-key", key);
            req.add_header("anthropic-version", "2023-06-01");
            body["model"] = model;
            body["max_tokens"] = kTestMaxTokens;
            // This layout takes the system prompt as a top-level field, so messages holds the user
            // turn alone.
            body["system"] = kTestSystemPrompt;
            body["messages"] =
                nlohmann::ordered_json::array({{{"role", "user"}, {"content", kTestUserText}}});
            req.set_ordered_json(body);
            return req;
        }
        case Shape::GeminiGenerate: {
            std::string name = model;
            // The prefix is seven characters long; "models/x" and "x" both end up as the path
            // /models/x:generateContent.
            if (name.starts_with("models/")) name.erase(0, 7);
            // The key goes in a header, never in the URL.
            net::Request req = net::Request::post(
                base + "/models/" + net::encode_path_segment(name) + ":generateContent");
            req.add_header("x-goog-api-key", key);
            using J = nlohmann::ordered_json;
            auto parts = [](std::string_view text) {
                J part;
                part["text"] = text;
                return J::array({part});
            };
            body["systemInstruction"]["parts"] = parts(kTestSystemPrompt);
            J user;
            user["role"] = "user";
            user["parts"] = parts(kTestUserText);
            body["contents"] = J::array({user});
            body["generationConfig"]["responseMimeType"] = "application/json";
            req.set_ordered_json(body);
            return req;
        }
    }
    // Reached only by a Shape value outside the cases above, each of which returns.
    return net::Request::post(base);
}

// Whether the reply body has the answer where the shape puts it.
bool has_answer(Shape shape, const nlohmann::json& reply) {
    auto text_at = [](const nlohmann::json& v) { return v.is_string(); };
    // at() throws on a missing key, a wrong type or an index past the end, so a reply built
    // differently lands in the catch and counts as no answer. Only the type of the text is tested:
    // an empty string passes.
    try {
        switch (shape) {
            case Shape::OpenAiChat:
                return text_at(reply.at("choices").at(0).at("message").at("content"));
            case Shape::AnthropicMessages:
                // The text block need not come first, so the whole list is searched.
                for (const auto& block : reply.at("content")) {
                    if (block.value("type", "") == "text" && text_at(block.at("text"))) return true;
                }
                return false;
            case Shape::GeminiGenerate:
                return text_at(
                    reply.at("candidates").at(0).at("content").at("parts").at(0).at("text"));
        }
    } catch (const nlohmann::json::exception&) {
    }
    return false;
}

}  // namespace

runtime::Task<Result<void>> test_llm_model(std::string provider, std::string api_key,
                                           std::string model, LlmTestOptions options) {
    auto road = road_for(provider, options.urls);
    if (!road) co_return fail("Unsupported provider: " + provider);
    net::ClientOptions client_options;
    client_options.timeout = options.timeout;
    auto client = net::HttpClient::create(client_options);
    if (!client) co_return fail(scrub(client.error().to_string(), api_key));

    // client and road live in the coroutine frame, so they stay valid while the send is suspended.
    auto pending = net::send_async(*client, build(*road, provider, api_key, model));
    auto reply = co_await std::move(pending);
    if (!reply) co_return fail(scrub(reply.error().message, api_key));
    if (!net::is_success(reply->status)) {
        const std::string excerpt = net::error_body_excerpt(reply->body);
        // The log gets the status alone; the body excerpt goes only into the returned error, after
        // scrubbing.
        log::warn(kLog, "Test completion for {} refused: {}", provider,
                  net::status_text(reply->status));
        co_return fail(scrub(net::status_text(reply->status) + ": " + excerpt, api_key));
    }
    // The false argument turns parse exceptions off: malformed JSON comes back as a discarded
    // value, tested next.
    auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
    if (parsed.is_discarded() || !has_answer(road->shape, parsed)) {
        co_return fail("The model's reply could not be read");
    }
    co_return Result<void>{};
}

}  // namespace orvel::llm
