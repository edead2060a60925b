/*
 * Supplies the language-model clients with their HTTP client, cleaned base addresses and error
 * texts. The failure builders run service-supplied text through without_key before it is returned,
 * and where an excerpt is taken the key is removed first. send_request adds one rule to the
 * transport: a refusal whose body was lost is still a reply with a status.
 */
#include "llm/llm_http.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "net/body_text.hpp"
#include "net/connection_pool.hpp"
#include "net/status.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::llm {

std::string product_user_agent() {
    return "OrvelVoice/" ORVEL_VERSION_TEXT;
}

// Each call makes a pool of its own, so clients built from separate calls share no connections.
net::ClientOptions llm_client_options(std::chrono::milliseconds idle_limit) {
    net::ClientOptions options;
    options.timeout = std::chrono::seconds(20);
    options.connect_timeout = std::chrono::seconds(4);
    options.user_agent = product_user_agent();
    options.pool = std::make_shared<net::ConnectionPool>(idle_limit);
    return options;
}

const net::HttpClient& llm_http_client() {
    // A function-local static: concurrent first calls wait for the one client.
    static const net::HttpClient client = [] {
        // If creation fails, a client made directly from options without time limits takes its
        // place, so callers get a reference either way.
        auto built = net::HttpClient::create(llm_client_options());
        return built ? *built
                     : net::HttpClient(net::ClientOptions{.timeout = std::nullopt,
                                                          .connect_timeout = std::nullopt});
    }();
    return client;
}

std::string clean_base_url(std::string_view base) {
    std::string out(text::trim(base));
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string status_with_reason(int status) {
    const std::string_view reason = net::reason_phrase(status);
    return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

std::string without_key(std::string text, std::string_view key) {
    const std::string_view k = text::trim(key);
    // A one- or two-character "key" would wipe ordinary words out of the text.
    if (k.size() < 3) return text;
    constexpr std::string_view kMark = "[redacted]";
    // The search resumes after the inserted mark. A key such as "red" occurs inside "[redacted]"
    // and would otherwise be found again without end.
    for (auto at = text.find(k); at != std::string::npos; at = text.find(k, at + kMark.size())) {
        text.replace(at, k.size(), kMark);
    }
    return text;
}

std::string status_failure(int status, std::string_view body, std::string_view key) {
    // The key goes before the cut, so no piece of it survives at the edge.
    const std::string scrubbed = without_key(net::lossy_utf8(body), key);
    return status_with_reason(status) + ": " + net::error_body_excerpt(scrubbed);
}

std::string transport_failure(const net::HttpError& error, std::string_view key) {
    return without_key(error.message, key);
}

std::string decode_failure(std::string_view reader_description, std::string_view key) {
    std::string out(kDecodeError);
    if (!reader_description.empty()) {
        out += ": ";
        // Same order as in status_failure: the key is removed before the excerpt is cut.
        out += net::error_body_excerpt(without_key(std::string(reader_description), key));
    }
    return out;
}

runtime::Task<net::HttpResult<net::Response>> send_request(net::HttpClient client,
                                                           net::Request request) {
    auto pending = net::send_cancellable_async(std::move(client), std::move(request));
    auto reply = co_await std::move(pending);
    // Once the head has arrived with a refusal, the status is the useful answer. A 2xx reply whose
    // body broke off stays a failure, since its content is missing.
    if (!reply && reply.error().head_received && !net::is_success(reply.error().status)) {
        net::Response r;
        r.status = reply.error().status;
        co_return r;
    }
    co_return reply;
}

}  // namespace orvel::llm
