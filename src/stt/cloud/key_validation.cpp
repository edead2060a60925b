#include "stt/cloud/key_validation.hpp"

#include <optional>

#include "log/log.hpp"
#include "net/http.hpp"
#include "net/status.hpp"
#include "stt/cloud/assemblyai.hpp"
#include "stt/cloud/deepgram.hpp"
#include "stt/cloud/elevenlabs.hpp"
#include "stt/cloud/gemini_stt.hpp"
#include "stt/cloud/groq.hpp"
#include "stt/cloud/openai.hpp"
#include "stt/cloud/xai.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new (aligned_alloc inside)
// with its operator delete and warns where nothing is wrong.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::stt {
namespace {

// The OpenAI and Groq checks announce themselves; the others log nothing.
struct Announcer {
    std::string_view target;
    std::string_view vendor;
};

std::optional<net::Request> check_request(const std::string& provider, const std::string& key,
                                          const ServiceUrls& urls) {
    if (provider == "openai") return openai_key_check_request(urls.openai, key);
    if (provider == "groq") return groq_key_check_request(urls.groq, key);
    if (provider == "xai") return xai_key_check_request(urls.xai, key);
    if (provider == "deepgram") return deepgram_key_check_request(urls.deepgram, key);
    if (provider == "assemblyai") return assemblyai_key_check_request(urls.assemblyai, key);
    if (provider == "elevenlabs") return elevenlabs_key_check_request(urls.elevenlabs, key);
    if (provider == "gemini") return gemini_key_check_request(urls.gemini, key);
    return std::nullopt;
}

std::optional<Announcer> announcer(const std::string& provider) {
    if (provider == "openai") return Announcer{kOpenAiLogTarget, "OpenAI"};
    if (provider == "groq") return Announcer{kGroqLogTarget, "Groq"};
    return std::nullopt;
}

}  // namespace

runtime::Task<Result<bool>> validate_api_key(std::string provider_id, std::string api_key,
                                             KeyCheckOptions options) {
    auto request = check_request(provider_id, api_key, options.urls);
    if (!request) co_return false;
    const auto loud = announcer(provider_id);
    if (loud) log::info(loud->target, "Validating {} API key...", loud->vendor);

    net::ClientOptions client_options;
    client_options.timeout = options.timeout;
    if (client_options.connect_timeout && *client_options.connect_timeout > options.timeout) {
        client_options.connect_timeout = options.timeout;
    }
    auto client = net::HttpClient::create(client_options);
    if (!client) co_return std::unexpected(std::move(client.error()));

    // The task is made in a statement of its own: its by-value arguments must
    // not be temporaries of the co_await expression.
    auto pending = net::send_async(*client, std::move(*request));
    auto reply = co_await std::move(pending);
    int status = 0;
    if (reply) {
        status = reply->status;
    } else if (reply.error().head_received) {
        status = reply.error().status;  // the body is never needed
    } else {
        // The client's description never holds the URL.
        co_return std::unexpected(reply.error().to_error());
    }
    const std::string status_text = net::status_text(status);
    if (loud) log::info(loud->target, "{} API response status: {}", loud->vendor, status_text);
    if (net::is_success(status)) {
        if (loud) log::info(loud->target, "{} API key validation successful", loud->vendor);
        co_return true;
    }
    if (loud)
        log::error(loud->target, "{} API key validation failed: {}", loud->vendor, status_text);
    co_return fail("API returned " + status_text);
}

}  // namespace orvel::stt
