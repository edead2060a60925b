#pragma once
// A running program's settings and data.db in a private data directory,
// signed in to a loopback sync service, driven through the commands the
// settings window sends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "db/database.hpp"
#include "db/dictionary.hpp"
#include "db/entries.hpp"
#include "integration/commands/commands_fixture.hpp"
#include "peers/sync_service.hpp"
#include "sync/cycle.hpp"

namespace orvel::test {

class SyncFixture : public CommandsTest {
protected:
    SyncService cloud;

    void SetUp() override {
        CommandsTest::SetUp();
        sync::set_sync_ui(false, std::nullopt);
    }

    // Signed in, sync on, nothing synced yet; `edit` changes the record further.
    void start_synced(const std::function<void(config::AppConfig&)>& edit = {}) {
        start([&](config::AppConfig& c) {
            c.recipe_library_url = cloud.base_url() + "/";
            c.account_token = "  " + SyncService::credential() + "\n";
            c.device_token = SyncService::device_token();
            c.account_email = "ada@example.org";
            c.onboarding_complete = true;
            c.sync_enabled = true;
            c.sync_preference_set = true;
            c.privacy.telemetry_enabled = true;
            c.sync_device_id = "0b6c2b3e-9f3f-4d8a-9a55-1f2e3d4c5b6a";
            if (edit) edit(c);
        });
    }

    db::Connection conn() {
        auto c = db::open_db();
        EXPECT_TRUE(c) << (c ? "" : c.error().message());
        return std::move(*c);
    }

    // Polls until the condition holds (30 s at most).
    static bool eventually(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    std::vector<nlohmann::json> events_named(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& e : cloud.events())
            if (e.value("event_name", "") == name) out.push_back(e);
        return out;
    }

    std::vector<ReceivedRequest> requests_to(const std::string& path) {
        std::vector<ReceivedRequest> out;
        for (const auto& r : cloud.http().requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
};

}  // namespace orvel::test
