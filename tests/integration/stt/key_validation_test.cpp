/*
 * Checks API key validation against a local server: which request each vendor's key produces, how
 * the reply becomes a result, and what is logged. A result has three outcomes: true for an
 * accepted key, false for a provider that has no check, and an error for a refused key or a failed
 * transport. The tests call a blocking helper that spawns the validation coroutine and waits on a
 * future, with all vendor addresses pointed at the same server.
 */
#include "stt/cloud/key_validation.hpp"

#include <gtest/gtest.h>

#include <future>

#include "stt_peers.hpp"

namespace orvel::stt {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

// The addresses are set by position, so the list must keep the order of the fields in the options.
// Gemini is last and the one whose base includes a version path. Since all seven lead to one
// server, tests tell vendors apart by path and header.
KeyCheckOptions at(const HttpServer& server, std::chrono::milliseconds timeout = 10s) {
    const std::string base = server.base_url();
    KeyCheckOptions o;
    o.urls = {base, base, base, base, base, base, base + "/v1beta"};
    o.timeout = timeout;
    return o;
}

Result<bool> check(std::string provider, std::string key, KeyCheckOptions options) {
    std::promise<Result<bool>> done;
    auto fut = done.get_future();
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // its parameters in its own frame. Captures would live in the temporary lambda, which is gone
    // once this statement ends.
    runtime::spawn(
        [](std::string p, std::string k, KeyCheckOptions o,
           std::promise<Result<bool>>& out) -> runtime::Task<void> {
            out.set_value(co_await validate_api_key(std::move(p), std::move(k), std::move(o)));
        }(std::move(provider), std::move(key), std::move(options), done),
        "key check test");
    // The wait is longer than the 10 s default limit of a check, so a slow check reports its own
    // time-out first.
    if (fut.wait_for(30s) != std::future_status::ready) return fail("key check never finished");
    return fut.get();
}

TEST(KeyValidation, EveryVendorsRequest) {
    struct Case {
        std::string provider;
        std::string path;
        std::string header;
        std::string value;  // for the key " k1 " (HTTP drops the trailing space)
    };
    // OpenAI and Groq send the key as given, so the blank before "k1" follows the one after
    // "Bearer" and makes two. xAI and Deepgram trim it first, leaving a single blank.
    const Case cases[] = {
        {"openai", "/v1/models", "Authorization", "Bearer  k1"},
        {"groq", "/openai/v1/models", "Authorization", "Bearer  k1"},
        {"xai", "/v1/models", "Authorization", "Bearer k1"},
        {"deepgram", "/v1/projects", "Authorization", "Token k1"},
        {"assemblyai", "/v2/account", "Authorization", "k1"},
        {"elevenlabs", "/v1/user", "xi-api-key", "k1"},
        // The key travels in its header form, never in the URL.
        {"gemini", "/v1beta/models", "x-goog-api-key", "k1"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        // A 204 without a body is enough for true, so acceptance rests on the status and not on
        // anything in the reply.
        server.on("GET", c.path, Reply::text(204, ""));
        auto r = check(c.provider, " k1 ", at(server));
        ASSERT_TRUE(r) << c.provider << ": " << r.error().to_string();
        EXPECT_TRUE(*r) << c.provider;
        const auto req = server.requests().at(0);
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, c.path) << c.provider;
        EXPECT_EQ(req.header(c.header), c.value) << c.provider;
        EXPECT_TRUE(req.body.empty());
    }
}

TEST(KeyValidation, ProvidersWithoutACheck) {
    HttpServer server;
    // Ids are matched exactly, so "OpenAI" is as unknown as the empty id. The result is a
    // successful false, not an error, and no request may go out.
    for (const char* id : {"orvel_cloud", "anthropic", "local", "OpenAI", ""}) {
        auto r = check(id, "k", at(server));
        ASSERT_TRUE(r) << id;
        EXPECT_FALSE(*r) << id;
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(KeyValidation, RejectedKeyAndLogLines) {
    HttpServer server;
    server.on("GET", "/v1/models", Reply::json(401, {{"error", "bad key"}}));
    test::CapturedLog::instance().clear();
    auto r = check("openai", "sk-x", at(server));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "API returned 401 Unauthorized");
    std::vector<std::string> got;
    // Filtering by target keeps lines of other parts, such as the HTTP layer, out of the exact
    // comparison below. The reply's "bad key" text must not appear in these lines.
    for (const auto& l : test::CapturedLog::instance().lines()) {
        if (l.target == "orvel_voice::stt::openai") got.push_back(l.message);
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"Validating OpenAI API key...",
                                        "OpenAI API response status: 401 Unauthorized",
                                        "OpenAI API key validation failed: 401 Unauthorized"}));

    server.on("GET", "/v1/projects", Reply::text(503, "later"));
    test::CapturedLog::instance().clear();
    EXPECT_EQ(check("deepgram", "k", at(server)).error().to_string(),
              "API returned 503 Service Unavailable");
    // Unlike OpenAI, a failed Deepgram check writes no log line under any target; the caller just
    // gets the error.
    EXPECT_TRUE(test::CapturedLog::instance().lines().empty());

    server.on("GET", "/openai/v1/models", Reply::json(200, {{"data", nlohmann::json::array()}}));
    test::CapturedLog::instance().clear();
    EXPECT_TRUE(*check("groq", "k", at(server)));
    EXPECT_EQ(
        test::CapturedLog::instance().count_starting_with("Groq API key validation successful"),
        1u);
}

TEST(KeyValidation, TimeOutsAndClosedPortsNeverShowTheKey) {
    HttpServer server;
    server.on("GET", "/v1beta/models", Reply::json(200, {}).after(3s));
    const std::string key = "AIza-very-SECRET";
    // The reply is due after 3 s and the limit is 300 ms, so the client has to give up first.
    auto slow = check("gemini", key, at(server, 300ms));
    ASSERT_FALSE(slow);
    EXPECT_NE(slow.error().to_string().find("timed out"), std::string::npos)
        << slow.error().to_string();
    EXPECT_EQ(slow.error().to_string().find(key), std::string::npos);

    // Just the Gemini address is replaced, which is enough as no other vendor is asked. Nothing
    // listens on the chosen port, so the connection fails before any HTTP exchange.
    KeyCheckOptions closed;
    closed.urls.gemini =
        "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/v1beta";
    auto refused = check("gemini", key, closed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string().find(key), std::string::npos);
}

}  // namespace
}  // namespace orvel::stt
