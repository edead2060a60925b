// Switching sync on (with or without a restore choice) and off, the restore
// of chosen buckets, the status the settings window reads, and the account
// service credential the window stores for the data endpoints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "config/modes_json.hpp"
#include "integration/sync/sync_fixture.hpp"

namespace orvel::test {
namespace {

using nlohmann::json;

// Each test starts the program against the loopback service, sends one or more window commands,
// and then compares what was stored with the requests the service recorded and the events the app
// emitted. start_off builds on start_synced: the account stays signed in, but sync, its preference
// and its device id are cleared. The credential test calls start_synced itself, because it needs
// sync already on. Items and refusals are given to the service before the command whose pull
// should meet them.
class SyncSwitchTest : public SyncFixture {
protected:
    void start_off(const std::function<void(config::AppConfig&)>& edit = {}) {
        start_synced([&](config::AppConfig& c) {
            c.sync_enabled = false;
            c.sync_preference_set = false;
            // start_synced fills in a fixed device id. Left in place, the enable test would find
            // that one and could not show that switching on creates an id.
            c.sync_device_id.reset();
            // The test's own edit runs last, so it wins over both the signed-in defaults and the
            // resets above.
            if (edit) edit(c);
        });
    }
};

TEST_F(SyncSwitchTest, EnableCreatesOneDeviceIdAndKeepsIt) {
    start_off();
    auto r = call("enable_sync");
    ASSERT_TRUE(r.ok) << r.text;
    auto file = stored();
    EXPECT_TRUE(file.sync_enabled);
    EXPECT_TRUE(file.sync_preference_set);
    ASSERT_TRUE(file.sync_device_id);
    // The hyphenated text form of a UUID: 32 hex digits and 4 hyphens make 36 characters.
    EXPECT_EQ(file.sync_device_id->size(), 36u);
    // Neither start_off nor start_synced puts a secret in the record, so switching on is expected
    // to bring the account's own.
    EXPECT_EQ(file.sync_encryption_secret, SyncService::secret());
    const auto id = *file.sync_device_id;
    EXPECT_TRUE(requests_to("/api/sync/pull").empty());  // no cycle of its own

    // Switching off clears only the enabled flag. The preference still counts as made, and the
    // device id survives, so the next enable_sync reuses it and the service keeps seeing one
    // device.
    ASSERT_TRUE(call("disable_sync").ok);
    file = stored();
    EXPECT_FALSE(file.sync_enabled);
    EXPECT_TRUE(file.sync_preference_set);
    auto status = call("get_sync_status").value();
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["deviceId"], id);
    ASSERT_TRUE(call("enable_sync").ok);
    EXPECT_EQ(stored().sync_device_id, id);
}

TEST_F(SyncSwitchTest, StartFreshMovesTheCursorAndMarksTheSettings) {
    start_off([](config::AppConfig& c) {
        // Leftovers of an earlier restore: a chosen bucket and an old cursor, so the test can see
        // the first emptied and the second replaced.
        c.sync_restore_buckets = {"modes"};
        c.sync_last_at = "2020-01-01T00:00:00+00:00";
    });
    // Read before the call. A cursor at or after this moment has moved to the time of switching
    // on; the 2020 value would fall below it.
    const auto before = now_utc();
    ASSERT_TRUE(call("enable_sync_start_fresh").ok);
    auto file = stored();
    EXPECT_EQ(file.sync_restore_decision, "fresh");
    EXPECT_TRUE(file.sync_restore_buckets.empty());
    // The flag leaves the settings for a later cycle to send. The command itself pushes nothing,
    // which the empty push list below confirms.
    EXPECT_TRUE(file.sync_config_dirty);
    ASSERT_TRUE(file.sync_last_at);
    auto at = parse_rfc3339(*file.sync_last_at);
    ASSERT_TRUE(at);
    EXPECT_GE(*at, before);
    EXPECT_TRUE(file.sync_last_at->ends_with("+00:00"));
    EXPECT_TRUE(cloud.pushes().empty());

    // Switching on again keeps the choice and the cursor.
    ASSERT_TRUE(call("enable_sync").ok);
    EXPECT_EQ(stored().sync_restore_decision, "fresh");
    EXPECT_EQ(stored().sync_last_at, file.sync_last_at);
}

TEST_F(SyncSwitchTest, RestorePullsTheChosenBucketsMergesAndRunsACycle) {
    config::DictationMode mode;
    mode.id = "cloud-mode";
    mode.name = "From the cloud";
    mode.accent_color = "#abcdef";
    mode.created_at = "2025-01-01T00:00:00+00:00";
    mode.updated_at = "2025-02-01T00:00:00+00:00";
    cloud.put({"modes", mode.id, config::write_json(mode).dump(), mode.updated_at});
    // The cycle after the restore pulls without a bucket filter, so the choice is checked on the
    // first request's query and not by looking for this entry.
    cloud.put({"entries", "not-chosen", models::entry_to_json_text(sample_entry("not-chosen")),
               "2025-02-02T00:00:00Z"});
    start_off();
    // Drops the events of the start, so the settings_updated found at the end belongs to the
    // restore.
    app.clear();
    auto r = call("enable_sync_restore", {{"buckets", {"modes", "settings"}}});
    ASSERT_TRUE(r.ok) << r.text;
    auto pulls = requests_to("/api/sync/pull");
    ASSERT_GE(pulls.size(), 2u);
    // The restore starts at the epoch with an empty after_id, so the age of an item does not
    // matter and a stored cursor is not used. Comparing the raw query also fixes the parameter
    // order and the escapes: %3A for each colon, %2C for the comma between buckets.
    EXPECT_EQ(pulls[0].raw_query,
              "since=1970-01-01T00%3A00%3A00.000Z&after_id=&buckets=modes%2Csettings");
    EXPECT_EQ(pulls[1].query_value("buckets"), std::nullopt);  // the cycle asks for all
    auto file = stored();
    EXPECT_EQ(file.sync_restore_decision, "restored");
    EXPECT_EQ(file.sync_restore_buckets, (std::vector<std::string>{"modes", "settings"}));
    EXPECT_TRUE(CommandsTest::mode(file, "cloud-mode"));
    EXPECT_FALSE(app.events("settings_updated").empty());
}

TEST_F(SyncSwitchTest, RestoreWithoutBucketsFailsAfterSwitchingOn) {
    start_off();
    auto r = call("enable_sync_restore", {{"buckets", json::array()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "no_buckets");
    // The error does not undo the switch: sync is on and the decision reads "restored", with an
    // empty bucket list beside it.
    auto file = stored();
    EXPECT_TRUE(file.sync_enabled);
    EXPECT_EQ(file.sync_restore_decision, "restored");
    EXPECT_TRUE(file.sync_restore_buckets.empty());
}

TEST_F(SyncSwitchTest, RestoreOfOnlyCommandsFromAnOlderServiceIsAnEmptyPull) {
    // The service now turns down the commands bucket. It is the only one chosen, so nothing is
    // left to ask for, and the restore must still succeed instead of passing the refusal on.
    cloud.set_rejects_commands(true);
    start_off();
    auto r = call("enable_sync_restore", {{"buckets", {"commands"}}});
    ASSERT_TRUE(r.ok) << r.text;
    auto pulls = requests_to("/api/sync/pull");
    ASSERT_GE(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].query_value("buckets"), "commands");
    for (std::size_t i = 1; i < pulls.size(); ++i)
        EXPECT_EQ(pulls[i].query_value("buckets"), std::nullopt);
}

TEST_F(SyncSwitchTest, AFailedRestorePullMergesNothing) {
    start_off();
    // Queued after the start, so that it answers the restore's own pull.
    cloud.queue_pull_reply(Reply::text(503, "down"));
    const auto modes_before = live().modes.size();
    auto r = call("enable_sync_restore", {{"buckets", {"modes"}}});
    EXPECT_FALSE(r.ok);
    // The text is built from the status code, its reason phrase and the reply body, so the window
    // can show what the service said.
    EXPECT_EQ(r.text, "pull_503 Service Unavailable: down");
    EXPECT_EQ(stored().modes.size(), modes_before);
    EXPECT_TRUE(stored().sync_enabled);
}

TEST_F(SyncSwitchTest, StatusOfADeviceThatNeverSynced) {
    start_off();
    auto status = call("get_sync_status");
    ASSERT_TRUE(status.ok);
    // A pre-release build's save fills the device id; otherwise it is null.
    const auto id = stored().sync_device_id;
    const std::string device = id ? "\"" + *id + "\"" : std::string("null");
    // Compared as text, so the key order and the explicit nulls count, not just the values.
    EXPECT_EQ(status.text, R"({"enabled":false,"lastSyncAt":null,"syncing":false,"error":null,)"
                           R"("deviceId":)" +
                               device + R"(,"paused":false})");
}

TEST_F(SyncSwitchTest, SummaryIsPassedOnWithNullsForMissingValues) {
    // One item is enough for has_data to be true and for its bucket to count 1.
    cloud.put({"modes", "m", "{}", "2025-01-01T00:00:00Z"});
    start_off();
    auto r = call("get_sync_summary");
    ASSERT_TRUE(r.ok) << r.text;
    auto j = r.value();
    EXPECT_EQ(j["has_data"], true);
    EXPECT_EQ(j["server_time"], nullptr);
    EXPECT_EQ(j["buckets"]["modes"]["count"], 1);
    EXPECT_EQ(j["buckets"]["modes"]["preview"], nullptr);
    EXPECT_EQ(j["buckets"]["modes"]["by_type"], nullptr);
}

// Signed in with sync on but no credential, every cycle fails; once the
// credential is typed in, a cycle pulls and pushes. The window only ever
// sees the masked form, and sending that back keeps the stored value.
TEST_F(SyncSwitchTest, TheTypedCredentialLetsTheCyclesRun) {
    cloud.put({"dictionary", "d-1",
               json({{"id", "d-1"},
                     {"term", "Grafana"},
                     {"created_at", "2025-01-01T00:00:00+00:00"},
                     {"updated_at", "2025-04-05T00:00:00+00:00"}})
                   .dump(),
               "2025-04-05T00:00:00Z"});
    start_synced([](config::AppConfig& c) { c.account_token.reset(); });
    auto before = call("sync_now");
    EXPECT_FALSE(before.ok);
    EXPECT_TRUE(before.text.starts_with("missing_account_token")) << before.text;
    EXPECT_EQ(call("get_sync_summary").text, "missing_account_token");

    auto set = call("set_account_token", {{"token", "  " + SyncService::credential() + "\n"}});
    ASSERT_TRUE(set.ok) << set.text;
    // The blanks in front and the line break behind are trimmed before storing.
    EXPECT_EQ(stored().account_token, SyncService::credential());
    EXPECT_EQ(set.value()["account_token"], "••••••••");
    ASSERT_FALSE(app.events("settings_updated").empty());
    EXPECT_EQ(app.events("settings_updated").back().payload["account_token"], "••••••••");
    // Searches each payload emitted so far, whatever the event's name, for the credential in
    // clear.
    for (const auto& e : app.events())
        EXPECT_EQ(e.payload.dump().find(SyncService::credential()), std::string::npos) << e.name;
    struct stat st {};
    ASSERT_EQ(::stat((data.dir() / "config.json").c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone,
    // because the file holds the credential.
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // The masked form and a save of the whole record keep it.
    ASSERT_TRUE(call("set_account_token", {{"token", "••••••••"}}).ok);
    EXPECT_EQ(stored().account_token, SyncService::credential());
    auto record = call("get_settings");
    ASSERT_TRUE(record.ok);
    ASSERT_TRUE(call("save_settings", {{"newConfig", record.value()}}).ok);
    EXPECT_EQ(stored().account_token, SyncService::credential());
    // A line break inside would end the request header: refused, nothing changes.
    EXPECT_EQ(call("set_account_token", {{"token", "acct\r\nX-Other: 1"}}).text,
              "invalid_account_token");
    EXPECT_EQ(stored().account_token, SyncService::credential());

    auto summary = call("get_sync_summary");
    ASSERT_TRUE(summary.ok) << summary.text;
    EXPECT_EQ(summary.value()["has_data"], true);
    auto cycle = call("sync_now");
    ASSERT_TRUE(cycle.ok) << cycle.text;
    auto c = conn();
    EXPECT_EQ(count_sql(c, "SELECT COUNT(*) FROM dictionary WHERE term = 'Grafana'"), 1);
    EXPECT_FALSE(cloud.pushes().empty());
    for (const auto& r : requests_to("/api/sync/push"))
        EXPECT_EQ(r.header("Authorization"), "Bearer " + SyncService::credential());

    // White space alone is no credential, and one longer than a request
    // header takes would fail every request after it: both refused, and the
    // stored one stays.
    EXPECT_EQ(call("set_account_token", {{"token", "  \t"}}).text, "empty_account_token");
    EXPECT_EQ(call("set_account_token", {{"token", std::string(1u << 20, 'a')}}).text,
              "account_token_too_long");
    EXPECT_EQ(stored().account_token, SyncService::credential());
    // 4096 characters are accepted and 1048576 (1 << 20) are refused, so the limit lies somewhere
    // between.
    EXPECT_TRUE(call("set_account_token", {{"token", std::string(4096, 'a')}}).ok);
    EXPECT_EQ(stored().account_token, std::string(4096, 'a'));

    // The empty text (the card's "Forget credential") forgets it.
    ASSERT_TRUE(call("set_account_token", {{"token", ""}}).ok);
    // Empty and blank text differ: "" clears the stored credential, while "  \t" above was refused
    // and left it alone.
    EXPECT_FALSE(stored().account_token);
    EXPECT_TRUE(call("sync_now").text.starts_with("missing_account_token"));
}

}  // namespace
}  // namespace orvel::test
