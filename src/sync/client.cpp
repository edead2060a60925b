#include "sync/client.hpp"

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "net/body_text.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::sync {

Result<net::HttpClient> http_client(std::chrono::seconds timeout) {
    net::ClientOptions options;
    options.timeout = timeout;
    options.connect_timeout =
        std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(15));
    options.user_agent = std::string("OrvelVoice/" ORVEL_VERSION_TEXT);
    return net::HttpClient::create(std::move(options));
}

namespace client {

std::string api_base_url(std::string_view url) {
    std::string base(url);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

runtime::Task<std::expected<SyncSummary, std::string>> fetch_sync_summary(net::HttpClient client,
                                                                          std::string base,
                                                                          std::string credential) {
    net::Request request = net::Request::get(api_base_url(base) + "/api/sync/summary");
    request.add_header("Authorization", "Bearer " + std::string(text::trim(credential)));
    auto reply = co_await net::send_async(std::move(client), std::move(request));
    if (!reply) co_return std::unexpected("network_error: " + reply.error().to_string());
    if (!reply->ok())
        co_return std::unexpected("http_" + std::to_string(reply->status) + ": " +
                                  net::error_body_excerpt(reply->body));
    auto parsed = json_read::decode(reply->body, [](const nlohmann::json& j) {
        json_read::expect_object(j);
        const nlohmann::json* has = json_read::member(j, "has_data");
        if (!has) throw json_read::ShapeError("missing field `has_data`");
        return SyncSummary{json_read::as_bool(*has)};
    });
    if (!parsed) co_return std::unexpected("parse_failed: " + parsed.error().message());
    co_return *parsed;
}

}  // namespace client
}  // namespace orvel::sync
