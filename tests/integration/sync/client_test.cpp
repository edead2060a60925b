// The pull and push endpoints against a loopback server: URLs, headers,
// the fallbacks for a service that does not know "commands", and the error
// texts the settings window and the usage events show.
#include "sync/client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/captured_log.hpp"
#include "peers/http_server.hpp"

namespace orvel::sync::client {
namespace {

using nlohmann::json;
using test::HttpServer;
using test::Reply;

net::HttpClient make_client() {
    auto c = http_client(std::chrono::seconds(30));
    EXPECT_TRUE(c);
    return *c;
}

std::expected<PullResponse, std::string> pull(HttpServer& s, std::string since, std::string after,
                                              std::vector<std::string> buckets) {
    return runtime::block_on(pull_page_filtered(make_client(), s.base_url(), " cred\n",
                                                std::move(since), std::move(after),
                                                std::move(buckets)));
}

std::expected<PushResponse, std::string> push(HttpServer& s, std::vector<PushItem> items) {
    return runtime::block_on(push_batch(make_client(), s.base_url(), "cred", std::move(items)));
}

const json kEmptyPage = {{"items", json::array()}, {"has_more", false}, {"server_time", "T"}};
const json kPushed = {{"accepted", 1}, {"conflicts", 0}, {"server_time", "T2"}};

TEST(SyncClient, BaseAddressAndEncoding) {
    EXPECT_EQ(api_base_url("https://x.example//"), "https://x.example");
    EXPECT_EQ(api_base_url("///"), "");
    EXPECT_EQ(api_base_url(" https://x/ "), " https://x/ ");
    EXPECT_EQ(percent_encode("2025-01-31T10:20:30.000Z"), "2025-01-31T10%3A20%3A30.000Z");
    EXPECT_EQ(percent_encode("a b,~é"), "a%20b%2C~%C3%A9");
    EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

TEST(SyncClient, PullAsksAfterTheCursorWithTheTrimmedCredential) {
    HttpServer s;
    s.on("GET", "/api/sync/pull", Reply::json(200, kEmptyPage));
    auto page = pull(s, "2025-01-31T10:20:30.000Z", "", {});
    ASSERT_TRUE(page) << page.error();
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/api/sync/pull?since=2025-01-31T10%3A20%3A30.000Z&after_id=");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer cred");
    EXPECT_EQ(page->server_time, "T");
}

TEST(SyncClient, PullWithoutCommandsForAnOlderService) {
    HttpServer s;
    s.on("GET", "/api/sync/pull", [](const test::ReceivedRequest& r) {
        if (r.query_value("buckets")->find("commands") != std::string::npos)
            return Reply::json(400, {{"error", "invalid_buckets"}});
        return Reply::json(200, kEmptyPage);
    });
    ASSERT_TRUE(pull(s, "x", "y", {"modes", "commands"}));
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].raw_query, "since=x&after_id=y&buckets=modes%2Ccommands");
    EXPECT_EQ(reqs[1].raw_query, "since=x&after_id=y&buckets=modes");

    HttpServer only;
    only.on("GET", "/api/sync/pull", Reply::json(400, {{"error", "invalid_buckets"}}));
    auto empty = pull(only, "x", "", {"commands"});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->items.empty());
    EXPECT_FALSE(empty->has_more);
    EXPECT_EQ(only.request_count(), 1u);

    auto refused = pull(only, "x", "", {"modes"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(pull_400 Bad Request: {"error":"invalid_buckets"})");
}

TEST(SyncClient, PullReplyReading) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        int deleted;
    };
    const std::string item = R"({"id":"a","bucket":"modes","payload":"{}","updated_at":"t")";
    const Case cases[] = {
        {"empty object", "{}", false, 0},
        {"deleted true",
         R"({"items":[)" + item + R"(,"deleted":true}],"has_more":false,"server_time":"s"})", false,
         0},
        {"deleted null",
         R"({"items":[)" + item + R"(,"deleted":null}],"has_more":false,"server_time":"s"})", false,
         0},
        {"no deleted", R"({"items":[)" + item + R"(}],"has_more":false,"server_time":"s"})", true,
         0},
        {"deleted 1",
         R"({"items":[)" + item +
             R"(,"deleted":1,"extra":[1]}],"has_more":false,"server_time":"s"})",
         true, 1},
        {"deleted 7",
         R"({"items":[)" + item + R"(,"deleted":7}],"has_more":false,"server_time":"s"})", true, 7},
        {"has_more twice", R"({"items":[],"has_more":false,"has_more":true,"server_time":"s"})",
         false, 0},
        {"has_more text", R"({"items":[],"has_more":"no","server_time":"s"})", false, 0},
    };
    for (const auto& c : cases) {
        auto page = read_pull_response(c.body);
        EXPECT_EQ(page.has_value(), c.ok) << c.name;
        if (page && !page->items.empty()) {
            EXPECT_EQ(page->items[0].deleted, c.deleted) << c.name;
            EXPECT_EQ(page->items[0].is_deletion(), c.deleted == 1) << c.name;
        }
    }
}

TEST(SyncClient, PullErrorsKeepTheirForms) {
    HttpServer s;
    s.on("GET", "/api/sync/pull", Reply::text(503, "try later"));
    EXPECT_EQ(pull(s, "", "", {}).error(), "pull_503 Service Unavailable: try later");
    s.on("GET", "/api/sync/pull", Reply::text(599, "odd"));
    EXPECT_EQ(pull(s, "", "", {}).error(), "pull_599 <unknown status code>: odd");
    s.on("GET", "/api/sync/pull", Reply::text(500, "\xff\xfe"));
    EXPECT_EQ(pull(s, "", "", {}).error(), "pull_500 Internal Server Error: ");
    s.on("GET", "/api/sync/pull", Reply::json(200, json::object()));
    auto unreadable = pull(s, "", "", {});
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().find("items"), std::string::npos) << unreadable.error();
}

PushItem item(const char* bucket, const char* id) {
    return PushItem{bucket, id, "{}", "t", std::nullopt};
}

TEST(SyncClient, PushBodyAndReply) {
    HttpServer s;
    s.on("POST", "/api/sync/push", Reply::json(200, kPushed));
    auto deleted = item("entries", "e1");
    deleted.deleted = 1;
    auto reply = push(s, {item("modes", "m1"), deleted});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->server_time, "T2");
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body,
              R"({"items":[{"bucket":"modes","id":"m1","payload":"{}","updated_at":"t"},)"
              R"({"bucket":"entries","id":"e1","payload":"{}","updated_at":"t","deleted":1}]})");
}

TEST(SyncClient, PushRetriesOnceWithoutCommands) {
    test::CapturedLog::instance().clear();
    HttpServer s;
    s.on("POST", "/api/sync/push", Reply::json(400, {{"error", "invalid_item"}}));
    auto refused = push(s, {item("modes", "m"), item("commands", "c"), item("settings", "_s")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(push_400 Bad Request: {"error":"invalid_item"})");
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].json()["items"].size(), 2u);
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                  "sync push: server rejected 'commands' bucket (pre-deploy Worker); retrying 2 "
                  "item(s) with commands embedded in _settings"),
              1u);

    HttpServer only;
    only.on("POST", "/api/sync/push", Reply::json(400, {{"error", "invalid_item"}}));
    auto empty = push(only, {item("commands", "c1"), item("commands", "c2")});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->accepted, 0u);
    EXPECT_EQ(only.request_count(), 1u);

    auto plain = push(only, {item("modes", "m")});
    ASSERT_FALSE(plain);
    EXPECT_EQ(only.request_count(), 2u);
}

TEST(SyncClient, SummaryReading) {
    HttpServer s;
    s.on("GET", "/api/sync/summary", Reply::json(200, {{"has_data", false}}));
    auto fetch = [&] {
        return runtime::block_on(fetch_sync_summary(make_client(), s.base_url() + "/", " c \n"));
    };
    auto summary = fetch();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(sync_summary_json(*summary), R"({"has_data":false,"server_time":null,"buckets":{}})");
    EXPECT_EQ(s.requests()[0].header("Authorization"), "Bearer c");

    s.on("GET", "/api/sync/summary",
         Reply::json(200,
                     {{"has_data", true},
                      {"buckets", {{"modes", json::object()}, {"x", {{"count", 2}, {"zz", 1}}}}}}));
    summary = fetch();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(
        sync_summary_json(*summary),
        R"({"has_data":true,"server_time":null,"buckets":{"modes":{"count":null,"preview":null,"updated_at":null,"present":null,"by_type":null},"x":{"count":2,"preview":null,"updated_at":null,"present":null,"by_type":null}}})");

    s.on("GET", "/api/sync/summary", Reply::json(200, {{"buckets", nullptr}, {"has_data", true}}));
    EXPECT_FALSE(fetch());
    s.on("GET", "/api/sync/summary", Reply::json(200, json::object()));
    EXPECT_NE(fetch().error().find("has_data"), std::string::npos);
    s.on("GET", "/api/sync/summary", Reply::text(401, "nope"));
    EXPECT_EQ(fetch().error(), "summary_401 Unauthorized: nope");
}

}  // namespace
}  // namespace orvel::sync::client
