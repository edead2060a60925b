/*
 * Builds the sync requests, sends them and turns the JSON replies into records. Pull, push and
 * summary follow one path: build the address or body, add the bearer credential, await the reply,
 * check the status, then parse strictly. Transport, status and parse failures alike come back as
 * text in the expected. pull_all_pages drives pull_page_filtered and moves the (since, after_id)
 * cursor between calls. Pull and push can each fall back once per request when the service answers
 * 400 over the "commands" bucket. The functions keep no state of their own between calls.
 */
#include "sync/client.hpp"

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "net/status.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::sync {

Result<net::HttpClient> http_client(std::chrono::seconds timeout) {
    net::ClientOptions options;
    options.timeout = timeout;
    // Connecting may take at most 15 seconds and never longer than the whole request: a 60 s
    // time-out gives 15 s here, a 5 s one gives 5 s.
    options.connect_timeout =
        std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(15));
    options.user_agent = std::string("OrvelVoice/" ORVEL_VERSION_TEXT);
    return net::HttpClient::create(std::move(options));
}

namespace client {
namespace {

using nlohmann::json;
namespace jr = json_read;

constexpr std::string_view kSyncClientLog = "orvel_voice::sync::client";
// A page of changes carries whole workspace entries and the service picks
// its length: more room than an ordinary answer gets.
constexpr std::uint64_t kSyncPullPageMaxBytes = 64ull << 20;

// Reads a required integer within [lo, hi] and throws ShapeError otherwise. The JSON library holds
// non-negative numbers as unsigned and negative ones as signed, so both forms are handled; a float
// such as 1.0 is refused. `hi` must not be negative, because it is cast to unsigned for the first
// comparison.
std::int64_t req_integer(const json& obj, std::string_view key, std::int64_t lo, std::int64_t hi) {
    const json* v = jr::member(obj, key);
    if (!v) throw jr::ShapeError("missing field `" + std::string(key) + "`");
    if (!v->is_number_integer()) jr::invalid_type(*v, "an integer");
    const bool negative = v->is_number_unsigned() ? false : v->get<std::int64_t>() < 0;
    // Compared while still unsigned: cast first, 18446744073709551615 would turn into -1 and pass
    // a range that includes negative numbers.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(hi))
        throw jr::ShapeError("invalid value: integer out of range for `" + std::string(key) + "`");
    const std::int64_t value = v->is_number_unsigned()
                                   ? static_cast<std::int64_t>(v->get<std::uint64_t>())
                                   : v->get<std::int64_t>();
    if ((negative && value < lo) || value > hi || value < lo)
        throw jr::ShapeError("invalid value: integer out of range for `" + std::string(key) + "`");
    return value;
}

bool req_bool(const json& obj, std::string_view key) {
    const json* v = jr::member(obj, key);
    if (!v) throw jr::ShapeError("missing field `" + std::string(key) + "`");
    return jr::as_bool(*v);
}

// Stands in for the service's time in the replies that pull_page_filtered and push_batch make up
// themselves when nothing is left to ask or send.
std::string now_text() {
    return format_rfc3339(now_utc());
}

// A body that is not valid UTF-8 becomes empty, so its bytes never reach an error text or a JSON
// reader. An error status then reports nothing after the colon, and a success status fails in the
// reader, since empty text is not JSON.
std::string body_text(const net::Response& reply) {
    return text::is_valid_utf8(reply.body) ? reply.body : std::string();
}

// `base` must come without a trailing slash, since the path is appended as it is. With no buckets
// the parameter is left out altogether, which asks for every bucket and not for none.
std::string pull_url(const std::string& base, const std::string& since, const std::string& after_id,
                     const std::vector<std::string>& buckets) {
    std::string url = base + "/api/sync/pull?since=" + percent_encode(since) +
                      "&after_id=" + percent_encode(after_id);
    if (!buckets.empty()) {
        std::string joined;
        for (const auto& b : buckets) {
            if (!joined.empty()) joined += ',';
            joined += b;
        }
        // The list is encoded after joining, so the separators are encoded too: "a" and "b" give
        // "&buckets=a%2Cb".
        url += "&buckets=" + percent_encode(joined);
    }
    return url;
}

// Takes the request by value and hands it back, so that it can wrap a request under construction.
// The credential is trimmed because white space around it, such as a line end, would become part
// of the header.
net::Request authorised(net::Request request, const std::string& credential) {
    request.add_header("Authorization", "Bearer " + std::string(text::trim(credential)));
    return request;
}

}  // namespace

std::string api_base_url(std::string_view url) {
    std::string base(url);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

// Works byte by byte, so a UTF-8 character of two bytes becomes two %XX groups. The '+' of a time
// offset (0x2B) becomes "%2B"; left bare, a query parser may read it as a space.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: with a signed char, a byte from 0x80 up would be negative and c
    // >> 4 would index before kHex.
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string status_with_reason(int status) {
    const auto reason = net::reason_phrase(status);
    return std::to_string(status) + " " +
           (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// One malformed item fails the whole page: the exception leaves the lambda before `out` is
// returned, so callers never see a partly read page.
Result<PullResponse> read_pull_response(std::string_view body) {
    return jr::decode(body, [](const json& j) {
        jr::expect_object(j);
        PullResponse out;
        const json* items = jr::member(j, "items");
        if (!items) throw jr::ShapeError("missing field `items`");
        if (!items->is_array()) jr::invalid_type(*items, "a sequence");
        for (const json& it : *items) {
            jr::expect_object(it);
            PullItem item;
            item.id = jr::req_string(it, "id");
            item.bucket = jr::req_string(it, "bucket");
            item.payload = jr::req_string(it, "payload");
            item.updated_at = jr::req_string(it, "updated_at");
            // Only an absent key keeps the default 0. A key that is present must hold an integer
            // within 32 bits, so null or true is refused.
            if (jr::member(it, "deleted"))
                item.deleted =
                    static_cast<std::int32_t>(req_integer(it, "deleted", INT32_MIN, INT32_MAX));
            out.items.push_back(std::move(item));
        }
        out.has_more = req_bool(j, "has_more");
        out.server_time = jr::req_string(j, "server_time");
        return out;
    });
}

Result<PushResponse> read_push_response(std::string_view body) {
    return jr::decode(body, [](const json& j) {
        jr::expect_object(j);
        PushResponse out;
        // The limit handed to req_unsigned is what keeps the narrowing cast from losing bits.
        out.accepted = static_cast<std::uint32_t>(jr::req_unsigned(j, "accepted", UINT32_MAX));
        out.conflicts = static_cast<std::uint32_t>(jr::req_unsigned(j, "conflicts", UINT32_MAX));
        out.server_time = jr::req_string(j, "server_time");
        return out;
    });
}

Result<SyncSummary> read_sync_summary(std::string_view body) {
    return jr::decode(body, [](const json& j) {
        jr::expect_object(j);
        SyncSummary out;
        out.has_data = req_bool(j, "has_data");
        out.server_time = jr::opt_string(j, "server_time");
        // Without the key the map stays empty; a null here is refused, unlike the optional fields
        // inside a bucket.
        if (const json* buckets = jr::member(j, "buckets")) {
            if (!buckets->is_object()) jr::invalid_type(*buckets, "a map");
            for (const auto& [name, b] : buckets->items()) {
                jr::expect_object(b);
                SyncSummaryBucket bucket;
                if (auto n = jr::opt_unsigned(b, "count", UINT32_MAX))
                    bucket.count = static_cast<std::uint32_t>(*n);
                const json* preview = jr::member(b, "preview");
                // Absent and null both leave the optional unset, while an empty array sets it to
                // an empty list. sync_summary_json keeps that difference as null against [].
                if (preview && !preview->is_null()) {
                    if (!preview->is_array()) jr::invalid_type(*preview, "a sequence");
                    std::vector<std::string> names;
                    for (const json& p : *preview) names.push_back(jr::as_string(p));
                    bucket.preview = std::move(names);
                }
                bucket.updated_at = jr::opt_string(b, "updated_at");
                bucket.present = jr::opt_bool(b, "present");
                const json* by_type = jr::member(b, "by_type");
                if (by_type && !by_type->is_null()) {
                    if (!by_type->is_object()) jr::invalid_type(*by_type, "a map");
                    std::map<std::string, std::uint32_t> counts;
                    for (const auto& [kind, n] : by_type->items())
                        counts[kind] = static_cast<std::uint32_t>(
                            jr::req_unsigned(*by_type, kind, UINT32_MAX));
                    bucket.by_type = std::move(counts);
                }
                out.buckets[name] = std::move(bucket);
            }
        }
        return out;
    });
}

// The ordered type writes the keys in the order they are assigned. Item texts must be valid UTF-8,
// because dump() throws on anything else.
std::string push_body(const std::vector<PushItem>& items) {
    // Made an array explicitly so that an empty batch gives {"items":[]}; a default-constructed
    // value would be written as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        nlohmann::ordered_json o;
        o["bucket"] = item.bucket;
        o["id"] = item.id;
        o["payload"] = item.payload;
        o["updated_at"] = item.updated_at;
        // An unset mark leaves the key out, while a set 0 is still sent: the test is for presence,
        // not for the value.
        if (item.deleted) o["deleted"] = *item.deleted;
        list.push_back(std::move(o));
    }
    nlohmann::ordered_json body;
    body["items"] = std::move(list);
    return body.dump();
}

std::string sync_summary_json(const SyncSummary& summary) {
    using O = nlohmann::ordered_json;
    O out;
    out["has_data"] = summary.has_data;
    out["server_time"] = summary.server_time ? O(*summary.server_time) : O(nullptr);
    // Starts as an object so that a summary without buckets gives {} and not null; the same holds
    // for `types` below.
    O buckets = O::object();
    for (const auto& [name, b] : summary.buckets) {
        O one;
        one["count"] = b.count ? O(*b.count) : O(nullptr);
        one["preview"] = b.preview ? O(*b.preview) : O(nullptr);
        one["updated_at"] = b.updated_at ? O(*b.updated_at) : O(nullptr);
        one["present"] = b.present ? O(*b.present) : O(nullptr);
        if (b.by_type) {
            O types = O::object();
            for (const auto& [kind, n] : *b.by_type) types[kind] = n;
            one["by_type"] = std::move(types);
        } else {
            one["by_type"] = nullptr;
        }
        buckets[name] = std::move(one);
    }
    out["buckets"] = std::move(buckets);
    return out.dump();
}

runtime::Task<std::expected<PullResponse, std::string>> pull_page_filtered(
    net::HttpClient client, std::string base, std::string credential, std::string since,
    std::string after_id, std::vector<std::string> buckets) {
    // Runs at most twice. Another round needs "commands" in the list, and the first fallback
    // erases every such entry, so a second 400 ends in the error return. The request is rebuilt
    // each round because the list is part of its address.
    for (;;) {
        net::Request request =
            authorised(net::Request::get(pull_url(base, since, after_id, buckets)), credential);
        // Must be set before the send; the limit is 64 MiB, or 67108864 bytes.
        request.max_body_bytes = kSyncPullPageMaxBytes;
        auto reply = co_await net::send_async(client, std::move(request));
        if (!reply) co_return std::unexpected(reply.error().to_string());
        const std::string body = body_text(*reply);
        const bool names_commands =
            std::find(buckets.begin(), buckets.end(), "commands") != buckets.end();
        if (reply->status == 400 && body.find("invalid_buckets") != std::string::npos &&
            names_commands) {
            std::erase(buckets, std::string("commands"));
            // An emptied list would drop the filter and fetch every bucket, so a caller that asked
            // for "commands" alone gets an empty last page instead.
            if (buckets.empty()) co_return PullResponse{{}, false, now_text()};
            continue;
        }
        if (!reply->ok())
            co_return std::unexpected("pull_" + status_with_reason(reply->status) + ": " + body);
        auto page = read_pull_response(body);
        if (!page) co_return std::unexpected(page.error().message());
        co_return std::move(*page);
    }
}

// Collects pages until the service reports no more. An error on a later page discards the ones
// already fetched, so the caller gets either the full list or the error. Each call gets its own
// copy of `buckets`, so a bucket dropped for one page is asked for again on the next.
runtime::Task<std::expected<PullResponse, std::string>> pull_all_pages(
    net::HttpClient client, std::string base, std::string credential, std::string since,
    std::vector<std::string> buckets) {
    PullResponse all;
    std::string after_id;
    for (;;) {
        auto fetching = pull_page_filtered(client, base, credential, since, after_id, buckets);
        auto page = co_await std::move(fetching);
        if (!page) co_return std::unexpected(page.error());
        all.server_time = page->server_time;
        // An empty page ends the loop even if has_more is true: with no new item the cursor would
        // stay put and the same page would be asked for again.
        const bool more = !page->items.empty() && page->has_more;
        for (auto& item : page->items) all.items.push_back(std::move(item));
        if (!more) break;
        // The next cursor is the last item of this page. If it has time T and id "b", the next
        // request sends since=T and after_id=b, so the id tells apart items that share a time.
        // back() is valid because `more` requires a non-empty page.
        since = all.items.back().updated_at;
        after_id = all.items.back().id;
    }
    co_return all;
}

runtime::Task<std::expected<PushResponse, std::string>> push_batch(net::HttpClient client,
                                                                   std::string base,
                                                                   std::string credential,
                                                                   std::vector<PushItem> batch) {
    // Captures by reference are sound here because the parameters live in the coroutine frame
    // across each await. The lambda is no coroutine itself: the body is serialised before it
    // returns, so `batch` may change afterwards.
    auto send = [&](const std::vector<PushItem>& items) {
        net::Request request = net::Request::post(base + "/api/sync/push");
        request.set_body(push_body(items), "application/json");
        return net::send_async(client, authorised(std::move(request), credential));
    };
    auto first = send(batch);
    auto reply = co_await std::move(first);
    if (!reply) co_return std::unexpected(reply.error().to_string());
    std::string body = body_text(*reply);
    const bool has_commands = std::any_of(batch.begin(), batch.end(),
                                          [](const PushItem& i) { return i.bucket == "commands"; });
    // All three conditions are needed: another 400, or one for a batch without "commands" items,
    // is reported as it stands. Of one "notes" and two "commands" items, the retry sends just the
    // "notes" one.
    if (reply->status == 400 && body.find("invalid_item") != std::string::npos && has_commands) {
        std::erase_if(batch, [](const PushItem& i) { return i.bucket == "commands"; });
        // Nothing is left to send, so this counts as a success with zero accepted and zero
        // conflicts.
        if (batch.empty()) co_return PushResponse{0, 0, now_text()};
        log::info(kSyncClientLog,
                  "sync push: server rejected 'commands' bucket (pre-deploy Worker); retrying {} "
                  "item(s) with commands embedded in _settings",
                  batch.size());
        auto second = send(batch);
        // The second reply replaces the first, so the checks below judge whichever came last.
        // There is no third attempt, and the counts then cover only the items sent again.
        reply = co_await std::move(second);
        if (!reply) co_return std::unexpected(reply.error().to_string());
        body = body_text(*reply);
    }
    // Gives for example "push_503 Service Unavailable: " followed by the body; the prefix tells
    // which call failed.
    if (!reply->ok())
        co_return std::unexpected("push_" + status_with_reason(reply->status) + ": " + body);
    auto parsed = read_push_response(body);
    if (!parsed) co_return std::unexpected(parsed.error().message());
    co_return std::move(*parsed);
}

// Strips trailing slashes from `base` itself, whereas pull and push use theirs as given. The
// client can be moved into the send because there is no retry.
runtime::Task<std::expected<SyncSummary, std::string>> fetch_sync_summary(net::HttpClient client,
                                                                          std::string base,
                                                                          std::string credential) {
    net::Request request =
        authorised(net::Request::get(api_base_url(base) + "/api/sync/summary"), credential);
    auto reply = co_await net::send_async(std::move(client), std::move(request));
    if (!reply) co_return std::unexpected(reply.error().to_string());
    const std::string body = body_text(*reply);
    if (!reply->ok())
        co_return std::unexpected("summary_" + status_with_reason(reply->status) + ": " + body);
    auto parsed = read_sync_summary(body);
    if (!parsed) co_return std::unexpected(parsed.error().message());
    co_return std::move(*parsed);
}

}  // namespace client
}  // namespace orvel::sync
