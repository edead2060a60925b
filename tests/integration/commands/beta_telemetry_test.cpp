// Pre-release telemetry against a loopback account service: the alert queue's
// bound and kind, the debug bundle's window of lines, the upload's body and
// credential, and the usage events that say how an upload went.
#include "diagnostics/beta_telemetry.hpp"

#include <gtest/gtest.h>

#include "app/beta_telemetry_tasks.hpp"
#include "commands_fixture.hpp"
#include "logger/alert_lines.hpp"
#include "logger/app_log.hpp"
#include "peers/http_server.hpp"
#include "peers/peer_process.hpp"

namespace orvel::test {
namespace {

namespace bt = orvel::beta_telemetry;
using std::chrono::steady_clock;

class BetaTelemetryTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        drain();
    }
    void TearDown() override {
        drain();
        CommandsTest::TearDown();
    }
    // Whatever is queued, whenever the last flush was.
    static std::vector<std::string> drain() {
        return bt::take_alerts_if_due(steady_clock::now() + std::chrono::hours(24 * 365));
    }
    std::vector<ReceivedRequest> posted(const std::string& path) {
        std::vector<ReceivedRequest> out;
        for (const auto& r : server.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    HttpServer server;
};

TEST_F(BetaTelemetryTest, TheQueueKeepsTheNewest80AndFlushesEvery30Seconds) {
    for (int i = 0; i < 100; ++i)
        app_log::queue_alert_line("12:00:00.000 WARN [orvel_voice::x] warning " +
                                  std::to_string(i));
    const auto now = steady_clock::now() + std::chrono::hours(24 * 365 * 2);
    auto lines = bt::take_alerts_if_due(now);
    ASSERT_EQ(lines.size(), 80u);
    EXPECT_EQ(lines.front(), "12:00:00.000 WARN [orvel_voice::x] warning 20");
    EXPECT_EQ(bt::alert_kind(lines), "warning");

    app_log::queue_alert_line("12:00:01.000 ERROR [orvel_voice::x] broke");
    EXPECT_TRUE(bt::take_alerts_if_due(now + std::chrono::seconds(29)).empty());
    auto later = bt::take_alerts_if_due(now + std::chrono::seconds(30));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(bt::alert_kind(later), "error");
    // The level word with a space on each side makes an error, wherever it stands.
    EXPECT_EQ(bt::alert_kind({"12:00:00.000 WARN [x] saw ERROR, here"}), "warning");
    EXPECT_EQ(bt::alert_kind({"12:00:00.000 WARN [x] saw the ERROR here"}), "error");
    EXPECT_TRUE(bt::current_state().beta_build);  // this build is a pre-release
}

TEST_F(BetaTelemetryTest, ADebugBundleCarriesTheLast400Lines) {
    std::string snapshot;
    for (int i = 1; i <= 1000; ++i) snapshot += (i > 1 ? "\n" : "") + std::to_string(i);
    auto lines = bt::bundle_lines(snapshot);
    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(lines.front(), "601");
    EXPECT_EQ(lines.back(), "1000");
    EXPECT_EQ(bt::bundle_lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(BetaTelemetryTest, AnUploadCarriesTheBodyAndTrimmedCredentialAndReportsItsOutcome) {
    start([&](config::AppConfig& c) {
        c.onboarding_complete = true;
        c.recipe_library_url = server.base_url() + "//";
        c.device_token = "  tok-1  ";
        c.sync_device_id.reset();
    });
    server.on("POST", "/api/beta/logs", Reply::text(401, "no"));
    server.on("POST", "/api/analytics/ingest", Reply::text(200, "{}"));
    runtime::block_on(app::beta_telemetry::upload(app, "warning", {"line one", "line two"}));
    ASSERT_TRUE(server.wait_for_requests(2, std::chrono::seconds(30)));
    auto logs = posted("/api/beta/logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(logs[0].header("content-type"), "application/json");
    const auto body = logs[0].json();
    EXPECT_EQ(body["os"], "linux");
    EXPECT_EQ(body["kind"], "warning");
    EXPECT_EQ(body["lines"], json::array({"line one", "line two"}));
    EXPECT_EQ(body["session_id"], bt::session_id());
    EXPECT_EQ(body["device_fingerprint"].get<std::string>().size(), 36u);
    // A pre-release build's save stores a fingerprint, and uploads use it.
    if (auto id = stored().sync_device_id) {
        EXPECT_EQ(body["device_fingerprint"], *id);
    }

    ASSERT_TRUE(wait_until([&] { return !posted("/api/analytics/ingest").empty(); },
                           std::chrono::seconds(30)));
    const auto event = posted("/api/analytics/ingest")[0].json().dump();
    EXPECT_NE(event.find("beta_log_upload_failed"), std::string::npos) << event;
    EXPECT_NE(event.find("401"), std::string::npos) << event;
    EXPECT_EQ(event.find("tok-1"), std::string::npos) << event;
}

// Before the first-run setup's agreements nothing is uploaded, and the
// installation gets no fingerprint; once they are ticked the upload goes.
TEST_F(BetaTelemetryTest, NothingIsUploadedBeforeTheAgreements) {
    start([&](config::AppConfig& c) {
        c.recipe_library_url = server.base_url();
        c.sync_device_id.reset();
    });
    server.on("POST", "/api/beta/logs", Reply::text(200, "{}"));
    server.on("POST", "/api/analytics/ingest", Reply::text(200, "{}"));
    runtime::block_on(app::beta_telemetry::upload(app, "debug_bundle", {"before"}));
    EXPECT_FALSE(stored().sync_device_id);
    EXPECT_FALSE(stored().privacy.telemetry_enabled);

    auto agreed = runtime::block_on(config::update_config(
        *state->config, [](config::AppConfig& c) { c.agreements_accepted = true; }));
    ASSERT_TRUE(agreed);
    EXPECT_TRUE(agreed->privacy.telemetry_enabled);
    EXPECT_TRUE(agreed->sync_device_id);
    runtime::block_on(app::beta_telemetry::upload(app, "debug_bundle", {"after"}));
    ASSERT_TRUE(wait_until([&] { return !posted("/api/beta/logs").empty(); },
                           std::chrono::seconds(30)));
    const auto logs = posted("/api/beta/logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].json()["lines"], json::array({"after"}));
}

TEST_F(BetaTelemetryTest, NoBaseUrlOrBlankTokenSendsNoCredential) {
    start([&](config::AppConfig& c) {
        c.onboarding_complete = true;
        c.recipe_library_url = "///";
        c.device_token = "tok";
    });
    runtime::block_on(app::beta_telemetry::upload(app, "error", {"x"}));
    EXPECT_EQ(server.request_count(), 0u);

    state.reset();
    app.set_state(nullptr);
    start([&](config::AppConfig& c) {
        c.onboarding_complete = true;
        c.recipe_library_url = server.base_url();
        c.device_token = "   ";
    });
    server.on("POST", "/api/beta/logs", Reply::text(200, "{}"));
    runtime::block_on(app::beta_telemetry::upload(app, "error", {"x"}));
    auto logs = posted("/api/beta/logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_FALSE(logs[0].header("authorization").has_value());
}

}  // namespace
}  // namespace orvel::test
