#pragma once
// The sync side of the maker's account service on a loopback port: it keeps
// pushed records per (bucket, id), newest change wins, hands them out in
// pages ordered by (updated_at, id) after the client's cursor, and takes
// statistics and usage events. It also signs a device in (device_token()),
// so a whole road from the sign-in page to a sync cycle can run against it.
// Faults can be scripted per endpoint.
//
//   test::SyncService cloud;
//   cloud.put({"modes", "m1", payload, "2025-01-01T00:00:00+00:00"});
//   ... point recipe_library_url at cloud.base_url(), account_token at
//       cloud.credential() ...
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers/account_service.hpp"
#include "peers/http_server.hpp"

namespace orvel::test {

struct CloudItem {
    std::string bucket;
    std::string id;
    std::string payload;
    std::string updated_at;
    int deleted = 0;
};

class SyncService {
public:
    SyncService();

    HttpServer& http() { return server_; }
    std::string base_url() const { return server_.base_url(); }
    // The bearer of the data endpoints and of the device endpoints.
    static std::string credential() { return "acct-cred-31d7"; }
    static std::string device_token() { return "device-token-7f3a9c"; }
    static std::string secret() { return "sync-secret-55e1"; }
    static std::string email() { return "ada@example.org"; }

    // A code for the sign-in page opened with this challenge.
    std::string issue_code(const std::string& challenge) { return codes_.issue(challenge); }
    // The token reply also hands out credential() as "account_token".
    void set_grants_credential(bool on);

    void put(CloudItem item);
    std::vector<CloudItem> items() const;
    std::optional<CloudItem> item(const std::string& bucket, const std::string& id) const;
    void set_page_size(std::size_t n);
    void set_server_time(std::string t);
    // Replies used instead of the store's, one per request, oldest first.
    void queue_pull_reply(Reply reply);
    void queue_push_reply(Reply reply);
    // Answers "invalid_buckets"/"invalid_item" whenever "commands" is named.
    void set_rejects_commands(bool on);
    // Received push batches (the items arrays) and stats bodies.
    std::vector<nlohmann::json> pushes() const;
    std::vector<nlohmann::json> stats_uploads() const;
    std::vector<nlohmann::json> events() const;

private:
    Reply pull(const ReceivedRequest& r);
    Reply push(const ReceivedRequest& r);
    bool authorised(const ReceivedRequest& r, const std::string& token) const;

    mutable std::mutex mutex_;
    SignInCodes codes_;
    bool grants_credential_ = false;
    std::map<std::pair<std::string, std::string>, CloudItem> store_;
    std::size_t page_size_ = 100;
    std::optional<std::string> server_time_;
    std::deque<Reply> pull_replies_;
    std::deque<Reply> push_replies_;
    bool rejects_commands_ = false;
    std::vector<nlohmann::json> pushes_;
    std::vector<nlohmann::json> stats_;
    std::vector<nlohmann::json> events_;
    // Last, so it is destroyed first: its thread may still be answering a
    // request (the program's background posts) with the state above.
    HttpServer server_;
};

}  // namespace orvel::test
