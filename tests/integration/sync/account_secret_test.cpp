// Fetching the account's sync encryption secret and forgetting the account:
// what each answer of the service leaves in the settings.
#include "sync/account_secret.hpp"

#include <gtest/gtest.h>

#include "integration/sync/sync_fixture.hpp"

namespace orvel::test {
namespace {

// Adds to the sync fixture a counter for the callback that ensure_sync_encryption_secret runs when
// it has changed the settings.
class AccountSecretTest : public SyncFixture {
protected:
    // Runs the coroutine to its end before returning. The counter restarts with each call, so it
    // tells what the latest call announced and not a running total.
    Result<void> ensure() {
        announced = 0;
        return runtime::block_on(sync::account_secret::ensure_sync_encryption_secret(
            *state->config, [this](const config::AppConfig&) { ++announced; }));
    }
    int announced = 0;
};

// A token of blanks counts as no token. Both situations are a success with nothing to do, not an
// error, and neither may send a request.
TEST_F(AccountSecretTest, NoTokenOrAKeptSecretAsksNothing) {
    start_synced([](config::AppConfig& c) { c.device_token = "   "; });
    ASSERT_TRUE(ensure());
    start_synced([](config::AppConfig& c) { c.sync_encryption_secret = "kept"; });
    ASSERT_TRUE(ensure());
    EXPECT_TRUE(requests_to("/api/me/sync-secret").empty());
    EXPECT_EQ(stored().sync_encryption_secret, "kept");
}

TEST_F(AccountSecretTest, AFetchedSecretIsTrimmedStoredAndMarksTheSettings) {
    cloud.http().on("GET", "/api/me/sync-secret", Reply::json(200, {{"secret", "  s3 \n"}}));
    start_synced([](config::AppConfig& c) {
        // A stored secret of blanks counts as missing, so the fetch still takes place.
        c.sync_encryption_secret = "  ";
        // Starts out false, so that finding it true afterwards can only be the work of the fetch.
        c.sync_config_dirty = false;
    });
    ASSERT_TRUE(ensure());
    auto reqs = requests_to("/api/me/sync-secret");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/api/me/sync-secret");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + SyncService::device_token());
    EXPECT_EQ(stored().sync_encryption_secret, "s3");
    EXPECT_TRUE(stored().sync_config_dirty);
    EXPECT_EQ(announced, 1);
}

TEST_F(AccountSecretTest, AnswersThatStoreNothing) {
    struct Case {
        const char* name;
        Reply reply;
        std::string error;  // exact, or a prefix when ending in ": "
    };
    // The first two rows fail by status, the others by content under a 200. In "twice" the
    // repeated key makes the reply invalid; neither "a" nor "b" is chosen.
    const Case cases[] = {
        {"404", Reply::json(404, {{"error", "not_found"}}), "http_404"},
        {"500", Reply::text(500, "x"), "http_500"},
        {"empty", Reply::json(200, {{"secret", "  "}}), "empty_sync_secret"},
        {"missing", Reply::json(200, nlohmann::json::object()), "parse_failed: "},
        {"twice", Reply::text(200, R"({"secret":"a","secret":"b"})", "application/json"),
         "parse_failed: "},
        {"not json", Reply::text(200, "<html>"), "parse_failed: "},
    };
    // Started once for all rows. That works because no answer here changes the settings, which the
    // checks at the end of each round confirm.
    start_synced();
    for (const auto& c : cases) {
        cloud.http().on("GET", "/api/me/sync-secret", c.reply);
        auto r = ensure();
        ASSERT_FALSE(r) << c.name;
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.name;
        } else {
            EXPECT_EQ(r.error().message(), c.error) << c.name;
        }
        EXPECT_FALSE(stored().sync_encryption_secret) << c.name;
        // The token survives these failures, the 404 included; only the 401 in the next test
        // removes it.
        EXPECT_EQ(stored().device_token, SyncService::device_token()) << c.name;
        EXPECT_EQ(announced, 0) << c.name;
    }
}

// A 401 means the service no longer accepts the token, so the account's data goes, while the
// device's own identifier stays.
TEST_F(AccountSecretTest, ARejectedTokenForgetsTheAccount) {
    cloud.http().on("GET", "/api/me/sync-secret", Reply::text(401, "no"));
    start_synced();
    auto r = ensure();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "http_401");
    const auto file = stored();
    EXPECT_FALSE(file.device_token);
    EXPECT_FALSE(file.account_email);
    EXPECT_FALSE(file.sync_encryption_secret);
    EXPECT_FALSE(file.account_token);  // the account's sync credential too
    EXPECT_TRUE(file.sync_device_id);  // the fingerprint survives
    // The callback runs although the call returns an error, because the settings did change.
    EXPECT_EQ(announced, 1);
}

}  // namespace
}  // namespace orvel::test
