#pragma once
// The transport of the maker's decide service: typed questions about a
// piece of state go out, one typed answer per question comes back. Every use
// is advisory; a failure only means "carry on as if the feature were off".
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "net/connection_pool.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace orvel::llm::decision {

// Where a decide request goes and what it carries.
struct DecideTarget {
    std::string endpoint;      // the full URL of the decide endpoint
    std::string bearer;        // never empty
    std::string device_token;  // trimmed; may be empty
};

// How requests reach the service and how the back-off waits: the shared
// client and the run time's timer, or a recorder in tests.
struct DecideTransport {
    std::function<runtime::Task<net::HttpResult<net::Response>>(net::Request)> send;
    std::function<runtime::Task<void>(std::chrono::milliseconds)> pause;
};

// 4 s per request unless the request says otherwise, 2.5 s to connect,
// connections kept between requests for `idle_limit`.
net::ClientOptions decide_client_options(
    std::chrono::milliseconds idle_limit = net::kPoolIdleLimit);
// The one client of every decide call, with those settings.
const net::HttpClient& decide_http_client();
DecideTransport default_decide_transport();

// What every caller passes for one attempt.
inline constexpr std::chrono::milliseconds kDecideAttemptTimeout{3000};

// Up to three attempts; 429 and 529 are retried after 200 ms, then 400 ms. A
// time-out or transport failure ends at once. The reply text, or "decide
// status <code> <reason>" / the client's description.
runtime::Task<Result<std::string>> post_json_timeout(DecideTransport transport, DecideTarget target,
                                                     nlohmann::json body,
                                                     std::chrono::milliseconds timeout);

struct ChoiceAnswer {
    std::string choice;
    double confidence = 0;
    bool operator==(const ChoiceAnswer&) const = default;
};

struct ParsedAnswers {
    std::string model;
    std::map<std::string, double> noul;
    std::map<std::string, ChoiceAnswer> choice;
};

// Fails with the JSON reader's description or "missing answers"; answers of
// an unknown type or without a usable number are skipped.
Result<ParsedAnswers> parse_response(std::string_view text);

}  // namespace orvel::llm::decision
