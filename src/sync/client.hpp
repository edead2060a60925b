#pragma once
// The account service as sync reaches it: the HTTP client with the program's
// user agent, the base address, the wire records of the pull and push
// endpoints and the summary of what the account holds.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace orvel::sync {

// "OrvelVoice/<version>" and the given whole-request time-out.
Result<net::HttpClient> http_client(std::chrono::seconds timeout);

// One local change sent to the service.
struct PushItem {
    std::string bucket;
    std::string id;
    std::string payload;  // the record as JSON text; "{}" for a deletion
    std::string updated_at;
    std::optional<std::int32_t> deleted;  // 1 marks a deletion

    bool operator==(const PushItem&) const = default;
};

struct PushResponse {
    std::uint32_t accepted = 0;
    std::uint32_t conflicts = 0;
    std::string server_time;
};

// One change from the service; `deleted` is 0 when the key is absent.
struct PullItem {
    std::string id;
    std::string bucket;
    std::string payload;
    std::string updated_at;
    std::int32_t deleted = 0;

    bool is_deletion() const { return deleted == 1; }
};

struct PullResponse {
    std::vector<PullItem> items;
    bool has_more = false;
    std::string server_time;
};

struct SyncSummaryBucket {
    std::optional<std::uint32_t> count;
    std::optional<std::vector<std::string>> preview;
    std::optional<std::string> updated_at;
    std::optional<bool> present;
    std::optional<std::map<std::string, std::uint32_t>> by_type;
};

struct SyncSummary {
    bool has_data = false;
    std::optional<std::string> server_time;
    std::map<std::string, SyncSummaryBucket> buckets;
};

namespace client {

// The text with every trailing '/' removed.
std::string api_base_url(std::string_view url);

// Every byte but ASCII letters, digits and "-._~" as %XX (upper case).
std::string percent_encode(std::string_view text);

// "503 Service Unavailable"; "599 <unknown status code>" without a phrase.
std::string status_with_reason(int status);

// The readers of the replies (strict: a repeated key, a missing one or a
// wrong type makes the whole reply unreadable).
Result<PullResponse> read_pull_response(std::string_view body);
Result<PushResponse> read_push_response(std::string_view body);
Result<SyncSummary> read_sync_summary(std::string_view body);
// The push request body {"items":[...]}, compact.
std::string push_body(const std::vector<PushItem>& items);
// The summary as the settings window receives it (five keys per bucket, nulls
// for missing values).
std::string sync_summary_json(const SyncSummary& summary);

// One page of changes after the cursor (since, after_id), only of the named
// buckets when the list is not empty. A service that does not know
// "commands" is asked again without it.
runtime::Task<std::expected<PullResponse, std::string>> pull_page_filtered(
    net::HttpClient client, std::string base, std::string credential, std::string since,
    std::string after_id, std::vector<std::string> buckets);

// Every page after `since`, in order: the items of all pages and the last
// page's server time.
runtime::Task<std::expected<PullResponse, std::string>> pull_all_pages(
    net::HttpClient client, std::string base, std::string credential, std::string since,
    std::vector<std::string> buckets);

// One batch; a service that refuses "commands" items gets the batch again
// without them (the settings item carries the commands as well).
runtime::Task<std::expected<PushResponse, std::string>> push_batch(net::HttpClient client,
                                                                   std::string base,
                                                                   std::string credential,
                                                                   std::vector<PushItem> batch);

// GET <base>/api/sync/summary with the credential (trimmed) as bearer.
runtime::Task<std::expected<SyncSummary, std::string>> fetch_sync_summary(net::HttpClient client,
                                                                          std::string base,
                                                                          std::string credential);

}  // namespace client
}  // namespace orvel::sync
