// Usage events: the request each one makes, the gate in front of it and
// what a failure to send leaves behind (one debug line, nothing else).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "peers/captured_log.hpp"
#include "peers/http_server.hpp"
#include "peers/private_network.hpp"
#include "sync/track_event.hpp"

namespace orvel::sync {
namespace {

using test::HttpServer;
using test::Reply;

bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(UsageEvents, BodyHasTheFourKeysInOrder) {
    EXPECT_EQ(track_event_body("sync_pushed", {{"items", 3}}),
              R"({"app_version":")" ORVEL_VERSION_TEXT
              R"(","event_data":{"items":3},"event_name":"sync_pushed","os":"linux"})");
    EXPECT_EQ(track_event_body("account_signed_in", nlohmann::json::object()),
              R"({"app_version":")" ORVEL_VERSION_TEXT
              R"(","event_data":{},"event_name":"account_signed_in","os":"linux"})");
}

TEST(UsageEvents, PostedToTheAnalyticsPathWithoutCredentials) {
    HttpServer server;
    server.on("POST", "/api/analytics/ingest", Reply::text(500, "boom"));
    config::AppConfig settings;
    settings.privacy.telemetry_enabled = true;
    settings.recipe_library_url = server.base_url() + "///";
    settings.account_token = "acct-secret";
    settings.device_token = "device-secret";
    settings.sync_device_id = "dev-id";
    test::CapturedLog::instance().clear();
    spawn_track_event(settings, "sync_failed", {{"error", "pull_503"}});
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(30)));
    const auto r = server.requests()[0];
    EXPECT_EQ(r.target, "/api/analytics/ingest");
    EXPECT_FALSE(r.header("Authorization"));
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
    EXPECT_EQ(r.body.find("dev-id"), std::string::npos);
    EXPECT_EQ(r.json()["event_data"]["error"], "pull_503");
    // A refused event is not logged and not sent again.
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with("first-party telemetry"), 0u);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(UsageEvents, EmptyBaseSendsNothingAndAnUnreachableServiceLogsOnce) {
    config::AppConfig settings;
    settings.privacy.telemetry_enabled = true;
    settings.recipe_library_url = "/";
    spawn_track_event(settings, "sync_pushed", {{"items", 1}});  // dropped at once

    test::CapturedLog::instance().clear();
    settings.recipe_library_url =
        "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
    spawn_track_event(settings, "sync_pulled", {{"items", 2}});
    ASSERT_TRUE(eventually([] {
        return test::CapturedLog::instance().count_starting_with(
                   "first-party telemetry sync_pulled send failed: ") == 1;
    }));
}

// The event goes where the sync goes, over https or to this machine only: a
// plain http service across the network gets nothing (its address here is
// one of this network's own, where a catcher sees any connection).
TEST(UsageEvents, NothingGoesToAPlainHttpServiceAcrossTheNetwork) {
    test::NetworkOfItsOwn network;
    test::make_every_address_local();
    test::OutsideCatcher catcher;
    HttpServer control;
    control.on("POST", "/api/analytics/ingest", Reply::json(200, {{"ok", true}}));
    config::AppConfig settings;
    settings.privacy.telemetry_enabled = true;
    settings.recipe_library_url = "http://192.0.2.80";
    spawn_track_event(settings, "sync_pushed", {{"items", 1}});
    // A later event that is allowed: once it arrived, the first had its turn.
    settings.recipe_library_url = control.base_url();
    spawn_track_event(settings, "sync_pulled", {{"items", 2}});
    ASSERT_TRUE(control.wait_for_requests(1, std::chrono::seconds(30)));
    EXPECT_TRUE(catcher.caught().empty()) << catcher.caught().front();
}

TEST(UsageEvents, PreReleaseRule) {
    // This build's own version decides; the rule is a '-' before the end.
    const std::string_view v = ORVEL_VERSION_TEXT;
    const auto dash = v.find('-');
    EXPECT_EQ(pre_release_build(), dash != std::string_view::npos && dash + 1 < v.size());
}

}  // namespace
}  // namespace orvel::sync
