#pragma once
// Plumbing shared by the language-model clients, the listings and the decide
// service: the shared client, base-URL cleaning, and error texts that never
// hold a key and carry only a bounded excerpt of a reply body.
#include <chrono>
#include <string>
#include <string_view>

#include "net/connection_pool.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace orvel::llm {

// "OrvelVoice/<version>", the user agent of the completion and decide clients.
std::string product_user_agent();

// The settings of the completion client: 20 s for a whole request, 4 s to
// connect, connections kept between requests for `idle_limit`.
net::ClientOptions llm_client_options(std::chrono::milliseconds idle_limit = net::kPoolIdleLimit);
// The one client of every completion (plain, streamed, cloud, structured),
// with those settings. Built on first use.
const net::HttpClient& llm_http_client();

// White space trimmed, then every trailing "/" removed.
std::string clean_base_url(std::string_view base);

// "404 Not Found"; "529 <unknown status code>" for a code without a phrase.
std::string status_with_reason(int status);

// The text with every occurrence of the key (trimmed) replaced: services
// sometimes quote the key they refused.
std::string without_key(std::string text, std::string_view key);

// "<status> <reason>: <body excerpt>", without the key.
std::string status_failure(int status, std::string_view body, std::string_view key);

// The HTTP client's description of a failed transfer, without the key.
std::string transport_failure(const net::HttpError& error, std::string_view key);

// The decode failure of a 2xx reply that is not the expected record.
inline constexpr std::string_view kDecodeError = "error decoding response body";
std::string decode_failure(std::string_view reader_description, std::string_view key);

// Sends and reads the reply; abandoning the awaiting coroutine stops the
// transfer. A non-2xx reply whose body could not be read arrives with an
// empty body instead of as a failure.
runtime::Task<net::HttpResult<net::Response>> send_request(net::HttpClient client,
                                                           net::Request request);

}  // namespace orvel::llm
