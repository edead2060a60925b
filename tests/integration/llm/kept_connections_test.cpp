// The completion and decide clients keep their connections: polish requests
// and decide calls within the idle limit reach a loopback TLS service over
// one connection, and after the limit a new one is made.
#include <gtest/gtest.h>

#include <thread>

#include "llm/chat_completion.hpp"
#include "llm/decision_typesafe.hpp"
#include "llm/llm_http.hpp"
#include "peers/tls_http_server.hpp"

namespace orvel::llm {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// The double braces around the choice make an array holding one object, so the text sits at
// choices[0].message.content, and polish() compares against it.
const nlohmann::json kPolishAnswer = {
    {"choices",
     {{{"message", {{"role", "assistant"}, {"content", "Polished."}}},
       {"finish_reason", "stop"}}}}};

// GoogleTest builds a new fixture for each test, so the service's connection and request counts
// start afresh each time.
class KeptPolishConnections : public ::testing::Test {
protected:
    void SetUp() override {
        service.on("POST", "/v1/chat/completions", Reply::json(200, kPolishAnswer));
        service.on("POST", "/api/ai/decide",
                   Reply::json(200, {{"answers", nlohmann::json::object()}}));
    }
    // The options come in by value, so adding the service's CA file leaves the caller's copy as it
    // was.
    net::HttpClient client_with(net::ClientOptions options) const {
        options.ca_file = service.ca_file();
        return net::HttpClient(std::move(options));
    }
    // A failed ASSERT_TRUE returns from this helper only; the calling test goes on to its counts.
    void polish(const net::HttpClient& client) {
        auto done = runtime::block_on(post_openai_chat_completion(
            client, "openai", service.url("/v1"), "sk-test", "stand-in-model", "Polish this.",
            "hello world", std::nullopt, 0.2f, kPlainMaxTokens));
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(done->text, "Polished.");
    }
    test::TlsHttpServer service;
};

TEST_F(KeptPolishConnections, FivePolishRequestsWithinTheIdleLimitUseOneConnection) {
    const auto options = llm_client_options();
    ASSERT_TRUE(options.pool);
    EXPECT_EQ(options.pool->idle_limit(), 90s);
    const auto client = client_with(options);
    // block_on finishes one request before the next starts, so the connection is free again each
    // time.
    for (int i = 0; i < 5; ++i) polish(client);
    EXPECT_EQ(service.request_count(), 5u);
    EXPECT_EQ(service.accepted_connections(), 1u);
    EXPECT_EQ(service.handshakes(), 1u);
}

TEST_F(KeptPolishConnections, AfterTheIdleLimitTheNextPolishConnectsAgain) {
    constexpr auto kIdle = 300ms;
    const auto client = client_with(llm_client_options(kIdle));
    polish(client);
    // This second request shows that reuse works under the short limit too; without it, a client
    // that never reused would also reach two connections below.
    polish(client);
    EXPECT_EQ(service.accepted_connections(), 1u);
    // Waiting out the idle limit is the point of this test.
    std::this_thread::sleep_for(kIdle + 150ms);
    polish(client);
    // 450 ms of sleep exceeds the 300 ms limit, so the count rises from 1 to 2.
    EXPECT_EQ(service.accepted_connections(), 2u);
}

TEST_F(KeptPolishConnections, DecideCallsShareTheirConnectionToo) {
    const auto options = decision::decide_client_options();
    ASSERT_TRUE(options.pool);
    EXPECT_EQ(options.pool->idle_limit(), 90s);
    const auto client = client_with(options);
    decision::DecideTransport transport;
    // The lambda holds one client, so all three sends go through it.
    transport.send = [client](net::Request request) {
        return send_request(client, std::move(request));
    };
    // The task ends at once, so a pause asked for by the caller costs no time.
    transport.pause = [](std::chrono::milliseconds) -> runtime::Task<void> { co_return; };
    const decision::DecideTarget target{service.url("/api/ai/decide"), "bearer-1", "device-1"};
    for (int i = 0; i < 3; ++i) {
        auto reply = runtime::block_on(decision::post_json_timeout(
            transport, target, {{"model", "wuxel-flash"}}, decision::kDecideAttemptTimeout));
        ASSERT_TRUE(reply) << reply.error().message();
    }
    // Exactly three requests for three calls also shows that none was sent twice.
    EXPECT_EQ(service.request_count(), 3u);
    EXPECT_EQ(service.accepted_connections(), 1u);
}

}  // namespace
}  // namespace orvel::llm
