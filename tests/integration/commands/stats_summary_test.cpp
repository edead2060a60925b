// The account-wide statistics summary against a loopback account service:
// when a request is made at all, what it carries, which replies are passed
// on, and that every refusal answers null with its warning.
#include "history/stats_summary.hpp"

#include "commands_fixture.hpp"
#include "config/version.hpp"
#include "history/daily_stats.hpp"
#include "history/dashboard_stats.hpp"
#include "logger/app_log.hpp"
#include "peers/http_server.hpp"
#include "peers/log_capture.hpp"
#include "sync/stats_push.hpp"

namespace orvel::test {
namespace {

using history::stats_compute::date_text;
using history::stats_compute::utc_date_today;

// Builds a reply that the summary command accepts when the dates match. `window_days` stays 7
// whatever range a test asks for, and the 90d test still passes, so that field is handed on
// without being held against the request. `ignored_key` is an extra the answer must drop.
json summary_body(const std::string& since, std::optional<std::string> until) {
    json body = {{"window_days", 7},
                 {"since_date", since},
                 {"account", {{"words", 1200}, {"duration_ms", 480000}, {"saved_ms", 900000}}},
                 {"device", {{"words", 300}, {"duration_ms", 120000}, {"saved_ms", 200000}}},
                 {"device_count", 2},
                 {"server_time", "2024-03-31T10:00:00Z"},
                 {"ignored_key", true}};
    // Without a value the key is left out entirely rather than sent as null; the cases about a
    // missing until rely on that.
    if (until) body["until_date"] = *until;
    return body;
}

class StatsSummaryTest : public CommandsTest {
protected:
    // The defaults describe an account for which a request is made, so a test passes only the
    // values it wants to differ. The token carries two spaces on both sides so that the header
    // check can show the trimming.
    void start_signed_in(
        const std::string& base, bool telemetry = true, bool sync = false,
        std::optional<std::string> token = "  dev-token  ",
        std::optional<std::string> device = "0d3c2f9e-1111-4aaa-8bbb-000000000001") {
        start([&](config::AppConfig& c) {
            c.onboarding_complete = true;
            // The summary is requested under the recipe library's address, so pointing this
            // setting at the loopback server is what routes the call there.
            c.recipe_library_url = base;
            c.privacy.telemetry_enabled = telemetry;
            c.sync_enabled = sync;
            c.device_token = token;
            c.sync_device_id = device;
        });
    }
    // Expected dates come from the same range parser and today's UTC date, so no test holds a
    // fixed calendar date that would go stale.
    history::SummaryWindow window(const char* range) {
        return history::summary_window(history::parse_overview_range(std::string(range)),
                                       utc_date_today());
    }

    // Google Test builds a new fixture for each test, so the request count starts at zero there;
    // within one test it keeps adding up over repeated calls.
    HttpServer server;
    LogCapture logs;
};

TEST_F(StatsSummaryTest, SendsTheWindowAndPassesTheSummaryOn) {
    const auto w = window("90d");
    server.on("GET", "/api/stats/summary", Reply::json(200, summary_body(w.since, w.until)));
    // The two extra slashes must vanish when the path is joined: the server still has to see
    // exactly `/api/stats/summary`.
    start_signed_in(server.base_url() + "//");

    auto r = call("get_stats_summary", {{"range", "90d"}});
    ASSERT_TRUE(r.ok) << r.text;
    // Has to be an ASSERT, since the next line indexes the first request.
    ASSERT_EQ(server.request_count(), 1u);
    const auto req = server.requests()[0];
    EXPECT_EQ(req.path, "/api/stats/summary");
    EXPECT_EQ(req.query_value("days"), "90");
    EXPECT_EQ(req.query_value("since"), w.since);
    EXPECT_EQ(req.query_value("until"), date_text(utc_date_today()));
    EXPECT_EQ(req.query_value("device_fingerprint"), "0d3c2f9e-1111-4aaa-8bbb-000000000001");
    // Trimmed credential.
    EXPECT_EQ(req.header("Authorization"), "Bearer dev-token");
    // Comparing the whole text pins the order of the keys and shows that `ignored_key` is gone.
    // `window_days` is the server's 7 although 90 days were asked for.
    EXPECT_EQ(r.text, R"({"window_days":7,"since_date":")" + w.since + R"(","until_date":")" +
                          w.until +
                          R"(","account":{"words":1200,"duration_ms":480000,"saved_ms":900000},)"
                          R"("device":{"words":300,"duration_ms":120000,"saved_ms":200000},)"
                          R"("device_count":2,"server_time":"2024-03-31T10:00:00Z"})");
}

TEST_F(StatsSummaryTest, A401GivesNullAndItsWarning) {
    server.on("GET", "/api/stats/summary", Reply::text(401, "token expired"));
    start_signed_in(server.base_url());
    // No range is given here, which the command accepts. The single request counted below also
    // shows that a 401 is not tried again.
    auto r = call("get_stats_summary");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(logs.has(log::Level::Warn,
                         "get_stats_summary: stats_summary_401 Unauthorized: token expired"))
        << logs.dump();
}

TEST_F(StatsSummaryTest, NoRequestWithoutConsentCredentialOrDevice) {
    // A pre-release build turns telemetry on and mints a device identifier
    // whenever the settings are saved, so there the consent and device cases
    // do reach the service; the credential cases never do.
    const bool forced = config::is_prerelease_build();
    // `request_when_forced` marks the cases that reach the service in a pre-release build; in a
    // release build none may.
    struct Case {
        const char* name;
        bool telemetry;
        bool sync;
        std::optional<std::string> token;
        std::optional<std::string> device;
        bool request_when_forced;
    };
    const Case cases[] = {
        {"telemetry and sync off", false, false, "t", "d", true},
        // The device credential is only used with telemetry on.
        {"sync on, telemetry off", false, true, "t", "d", true},
        {"no credential", true, false, std::nullopt, "d", false},
        {"blank credential", true, false, " \t\n ", "d", false},
        {"no device", true, false, "t", std::nullopt, true},
        {"device of spaces", true, false, "t", "   ", false},
    };
    // The since date "x" fits no window, so even a request that does go out has its reply refused.
    // That is why each case can expect "null" in both kinds of build.
    server.on("GET", "/api/stats/summary", Reply::json(200, summary_body("x", std::nullopt)));
    std::size_t expected = 0;
    for (const auto& c : cases) {
        start_signed_in(server.base_url(), c.telemetry, c.sync, c.token, c.device);
        auto r = call("get_stats_summary");
        ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
        EXPECT_EQ(r.text, "null") << c.name;
        // The server is shared by the cases, so the expected count is a running total: 0
        // throughout in a release build, and 1, 2, 2, 2, 3, 3 in a pre-release one.
        if (forced && c.request_when_forced) ++expected;
        EXPECT_EQ(server.request_count(), expected) << c.name;
    }
}

// One config is changed step by step, so the order matters: the agreements stay accepted from the
// second check on, and the later refusals come from the token or the telemetry setting alone.
TEST(StatsAuthBearer, OnlyTheTrimmedDeviceTokenWithTelemetryOn) {
    config::AppConfig c;
    c.privacy.telemetry_enabled = true;
    c.device_token = "  tok \n";
    // Not before the first-run setup's agreements.
    EXPECT_EQ(sync::stats_push::stats_auth_bearer(c), std::nullopt);
    c.agreements_accepted = true;
    EXPECT_EQ(sync::stats_push::stats_auth_bearer(c), std::optional<std::string>("tok"));
    c.device_token = " \t ";
    EXPECT_EQ(sync::stats_push::stats_auth_bearer(c), std::nullopt);
    c.device_token = std::nullopt;
    EXPECT_EQ(sync::stats_push::stats_auth_bearer(c), std::nullopt);
    // A usable token is put back first, so that only telemetry being off can explain the refusal.
    // Neither sync being on nor an account token makes up for it.
    c.device_token = "tok";
    c.privacy.telemetry_enabled = false;
    c.sync_enabled = true;
    c.account_token = "account";
    EXPECT_EQ(sync::stats_push::stats_auth_bearer(c), std::nullopt);
}

TEST_F(StatsSummaryTest, RepliesForAnotherWindowOrUnreadableAreRefused) {
    const auto week = window("7d");
    const auto prev_month = window("prev_month");
    const auto since_day = history::stats_compute::parse_date_text(week.since);
    ASSERT_TRUE(since_day);
    // Going through `sys_days` makes the subtraction cross month ends correctly: a since of
    // 2024-03-01 gives 2024-02-29.
    const std::string day_before = date_text(
        std::chrono::year_month_day{std::chrono::sys_days{*since_day} - std::chrono::days{1}});
    struct Case {
        const char* name;
        const char* range;
        Reply reply;
        // Only a part of the logged warning; the accepted case leaves it empty because it is not
        // looked at there.
        const char* warning;
        bool accepted;
    };
    json no_count = summary_body(week.since, week.until);
    no_count.erase("device_count");
    json fraction = summary_body(week.since, week.until);
    // Valid JSON with a number, but a word count must be whole, so 1.5 makes the reply unreadable.
    fraction["account"]["words"] = 1.5;
    std::vector<Case> cases;
    // A missing until is tolerated for 7d, but not for prev_month in the next case, whose last day
    // is already past.
    cases.push_back({"7d without until", "7d",
                     Reply::json(200, summary_body(week.since, std::nullopt)), "", true});
    cases.push_back({"prev_month without until", "prev_month",
                     Reply::json(200, summary_body(prev_month.since, std::nullopt)),
                     "server omitted until for a range that ends", false});
    cases.push_back({"since one day off", "7d",
                     Reply::json(200, summary_body(day_before, week.until)), "server since",
                     false});
    cases.push_back({"until differs", "7d",
                     Reply::json(200, summary_body(week.since, "2000-01-01")),
                     "server until 2000-01-01 != requested", false});
    cases.push_back({"missing device_count", "7d", Reply::json(200, no_count),
                     "missing field `device_count`", false});
    cases.push_back(
        {"fractional words", "7d", Reply::json(200, fraction), "floating point", false});
    // Just the command's prefix is compared, which leaves the JSON parser's own wording free to
    // change.
    cases.push_back({"not JSON", "7d", Reply::text(200, "<html>"), "get_stats_summary: ", false});
    start_signed_in(server.base_url());
    for (auto& c : cases) {
        // Registering the same route again replaces the previous reply, so one started application
        // serves all the cases.
        server.on("GET", "/api/stats/summary", c.reply);
        // Without this, a warning left by an earlier case could satisfy the check of a later one.
        logs.clear();
        auto r = call("get_stats_summary", {{"range", c.range}});
        ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
        if (c.accepted) {
            ASSERT_NE(r.text, "null") << c.name;
            // An until the server left out reaches the caller as an empty string, not as null or a
            // missing key.
            EXPECT_EQ(r.value()["until_date"], "") << c.name;
        } else {
            EXPECT_EQ(r.text, "null") << c.name;
            EXPECT_TRUE(logs.has(log::Level::Warn, c.warning)) << c.name << "\n" << logs.dump();
        }
    }
}

TEST_F(StatsSummaryTest, PrevMonthAsksForThePreviousMonth) {
    const auto w = window("prev_month");
    server.on("GET", "/api/stats/summary", Reply::json(200, summary_body(w.since, w.until)));
    start_signed_in(server.base_url());
    ASSERT_NE(call("get_stats_summary", {{"range", "prev_month"}}).text, "null");
    const auto req = server.requests().at(0);
    // The dates are read back from the request itself, so the checks below test the calendar rules
    // and not just agreement with `window`.
    const auto since = history::stats_compute::parse_date_text(*req.query_value("since"));
    const auto until = history::stats_compute::parse_date_text(*req.query_value("until"));
    ASSERT_TRUE(since && until);
    EXPECT_EQ(unsigned(since->day()), 1u);
    EXPECT_EQ(since->month(), until->month());
    // Both end days count, hence the 1: for February 2024 the difference from the 1st to the 29th
    // is 28 and `days` must be 29.
    const auto length = (std::chrono::sys_days{*until} - std::chrono::sys_days{*since}).count() + 1;
    EXPECT_EQ(req.query_value("days"), std::to_string(length));
}

TEST_F(StatsSummaryTest, OfflineOrPlainHttpElsewhereGivesNull) {
    // Nothing listens: the transport failure is logged, the answer is null.
    start_signed_in("http://127.0.0.1:" + std::to_string(unused_loopback_port()));
    auto offline = call("get_stats_summary");
    ASSERT_TRUE(offline.ok) << offline.text;
    EXPECT_EQ(offline.text, "null");
    EXPECT_TRUE(logs.has(log::Level::Warn, "get_stats_summary: ")) << logs.dump();

    // The credential never travels in the clear to another host.
    logs.clear();
    start_signed_in("http://stats.example.invalid");
    // The host name uses the reserved `.invalid` domain, which never resolves. The warning must
    // name the scheme rule, which tells this refusal apart from a mere failure to connect.
    auto insecure = call("get_stats_summary");
    ASSERT_TRUE(insecure.ok) << insecure.text;
    EXPECT_EQ(insecure.text, "null");
    EXPECT_TRUE(logs.has(log::Level::Warn, "neither https nor loopback")) << logs.dump();
}

}  // namespace
}  // namespace orvel::test
