// The application-class question against a loopback stand-in for the decide
// service: the request as sent, the retries on 429, and which answers count.
#include "app/app_class.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "peers/http_server.hpp"
#include "peers/log_capture.hpp"

namespace orvel::app {
namespace {

using namespace std::chrono_literals;

// The address and token are padded on purpose: requests must still arrive at /api/ai/decide and
// carry "dev-token-1" without the spaces. With no account token, the device token is the
// credential.
config::AppConfig settings_for(const test::HttpServer& server) {
    auto s = config::AppConfig::default_config("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z");
    s.decision_features.smart_auto_switch = true;
    s.recipe_library_url = "  " + server.base_url() + "//  ";
    s.account_token = std::nullopt;
    s.device_token = "  dev-token-1  ";
    return s;
}

// The model named here differs from the "wuxel-flash" in the request, so the log check can tell
// that the name comes from the reply.
nlohmann::json answer(std::string choice, double confidence) {
    return {{"model", "wuxel-flash-2"},
            {"answers", {{"app_class", {{"choice", choice}, {"confidence", confidence}}}}}};
}

class AppClass : public ::testing::Test {
protected:
    // Keeps the default transport except for the pause, so requests really travel over loopback
    // while the length of each wait is noted. `t` and its lambda stay alive until block_on
    // returns.
    std::optional<std::string> ask(const config::AppConfig& s) {
        auto t = default_decide_transport();
        t.pause = [this](std::chrono::milliseconds d) -> runtime::Task<void> {
            pauses.push_back(d);
            // The real pause, so the stand-in sees the retries spaced out.
            const std::chrono::steady_clock::duration wait = d;
            co_await runtime::sleep_for(wait);
        };
        return runtime::block_on(request_app_class_mode(s, "kate", "main.cpp - Kate", t));
    }
    test::HttpServer server;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(AppClass, RetriesTwiceOn429AndUsesTheThirdReply) {
    int calls = 0;
    server.on("POST", "/api/ai/decide", [&](const test::ReceivedRequest&) {
        ++calls;
        if (calls <= 2) return test::Reply::text(429, "slow down");
        return test::Reply::json(200, answer("code", 0.9));
    });
    // Must exist before ask() so that it sees the line logged during the request.
    test::LogCapture logs;
    // The answer is a class, the result a mode id: "code" becomes "coding".
    EXPECT_EQ(ask(settings_for(server)), "coding");
    ASSERT_EQ(server.request_count(), 3u);
    // Three attempts have two waits between them, the second twice the first, and none follows the
    // successful reply.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
    EXPECT_TRUE(logs.has(log::Level::Info, "orvel-decide app-class model=wuxel-flash-2"));

    const auto req = server.requests()[0];
    EXPECT_EQ(req.header("authorization"), "Bearer dev-token-1");
    EXPECT_EQ(req.header("x-orvel-device-token"), "dev-token-1");
    EXPECT_EQ(req.header("cf-aig-collect-log-payload"), "false");
    // Compares the whole body, so an additional or missing field fails too. JSON equality ignores
    // key order, which is why the order is checked on the raw text afterwards.
    EXPECT_EQ(
        req.json(),
        (nlohmann::json{{"model", "wuxel-flash"},
                        {"state", {{"app_label", "kate"}, {"window_title", "main.cpp - Kate"}}},
                        {"questions",
                         {{"app_class",
                           {{"type", "choice"},
                            {"instructions", "What kind of app is in the foreground?"},
                            {"criteria",
                             {{"email", "Mail"},
                              {"code", "Code editor or terminal"},
                              {"chat", "Chat or messaging"},
                              {"browser", "Web browser"},
                              {"notes", "Notes"},
                              {"keep_current", "Anything else, or unclear"}}}}}}}}));
    // Keys go out sorted.
    EXPECT_LT(req.body.find("\"model\""), req.body.find("\"questions\""));
    EXPECT_LT(req.body.find("\"questions\""), req.body.find("\"state\""));
}

// The account token, trimmed, takes the Authorization header, while the device token is still sent
// in its own header. The reply also covers the mapping of "chat" to "message".
TEST_F(AppClass, AccountCredentialWinsOverTheDeviceToken) {
    server.on("POST", "/api/ai/decide", test::Reply::json(200, answer("chat", 0.8)));
    auto s = settings_for(server);
    s.account_token = " acct ";
    EXPECT_EQ(ask(s), "message");
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer acct");
    EXPECT_EQ(server.requests()[0].header("x-orvel-device-token"), "dev-token-1");
}

TEST_F(AppClass, WhichRepliesYieldAMode) {
    struct Case {
        test::Reply reply;
        std::optional<std::string> expect;
        std::size_t attempts;
    };
    // The first two rows pin the confidence limit: 0.41 is refused and 0.42 accepted. Browser,
    // keep_current and an unknown class give no mode however high the confidence. Of the failures
    // here only 529 is tried again, up to three attempts; a 500, a dropped connection and a
    // malformed body end after one.
    const Case cases[] = {
        {test::Reply::json(200, answer("code", 0.41)), std::nullopt, 1},
        {test::Reply::json(200, answer("code", 0.42)), "coding", 1},
        {test::Reply::json(200, answer("email", 0.9)), "email", 1},
        {test::Reply::json(200, answer("notes", 0.9)), "notes", 1},
        {test::Reply::json(200, answer("browser", 0.99)), std::nullopt, 1},
        {test::Reply::json(200, answer("keep_current", 0.99)), std::nullopt, 1},
        {test::Reply::json(200, answer("spreadsheet", 0.99)), std::nullopt, 1},
        {test::Reply::json(200, {{"model", "m"}, {"answers", nlohmann::json::object()}}),
         std::nullopt, 1},
        {test::Reply::text(200, "not json"), std::nullopt, 1},
        {test::Reply::text(500, "boom"), std::nullopt, 1},
        {test::Reply::text(529, "busy"), std::nullopt, 3},
        {test::Reply::dropped(), std::nullopt, 1},
    };
    for (const auto& c : cases) {
        // A new server for each row starts request_count() at zero, so the attempts of one row do
        // not add to the next.
        test::HttpServer fresh;
        fresh.on("POST", "/api/ai/decide", c.reply);
        auto s = settings_for(fresh);
        EXPECT_EQ(ask(s), c.expect) << c.reply.status << " " << c.reply.body;
        EXPECT_EQ(fresh.request_count(), c.attempts) << c.reply.status << " " << c.reply.body;
    }
}

// Each of the first three settings lacks one precondition, and the zero count shows that the
// refusal comes before any network traffic.
TEST_F(AppClass, NoRequestWithoutSwitchAddressOrCredential) {
    server.on("POST", "/api/ai/decide", test::Reply::json(200, answer("code", 0.9)));
    auto off = settings_for(server);
    off.decision_features.smart_auto_switch = false;
    auto no_url = settings_for(server);
    // Trimming the spaces and the slash leaves no address at all.
    no_url.recipe_library_url = "  /  ";
    auto no_token = settings_for(server);
    // A blank token counts as none, and settings_for() sets no account token to fall back on.
    no_token.device_token = "   ";
    for (const auto& s : {off, no_url, no_token}) EXPECT_EQ(ask(s), std::nullopt);
    EXPECT_EQ(server.request_count(), 0u);

    // A mode the user removed is never chosen.
    auto removed = settings_for(server);
    removed.removed_builtin_ids = {"coding"};
    EXPECT_EQ(ask(removed), std::nullopt);
    EXPECT_EQ(app_class_mode_id(removed, "code"), std::nullopt);
}

}  // namespace
}  // namespace orvel::app
