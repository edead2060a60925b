/*
 * Answers the account and sync endpoints of a scripted peer from an in-memory store. The
 * constructor binds routes to lambdas; the two data routes go on to pull() and push(), which check
 * the bearer first, then hand out a queued reply if one waits, and otherwise work on store_.
 * Handlers and the test's own calls may run on different threads, so the store, the settings and
 * the recorded bodies sit behind mutex_ and the getters return copies.
 */
#include "peers/sync_service.hpp"

#include <algorithm>

#include "common/rfc3339.hpp"

namespace orvel::test {

SyncService::SyncService() {
    // The grant is finished before the exchange, and the inner block drops mutex_ first, so
    // codes_.exchange() runs without this lock held.
    server_.on("POST", "/api/device/token", [this](const ReceivedRequest& r) {
        nlohmann::json grant = {{"token", device_token()}, {"user", {{"email", email()}}}};
        {
            std::lock_guard lock(mutex_);
            if (grants_credential_) grant["account_token"] = credential();
        }
        return codes_.exchange(r, grant);
    });
    server_.on("GET", "/api/sync/pull", [this](const ReceivedRequest& r) { return pull(r); });
    server_.on("POST", "/api/sync/push", [this](const ReceivedRequest& r) { return push(r); });
    server_.on("GET", "/api/me", [this](const ReceivedRequest& r) {
        if (!authorised(r, device_token())) return Reply::json(401, {{"error", "unauthorized"}});
        return Reply::json(200, {{"email", email()}, {"name", "Ada"}});
    });
    server_.on("GET", "/api/me/sync-secret", [this](const ReceivedRequest& r) {
        if (!authorised(r, device_token())) return Reply::json(401, {{"error", "unauthorized"}});
        return Reply::json(200, {{"secret", secret()}});
    });
    server_.on("GET", "/api/sync/summary", [this](const ReceivedRequest& r) {
        if (!authorised(r, credential())) return Reply::json(401, {{"error", "unauthorized"}});
        std::lock_guard lock(mutex_);
        // Starting from an object makes an empty store answer {} for buckets instead of null.
        nlohmann::json buckets = nlohmann::json::object();
        for (const auto& [key, item] : store_) {
            auto& b = buckets[key.first];
            // A new bucket's entry is still null here, and value() throws on null, hence the
            // is_object() test: three records in one bucket count 1, 2, 3. Records marked deleted
            // stay in store_ and are counted too.
            b["count"] = (b.is_object() ? b.value("count", 0) : 0) + 1;
        }
        return Reply::json(200, {{"has_data", !store_.empty()}, {"buckets", buckets}});
    });
    server_.on("POST", "/api/stats/push", [this](const ReceivedRequest& r) {
        if (!authorised(r, device_token())) return Reply::json(401, {{"error", "unauthorized"}});
        std::lock_guard lock(mutex_);
        stats_.push_back(r.json());
        return Reply::json(200, {{"ok", true}});
    });
    server_.on("POST", "/api/analytics/ingest", [this](const ReceivedRequest& r) {
        std::lock_guard lock(mutex_);
        events_.push_back(r.json());
        return allow_origin(Reply::json(200, {{"ok", true}}), r);
    });
    answer_cross_origin(server_, "/api/analytics/ingest");
}

void SyncService::set_grants_credential(bool on) {
    std::lock_guard lock(mutex_);
    grants_credential_ = on;
}

bool SyncService::authorised(const ReceivedRequest& r, const std::string& token) const {
    return r.header("Authorization") == "Bearer " + token;
}

void SyncService::put(CloudItem item) {
    std::lock_guard lock(mutex_);
    // The key copies bucket and id before the item is moved from. Unlike push(), this overwrites a
    // stored record even when that one is newer.
    auto key = std::make_pair(item.bucket, item.id);
    store_[key] = std::move(item);
}

std::vector<CloudItem> SyncService::items() const {
    std::lock_guard lock(mutex_);
    std::vector<CloudItem> out;
    for (const auto& [k, v] : store_) out.push_back(v);
    return out;
}

std::optional<CloudItem> SyncService::item(const std::string& bucket, const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = store_.find({bucket, id});
    if (it == store_.end()) return std::nullopt;
    return it->second;
}

void SyncService::set_page_size(std::size_t n) {
    std::lock_guard lock(mutex_);
    page_size_ = n;
}

void SyncService::set_server_time(std::string t) {
    std::lock_guard lock(mutex_);
    server_time_ = std::move(t);
}

void SyncService::queue_pull_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    pull_replies_.push_back(std::move(reply));
}

void SyncService::queue_push_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    push_replies_.push_back(std::move(reply));
}

void SyncService::set_rejects_commands(bool on) {
    std::lock_guard lock(mutex_);
    rejects_commands_ = on;
}

std::vector<nlohmann::json> SyncService::pushes() const {
    std::lock_guard lock(mutex_);
    return pushes_;
}

std::vector<nlohmann::json> SyncService::stats_uploads() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

std::vector<nlohmann::json> SyncService::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

Reply SyncService::pull(const ReceivedRequest& r) {
    if (!authorised(r, credential())) return Reply::json(401, {{"error", "unauthorized"}});
    std::lock_guard lock(mutex_);
    // A refused request returns above this point, so it does not use up a queued reply.
    if (!pull_replies_.empty()) {
        Reply reply = std::move(pull_replies_.front());
        pull_replies_.pop_front();
        return reply;
    }
    const std::string since = r.query_value("since").value_or("");
    const std::string after = r.query_value("after_id").value_or("");
    std::vector<std::string> wanted;
    // Splits the list at commas: "a,bc" gives "a" from 0 to 1, then "bc" from 2 to 4, and start =
    // 5 ends the loop. An empty value still yields one empty name, which matches only records with
    // an empty bucket, while a missing parameter leaves wanted empty and lets every bucket
    // through.
    if (auto b = r.query_value("buckets")) {
        std::size_t start = 0;
        while (start <= b->size()) {
            auto comma = b->find(',', start);
            if (comma == std::string::npos) comma = b->size();
            wanted.push_back(b->substr(start, comma - start));
            start = comma + 1;
        }
    }
    if (rejects_commands_ && std::find(wanted.begin(), wanted.end(), "commands") != wanted.end())
        return Reply::json(400, {{"error", "invalid_buckets"}});
    std::vector<const CloudItem*> newer;
    for (const auto& [k, v] : store_) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), v.bucket) == wanted.end())
            continue;
        // Strictly greater, so the record the cursor names is not sent again: after (T, "m1")
        // comes (T, "m2"). The times are compared as text, which follows real time only if they
        // share one format and offset.
        if (std::make_pair(v.updated_at, v.id) > std::make_pair(since, after)) newer.push_back(&v);
    }
    std::sort(newer.begin(), newer.end(), [](const CloudItem* a, const CloudItem* b) {
        return std::make_pair(a->updated_at, a->id) < std::make_pair(b->updated_at, b->id);
    });
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < newer.size() && i < page_size_; ++i) {
        nlohmann::json o = {{"id", newer[i]->id},
                            {"bucket", newer[i]->bucket},
                            {"payload", newer[i]->payload},
                            {"updated_at", newer[i]->updated_at}};
        if (newer[i]->deleted) o["deleted"] = newer[i]->deleted;
        list.push_back(std::move(o));
    }
    const std::string now = server_time_.value_or(format_rfc3339(now_utc(), UtcSuffix::Z));
    // With 250 matches and a page of 100, this sends 100 and has_more is true; exactly 100 matches
    // give false.
    return Reply::json(
        200, {{"items", list}, {"has_more", newer.size() > page_size_}, {"server_time", now}});
}

Reply SyncService::push(const ReceivedRequest& r) {
    if (!authorised(r, credential())) return Reply::json(401, {{"error", "unauthorized"}});
    std::lock_guard lock(mutex_);
    const auto body = r.json();
    // Recorded before any scripted reply or check of the body, so pushes() also shows batches that
    // are refused below.
    pushes_.push_back(body.is_object() && body.contains("items") ? body["items"] : body);
    if (!push_replies_.empty()) {
        Reply reply = std::move(push_replies_.front());
        push_replies_.pop_front();
        return reply;
    }
    if (!body.is_object() || !body.contains("items") || !body["items"].is_array())
        return Reply::json(400, {{"error", "invalid_body"}});
    // A full pass before the first write, so one refused item keeps the whole batch out of the
    // store.
    for (const auto& it : body["items"])
        if (rejects_commands_ && it.value("bucket", "") == "commands")
            return Reply::json(400, {{"error", "invalid_item"}});
    std::uint32_t accepted = 0;
    for (const auto& it : body["items"]) {
        CloudItem item{it.value("bucket", ""), it.value("id", ""), it.value("payload", ""),
                       it.value("updated_at", ""), it.value("deleted", 0)};
        auto key = std::make_pair(item.bucket, item.id);
        auto found = store_.find(key);
        // Only a strictly newer stored record wins; an equal time is overwritten and counted. Two
        // items of which one is stale give accepted = 1, and conflicts stays 0.
        if (found != store_.end() && found->second.updated_at > item.updated_at) continue;
        store_[key] = std::move(item);
        ++accepted;
    }
    const std::string now = server_time_.value_or(format_rfc3339(now_utc(), UtcSuffix::Z));
    return Reply::json(200, {{"accepted", accepted}, {"conflicts", 0}, {"server_time", now}});
}

}  // namespace orvel::test
