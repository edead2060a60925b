#pragma once
// The account service as sync reaches it: the HTTP client with the program's
// user agent, the base address and the summary of what the account holds.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace orvel::sync {

// "OrvelVoice/<version>" and the given whole-request time-out.
Result<net::HttpClient> http_client(std::chrono::seconds timeout);

namespace client {

// The text with every trailing '/' removed.
std::string api_base_url(std::string_view url);

struct SyncSummary {
    bool has_data = false;
};

// GET <base>/api/sync/summary with the credential (trimmed) as bearer. The
// base must already have passed config::account_service_base.
runtime::Task<std::expected<SyncSummary, std::string>> fetch_sync_summary(net::HttpClient client,
                                                                          std::string base,
                                                                          std::string credential);

}  // namespace client
}  // namespace orvel::sync
