#pragma once
// Loopback stand-ins for the language-model services, the model listings and
// the maker's account service (complete and decide), on one HttpServer. Each
// family answers in its documented wire format under its own API root, so a
// client reaches it through the same base-URL settings it would use for the
// vendor:
//
//   test::LlmServices services;
//   services.set_answer("Hello there.");
//   auto done = runtime::block_on(llm::complete_plain_text(
//       services.chat_urls(), "groq", test::LlmServices::kGroqKey, "llama", "sys", "user"));
//
// A request without the family's key gets that vendor's refusal, which (as
// some vendors do) quotes the key it was given. Any route can be replaced
// through server() for a fault the stand-in does not play.
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/endpoints.hpp"
#include "llm/model_listing.hpp"
#include "peers/http_server.hpp"
#include "stt/cloud/endpoints.hpp"

namespace orvel::test {

class LlmServices {
public:
    static constexpr std::string_view kOpenAiKey = "sk-proj-openai-0123456789";
    static constexpr std::string_view kGroqKey = "gsk_groq_0123456789abcdef";
    static constexpr std::string_view kOpenRouterKey = "sk-or-v1-openrouter-0123456789";
    static constexpr std::string_view kAnthropicKey = "sk-ant-api03-anthropic-0123456789";
    static constexpr std::string_view kGeminiKey = "AIzaSy-gemini-0123456789";
    static constexpr std::string_view kXaiKey = "xai-0123456789abcdef";
    static constexpr std::string_view kDeepgramKey = "dg-0123456789abcdef";
    static constexpr std::string_view kElevenLabsKey = "el-0123456789abcdef";
    static constexpr std::string_view kAccountToken = "orvel-account-token-0123456789";

    LlmServices();

    HttpServer& server() { return server_; }
    const HttpServer& server() const { return server_; }

    // The API roots (with their version paths) and the speech hosts.
    llm::LlmUrls chat_urls() const;
    stt::ServiceUrls speech_urls() const;
    llm::ListingUrls listing_urls() const { return {chat_urls(), speech_urls()}; }
    // What `recipe_library_url` holds to reach the account service.
    std::string account_base() const;

    // The answer of every chat endpoint; `hit_limit` makes each family
    // report its own "stopped at the token limit" reason.
    void set_answer(std::string text, bool hit_limit = false);

    // A streamed answer (OpenAI-compatible "stream": true): one event per
    // piece, `gap` apart, then "[DONE]". With `stall_after`, the stream goes
    // silent after that many pieces for `stall` before going on.
    struct StreamScript {
        std::vector<std::string> pieces{};
        std::chrono::milliseconds gap{0};
        std::optional<std::size_t> stall_after{};
        std::chrono::milliseconds stall{std::chrono::seconds(60)};
        // The raw body to send instead of the events made from the pieces.
        std::optional<std::vector<std::string>> raw{};
    };
    void set_stream(StreamScript script);

    // Model lists. Anthropic and Gemini page them, `page_size` per page.
    void set_openai_models(std::vector<std::string> ids);
    void set_groq_models(std::vector<std::string> ids);
    void set_openrouter_models(std::vector<std::string> ids);
    void set_anthropic_models(std::vector<std::string> ids);
    struct GeminiModel {
        std::string name;  // "models/…"
        std::vector<std::string> methods;
    };
    void set_gemini_models(std::vector<GeminiModel> models);
    struct XaiModel {
        std::string id;
        std::vector<std::string> aliases;
    };
    void set_xai_models(std::vector<XaiModel> models);
    // Deepgram's "stt" entries as the service sends them.
    void set_deepgram_models(nlohmann::json stt);
    void set_elevenlabs_models(std::vector<std::string> ids);
    void set_page_size(std::size_t n);

    // The account service: its completion, and the decide endpoint's reply
    // (statuses to answer first, e.g. {429, 429}, then the answers).
    void set_cloud_reply(nlohmann::json reply, int status = 200);
    void set_decide_reply(nlohmann::json answers, std::string model = "wuxel-flash-2",
                          std::vector<int> statuses_first = {});

    // Requests whose path starts with the prefix, in order.
    std::vector<ReceivedRequest> requests_to(std::string_view path_prefix) const;

private:
    Reply openai_chat(const ReceivedRequest& req, std::string_view key);
    Reply openai_models(const ReceivedRequest& req, std::string_view key,
                        const std::vector<std::string>& ids, bool openrouter);
    Reply anthropic_messages(const ReceivedRequest& req);
    Reply anthropic_models(const ReceivedRequest& req);
    Reply gemini_generate(const ReceivedRequest& req);
    Reply gemini_models(const ReceivedRequest& req);
    Reply xai_models(const ReceivedRequest& req);
    Reply deepgram_models(const ReceivedRequest& req);
    Reply elevenlabs_models(const ReceivedRequest& req);
    Reply cloud_complete(const ReceivedRequest& req);
    Reply decide(const ReceivedRequest& req);

    mutable std::mutex mutex_;
    std::string answer_ = "Stand-in answer.";
    bool hit_limit_ = false;
    StreamScript stream_;
    std::vector<std::string> openai_models_, groq_models_, openrouter_models_, anthropic_models_;
    std::vector<GeminiModel> gemini_models_;
    std::vector<XaiModel> xai_models_;
    nlohmann::json deepgram_models_ = nlohmann::json::array();
    std::vector<std::string> elevenlabs_models_;
    std::size_t page_size_ = 2;
    nlohmann::json cloud_reply_;
    int cloud_status_ = 200;
    nlohmann::json decide_answers_ = nlohmann::json::object();
    std::string decide_model_ = "wuxel-flash-2";
    std::vector<int> decide_statuses_;
    // Last, so it is destroyed first: its thread may still be answering a
    // request (the program's background posts) with the state above.
    HttpServer server_;
};

}  // namespace orvel::test
