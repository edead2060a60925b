// Full sync cycles against a loopback sync service over a real data.db:
// what goes up, what comes down, and that a failing service never costs
// local data.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "config/modes_json.hpp"
#include "integration/sync/sync_fixture.hpp"
#include "peers/captured_log.hpp"
#include "sync/crypto.hpp"

namespace orvel::test {
namespace {

using nlohmann::json;

class SyncCycleTest : public SyncFixture {};

std::string status_of(db::Connection& c, const std::string& table, const std::string& id) {
    return text_sql(c, "SELECT sync_status FROM " + table + " WHERE id = '" + id + "'")
        .value_or("(none)");
}

TEST_F(SyncCycleTest, FirstCyclePushesLocalChangesSealsTheKeysAndSettles) {
    CapturedLog::instance().clear();
    start_synced([](config::AppConfig& c) {
        c.sync_config_dirty = true;
        c.sync_settings_rev = "2025-04-01T09:00:00+00:00";
        c.provider_keys = {{"openai", "sk-live-plain-7781"}, {"groq", ""}};
    });
    auto c = conn();
    ASSERT_TRUE(db::create_entry(c, sample_entry("note-1")));
    ASSERT_TRUE(db::create_entry(c, sample_entry("hist-1", "history")));
    auto term = db::add_dictionary_entry(c, "Kubernetes");
    ASSERT_TRUE(term);

    auto r = call("sync_now");
    ASSERT_TRUE(r.ok) << r.text;

    // Pull first, from the epoch, with no bucket filter.
    auto pulls = requests_to("/api/sync/pull");
    ASSERT_GE(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].raw_query, "since=1970-01-01T00%3A00%3A00.000Z&after_id=");
    EXPECT_EQ(pulls[0].header("Authorization"), "Bearer " + SyncService::credential());
    EXPECT_EQ(pulls[0].header("User-Agent"), "OrvelVoice/" ORVEL_VERSION_TEXT);

    ASSERT_TRUE(cloud.item("entries", "note-1"));
    EXPECT_FALSE(cloud.item("entries", "hist-1"));
    auto dict = cloud.item("dictionary", *term);
    ASSERT_TRUE(dict);
    EXPECT_EQ(json::parse(dict->payload)["deleted_at"], nullptr);
    EXPECT_FALSE(cloud.item("modes", "default"));
    auto settings = cloud.item("settings", "_settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->updated_at, "2025-04-01T09:00:00+00:00");

    // The keys travel sealed with the account secret the cycle fetched.
    auto keys = cloud.item("provider_keys", "_keys");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->payload.find("sk-live-plain-7781"), std::string::npos);
    auto opened = sync::crypto::decrypt_provider_keys_json(SyncService::secret(), keys->payload);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(json::parse(*opened)["openai"], "sk-live-plain-7781");
    for (const auto& item : cloud.items())
        EXPECT_EQ(item.payload.find("sk-live-plain-7781"), std::string::npos) << item.bucket;

    EXPECT_EQ(status_of(c, "entries", "note-1"), "synced");
    EXPECT_EQ(status_of(c, "dictionary", *term), "synced");
    const auto file = stored();
    EXPECT_FALSE(file.sync_config_dirty);
    EXPECT_EQ(file.sync_encryption_secret, SyncService::secret());
    EXPECT_TRUE(file.sync_last_at);

    auto status = call("get_sync_status").value();
    EXPECT_EQ(status["syncing"], false);
    EXPECT_EQ(status["error"], nullptr);

    ASSERT_TRUE(eventually([&] { return !events_named("sync_pushed").empty(); }));
    const auto pushed = events_named("sync_pushed")[0];
    EXPECT_EQ(pushed["os"], "linux");
    EXPECT_GE(pushed["event_data"]["items"].get<int>(), 4);
    EXPECT_FALSE(pushed.contains("device_fingerprint"));

    // A second cycle has nothing left to send.
    const auto pushes_before = cloud.pushes().size();
    ASSERT_TRUE(call("sync_now").ok);
    EXPECT_EQ(cloud.pushes().size(), pushes_before);

    // No secret reached a log line.
    for (const auto& line : CapturedLog::instance().lines())
        for (const std::string& secret : {std::string("sk-live-plain-7781"), SyncService::secret(),
                                          SyncService::credential(), SyncService::device_token()})
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
}

TEST_F(SyncCycleTest, PulledRecordsAreMergedIntoTheDatabaseByTheirRules) {
    start_synced();
    auto c = conn();
    // A local note edited after the cloud's copy, and one the cloud deletes.
    auto newer_local = sample_entry("kept");
    newer_local.updated_at = *parse_rfc3339("2025-05-01T00:00:00Z");
    newer_local.content = "local words";
    ASSERT_TRUE(db::create_entry(c, newer_local));
    ASSERT_TRUE(db::create_entry(c, sample_entry("gone")));
    auto tomb = db::add_dictionary_entry(c, "Grafana");
    ASSERT_TRUE(tomb);
    ASSERT_TRUE(db::delete_dictionary_entry(c, *tomb));

    auto cloud_entry = [](const std::string& id, const std::string& type, const char* at) {
        auto e = sample_entry(id, type);
        e.updated_at = *parse_rfc3339(at);
        e.sync_status = "synced";
        e.content = "cloud words";
        return models::entry_to_json_text(e);
    };
    cloud.put({"entries", "kept", cloud_entry("kept", "note", "2025-04-01T00:00:00Z"),
               "2025-04-01T00:00:00Z"});
    cloud.put({"entries", "task-1", cloud_entry("task-1", "task", "2025-04-02T00:00:00Z"),
               "2025-04-02T00:00:00Z"});
    cloud.put({"entries", "hist-9", cloud_entry("hist-9", "history", "2025-04-03T00:00:00Z"),
               "2025-04-03T00:00:00Z"});
    cloud.put({"entries", "gone", "{}", "2025-04-04T00:00:00Z", 1});
    cloud.put({"dictionary", *tomb,
               json({{"id", *tomb},
                     {"term", "Grafana"},
                     {"created_at", "2025-01-01T00:00:00+00:00"},
                     {"updated_at", "2025-04-05T00:00:00+00:00"}})
                   .dump(),
               "2025-04-05T00:00:00Z"});
    cloud.set_page_size(2);

    auto r = call("sync_now");
    ASSERT_TRUE(r.ok) << r.text;

    // Three pages of two, each asked after the last item of the one before.
    auto pulls = requests_to("/api/sync/pull");
    ASSERT_GE(pulls.size(), 3u);
    EXPECT_EQ(pulls[1].query_value("after_id"), "task-1");

    auto kept = db::get_entry(c, "kept");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->content, "local words");
    auto task = db::get_entry(c, "task-1");
    ASSERT_TRUE(task && *task);
    EXPECT_EQ((*task)->entry_type, "note");
    EXPECT_EQ((*task)->sync_status, "synced");
    auto hist = db::get_entry(c, "hist-9");
    ASSERT_TRUE(hist);
    EXPECT_FALSE(*hist);
    auto gone = db::get_entry(c, "gone");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    EXPECT_EQ(count_sql(c, "SELECT COUNT(*) FROM sync_pending_deletes WHERE id = 'gone'"), 0);
    EXPECT_EQ(count_sql(c, "SELECT COUNT(*) FROM dictionary WHERE id = '" + *tomb +
                               "' AND deleted_at IS NULL AND sync_status = 'synced'"),
              1);
    // The merged task is not sent back.
    for (const auto& batch : cloud.pushes())
        for (const auto& item : batch) EXPECT_NE(item.value("id", ""), "task-1");
    ASSERT_TRUE(eventually([&] { return !events_named("sync_pulled").empty(); }));
    EXPECT_EQ(events_named("sync_pulled")[0]["event_data"]["items"], 5);
}

TEST_F(SyncCycleTest, ServiceFailuresLeaveLocalDataPending) {
    start_synced([](config::AppConfig& c) { c.sync_last_at = "2025-01-01T00:00:00+00:00"; });
    auto c = conn();
    ASSERT_TRUE(db::create_entry(c, sample_entry("note-1")));

    struct Case {
        const char* name;
        std::function<void()> script;
        std::string prefix;
    };
    const Case cases[] = {
        {"pull 503", [&] { cloud.queue_pull_reply(Reply::text(503, "busy")); },
         "pull_503 Service Unavailable: busy"},
        {"pull 401",
         [&] {
             cloud.queue_pull_reply(Reply::json(401, {{"error", "x"}}));
         },
         "pull_401 Unauthorized: "},
        {"pull unreadable", [&] { cloud.queue_pull_reply(Reply::json(200, json::object())); }, ""},
        {"push 500", [&] { cloud.queue_push_reply(Reply::text(500, "")); },
         "push_500 Internal Server Error: "},
        {"push dropped", [&] { cloud.queue_push_reply(Reply::dropped()); }, ""},
    };
    for (const auto& k : cases) {
        k.script();
        auto r = call("sync_now");
        ASSERT_FALSE(r.ok) << k.name;
        EXPECT_TRUE(r.text.starts_with(k.prefix)) << k.name << ": " << r.text;
        EXPECT_EQ(status_of(c, "entries", "note-1"), "pending") << k.name;
        auto status = call("get_sync_status").value();
        EXPECT_EQ(status["error"], r.text) << k.name;
        EXPECT_EQ(status["syncing"], false);
        if (std::string(k.name).starts_with("pull")) {
            EXPECT_EQ(stored().sync_last_at, "2025-01-01T00:00:00+00:00") << k.name;
        }
    }
    ASSERT_TRUE(eventually([&] { return events_named("sync_failed").size() >= 5; }));
    // Each event is posted on its own, so they may arrive in any order.
    const auto failed = events_named("sync_failed");
    EXPECT_TRUE(std::any_of(failed.begin(), failed.end(), [](const json& e) {
        return e["event_data"]["error"] == "pull_503 Service Unavailable: busy";
    }));

    // The service is back: the next cycle sends what waited.
    ASSERT_TRUE(call("sync_now").ok);
    EXPECT_EQ(status_of(c, "entries", "note-1"), "synced");
    EXPECT_EQ(call("get_sync_status").value()["error"], nullptr);
}

TEST_F(SyncCycleTest, AnUnreachableServiceIsAnErrorThatLosesNothing) {
    start_synced([](config::AppConfig& c) {
        c.recipe_library_url = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
        c.sync_encryption_secret = SyncService::secret();
    });
    auto c = conn();
    ASSERT_TRUE(db::create_entry(c, sample_entry("note-1")));
    auto r = call("sync_now");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.text.empty());
    EXPECT_EQ(status_of(c, "entries", "note-1"), "pending");
}

TEST_F(SyncCycleTest, BatchesOfFiveHundredSettleOneByOne) {
    // A kept secret: no fetch, so the settings stay clean and only terms travel.
    start_synced([](config::AppConfig& c) { c.sync_encryption_secret = SyncService::secret(); });
    auto c = conn();
    exec_sql(c,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1201) "
             "INSERT INTO dictionary (id, term, created_at, updated_at, sync_status, "
             "deleted_at) SELECT 't' || i, 'term ' || i, '2025-01-01T00:00:00+00:00', "
             "'2025-01-01T00:00:00+00:00', 'pending', NULL FROM n");
    // The first batch goes through, the second is refused.
    cloud.queue_push_reply(Reply::json(
        200, {{"accepted", 500}, {"conflicts", 0}, {"server_time", "2025-06-01T00:00:00Z"}}));
    cloud.queue_push_reply(Reply::text(503, "later"));
    auto r = call("sync_now");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.text, "push_503 Service Unavailable: later");
    EXPECT_EQ(count_sql(c, "SELECT COUNT(*) FROM dictionary WHERE sync_status = 'synced'"), 500);
    EXPECT_EQ(stored().sync_last_at, "2025-06-01T00:00:00Z");

    ASSERT_TRUE(call("sync_now").ok);
    const auto pushes = cloud.pushes();
    ASSERT_EQ(pushes.size(), 4u);
    EXPECT_EQ(pushes[0].size(), 500u);
    EXPECT_EQ(pushes[2].size(), 500u);
    EXPECT_EQ(pushes[3].size(), 201u);
    EXPECT_EQ(count_sql(c, "SELECT COUNT(*) FROM dictionary WHERE sync_status = 'pending'"), 0);
    // The event goes out in the background; it has arrived before the test ends.
    ASSERT_TRUE(eventually([&] { return !events_named("sync_pushed").empty(); }));
    EXPECT_EQ(events_named("sync_pushed")[0]["event_data"]["items"], 701);
}

TEST_F(SyncCycleTest, PausedSyncSkipsAutomaticCyclesButNotTheManualOne) {
    start_synced([](config::AppConfig& c) { c.sync_paused = true; });
    auto host = sync::SyncHost{&*state->config, {}, {}};
    auto automatic = runtime::block_on(sync::run_sync_cycle_with_options(host, false));
    ASSERT_TRUE(automatic);
    EXPECT_TRUE(requests_to("/api/sync/pull").empty());
    ASSERT_TRUE(call("sync_now").ok);
    EXPECT_EQ(requests_to("/api/sync/pull").size(), 1u);
}

TEST_F(SyncCycleTest, SyncSwitchedOffDoesNothing) {
    start_synced([](config::AppConfig& c) { c.sync_enabled = false; });
    ASSERT_TRUE(call("sync_now").ok);
    EXPECT_EQ(cloud.http().request_count(), 0u);
    EXPECT_EQ(call("get_sync_status").value()["error"], nullptr);
}

TEST_F(SyncCycleTest, AServiceWithoutTheCommandsBucketStillGetsTheRest) {
    cloud.set_rejects_commands(true);
    start_synced([](config::AppConfig& c) { c.sync_config_dirty = true; });
    auto r = call("sync_now");
    ASSERT_TRUE(r.ok) << r.text;
    const auto pushes = cloud.pushes();
    ASSERT_EQ(pushes.size(), 2u);
    bool had_commands = false;
    for (const auto& item : pushes[0]) had_commands |= item.value("bucket", "") == "commands";
    EXPECT_TRUE(had_commands);
    for (const auto& item : pushes[1]) EXPECT_NE(item.value("bucket", ""), "commands");
    EXPECT_TRUE(cloud.item("settings", "_settings"));
    EXPECT_FALSE(stored().sync_config_dirty);
}

TEST_F(SyncCycleTest, StatisticsAreUploadedWithTheDeviceToken) {
    start_synced([](config::AppConfig& c) { c.privacy.telemetry_enabled = true; });
    auto c = conn();
    const std::string today = format_rfc3339(now_utc()).substr(0, 10);
    exec_sql(c,
             "INSERT INTO daily_stats (date, transcriptions_count, words_count, "
             "latency_sum_ms, latency_count, updated_at) VALUES ('" +
                 today + "', 4, 300, 1000, 3, '" + today + "')");
    for (int i = 0; i < 15; ++i)
        for (int k = 0; k <= i; ++k) {
            auto e = sample_entry("h" + std::to_string(i) + "-" + std::to_string(k), "history");
            e.created_at = now_utc();
            e.target_app = "app" + std::to_string(i);
            ASSERT_TRUE(db::create_entry(c, e));
        }
    auto blank = sample_entry("h-blank", "history");
    blank.created_at = now_utc();
    blank.target_app = "  ";
    ASSERT_TRUE(db::create_entry(c, blank));

    ASSERT_TRUE(call("sync_now").ok);
    ASSERT_TRUE(eventually([&] { return !cloud.stats_uploads().empty(); }));
    const auto body = cloud.stats_uploads()[0];
    EXPECT_EQ(body["device_fingerprint"], "0b6c2b3e-9f3f-4d8a-9a55-1f2e3d4c5b6a");
    ASSERT_EQ(body["items"].size(), 1u);
    const auto day = body["items"][0];
    EXPECT_EQ(day["date"], today);
    EXPECT_EQ(day["words"], 300);
    EXPECT_EQ(day["sessions"], 4);
    EXPECT_EQ(day["latency_avg_ms"], 333);
    EXPECT_EQ(day["duration_ms"], 120000);  // no durations recorded: 150 words a minute
    ASSERT_EQ(day["top_apps"].size(), 12u);
    EXPECT_EQ(day["top_apps"][0]["app"], "app14");
    EXPECT_EQ(day["top_apps"][0]["count"], 15);
    auto stats = requests_to("/api/stats/push");
    EXPECT_EQ(stats[0].header("Authorization"), "Bearer " + SyncService::device_token());
}

// Telemetry cannot be switched off in a pre-release build (every save turns
// it on), so the token is the gate this build can show; without it the
// device is signed out and no cycle runs at all.
TEST_F(SyncCycleTest, NoStatisticsWithoutADeviceToken) {
    start_synced([](config::AppConfig& c) { c.device_token = "  "; });
    auto c = conn();
    const std::string today = format_rfc3339(now_utc()).substr(0, 10);
    exec_sql(c,
             "INSERT INTO daily_stats (date, transcriptions_count, words_count, "
             "updated_at) VALUES ('" +
                 today + "', 1, 10, '" + today + "')");
    EXPECT_EQ(call("sync_now").text, "not_signed_in");
    EXPECT_TRUE(requests_to("/api/stats/push").empty());
}

}  // namespace
}  // namespace orvel::test
