// Signing out ends syncing with that account: the data endpoints' own
// credential goes with the device token, no cycle pulls or pushes while the
// device is signed out, and the automatic cycles stay quiet.
#include <gtest/gtest.h>

#include "commands/sync_cmds.hpp"
#include "integration/sync/sync_fixture.hpp"

namespace orvel::test {
namespace {

class SignedOutSyncTest : public SyncFixture {
protected:
    std::size_t data_requests() {
        return requests_to("/api/sync/pull").size() + requests_to("/api/sync/push").size();
    }
};

TEST_F(SignedOutSyncTest, NothingSyncsAfterSignOut) {
    cloud.http().on("POST", "/api/device/logout", Reply::json(200, {{"ok", true}}));
    start_synced([](config::AppConfig& c) {
        c.sync_encryption_secret = SyncService::secret();
        c.sync_config_dirty = true;
    });
    ASSERT_TRUE(call("sync_now").ok);
    ASSERT_GT(data_requests(), 0u);

    auto out = call("sign_out");
    ASSERT_TRUE(out.ok) << out.text;
    const auto after = stored();
    EXPECT_FALSE(after.device_token);
    EXPECT_FALSE(after.account_token) << "the sync credential outlived the sign-out";
    EXPECT_FALSE(after.sync_encryption_secret);
    // Sync stays switched on for the next sign-in (onboarding is complete).
    EXPECT_TRUE(after.sync_enabled);

    const std::size_t before = data_requests();
    auto c = conn();
    ASSERT_TRUE(db::create_entry(c, sample_entry("note-after")));
    auto manual = call("sync_now");
    EXPECT_FALSE(manual.ok);
    EXPECT_EQ(manual.text, "not_signed_in");
    // The periodic and start-up cycles.
    auto host = commands::sync_host(app, *state);
    EXPECT_TRUE(runtime::block_on(sync::run_sync_cycle_with_options(host, false)));
    EXPECT_EQ(data_requests(), before) << "a cycle reached the account after sign-out";
    EXPECT_EQ(call("get_sync_status").value()["error"], nullptr);
}

// A credential kept from before (an older version forgot nothing at sign-out)
// is not used while the device is signed out either.
TEST_F(SignedOutSyncTest, AKeptCredentialIsNotUsedWhileSignedOut) {
    start_synced([](config::AppConfig& c) {
        c.device_token.reset();
        c.account_email.reset();
        c.sync_encryption_secret = SyncService::secret();
        c.sync_config_dirty = true;
    });
    ASSERT_TRUE(stored().account_token);
    EXPECT_EQ(call("sync_now").text, "not_signed_in");
    auto host = commands::sync_host(app, *state);
    EXPECT_TRUE(runtime::block_on(sync::run_sync_cycle_with_options(host, false)));
    EXPECT_EQ(data_requests(), 0u);
}

}  // namespace
}  // namespace orvel::test
