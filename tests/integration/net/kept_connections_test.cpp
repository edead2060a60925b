// Clients with a connection pool against a loopback TLS server that counts
// the connections it accepts: requests within the idle limit share one
// connection, a later one opens a new connection, and what a server or a
// cancel does to a kept connection never costs the next request.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "net/connection_pool.hpp"
#include "net/http.hpp"
#include "peers/peer_process.hpp"
#include "peers/tls_http_server.hpp"
#include "runtime/cancellation.hpp"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TlsHttpServer;

// GoogleTest builds a new fixture for each test, so the server's counters start afresh and the
// tests can compare them with absolute numbers. The pool is not part of the fixture: each test
// hands its own to options(), and that choice decides which requests can share a connection.
class KeptConnections : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("POST", "/v1/chat/completions", Reply::json(200, {{"ok", true}}));
        // The delay keeps this request waiting long enough for another thread to cancel it before
        // the reply comes.
        server.on("GET", "/slow", Reply::json(200, {{"late", true}}).after(5s));
    }
    // A null pool is allowed and gives a client that keeps no connections. The CA file is needed
    // for the handshake to succeed, since the server's certificate comes from the test's own
    // authority.
    ClientOptions options(std::shared_ptr<ConnectionPool> pool) const {
        ClientOptions o;
        o.timeout = 20s;
        o.connect_timeout = 4s;
        o.ca_file = server.ca_file();
        o.pool = std::move(pool);
        return o;
    }
    static Request post(const TlsHttpServer& at) {
        Request r = Request::post(at.url("/v1/chat/completions"));
        r.set_json({{"n", 1}});
        return r;
    }
    // ASSERT_TRUE guards the dereference below but returns only from this helper. The calling test
    // goes on to its count checks after a failed request.
    static void expect_ok(const HttpClient& client, const Request& request) {
        auto reply = client.send(request);
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->status, 200);
    }
    TlsHttpServer server;
};

TEST_F(KeptConnections, FiveRequestsWithinTheIdleLimitShareOneConnection) {
    HttpClient client(options(std::make_shared<ConnectionPool>(kPoolIdleLimit)));
    for (int i = 0; i < 5; ++i) expect_ok(client, post(server));
    EXPECT_EQ(server.request_count(), 5u);
    EXPECT_EQ(server.accepted_connections(), 1u);
    EXPECT_EQ(server.handshakes(), 1u);
}

TEST_F(KeptConnections, WithoutAPoolEveryRequestPaysItsOwnHandshake) {
    HttpClient client(options(nullptr));
    for (int i = 0; i < 3; ++i) expect_ok(client, post(server));
    EXPECT_EQ(server.accepted_connections(), 3u);
    EXPECT_EQ(server.handshakes(), 3u);
}

TEST_F(KeptConnections, AfterTheIdleLimitTheNextRequestOpensANewConnection) {
    constexpr auto kIdle = 300ms;
    HttpClient client(options(std::make_shared<ConnectionPool>(kIdle)));
    expect_ok(client, post(server));
    expect_ok(client, post(server));
    EXPECT_EQ(server.accepted_connections(), 1u);
    // The idle limit itself is what this waits out.
    std::this_thread::sleep_for(kIdle + 150ms);
    expect_ok(client, post(server));
    EXPECT_EQ(server.accepted_connections(), 2u);
    // The count stays at 2 because the replacement connection was kept in its turn.
    expect_ok(client, post(server));
    EXPECT_EQ(server.accepted_connections(), 2u);
}

TEST_F(KeptConnections, CopiesAndClientsOfOnePoolShareItsConnections) {
    // The options copy the shared pointer, so all three clients below refer to this one pool even
    // though their time-outs differ.
    auto pool = std::make_shared<ConnectionPool>(kPoolIdleLimit);
    HttpClient first(options(pool));
    ClientOptions other = options(pool);
    other.timeout = 45s;  // another provider's time-out, the same connections
    HttpClient second(other);
    const HttpClient copy = first;
    expect_ok(first, post(server));
    expect_ok(second, post(server));
    expect_ok(copy, post(server));
    EXPECT_EQ(server.accepted_connections(), 1u);

    // Another pool keeps connections of its own.
    HttpClient apart(options(std::make_shared<ConnectionPool>(kPoolIdleLimit)));
    expect_ok(apart, post(server));
    EXPECT_EQ(server.accepted_connections(), 2u);
}

TEST_F(KeptConnections, ConcurrentRequestsFromManyThreadsAllSucceedAndReuse) {
    const HttpClient client(options(std::make_shared<ConnectionPool>(kPoolIdleLimit)));
    constexpr int kThreads = 4;
    constexpr int kEach = 6;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // The threads call send() on one const client at the same time. Comparing the
                // whole body as well as the status would also catch a reply that got mixed with
                // another one.
                auto reply = client.send(post(server));
                if (reply && reply->status == 200 && reply->body == R"({"ok":true})") ++good;
            }
        });
    }
    // The threads use locals by reference, and the totals are final only after they have all been
    // joined. They come to 4 * 6 = 24.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kThreads * kEach));
    // A connection serves one request at a time: at most one per thread.
    EXPECT_GE(server.accepted_connections(), 1u);
    EXPECT_LE(server.accepted_connections(), static_cast<std::size_t>(kThreads));
}

TEST_F(KeptConnections, AConnectionTheServerClosedIsReplacedWithoutAnError) {
    HttpClient client(options(std::make_shared<ConnectionPool>(kPoolIdleLimit)));
    expect_ok(client, post(server));
    // The first reply has been read in full by now, so the server closes a connection that sits
    // unused in the pool. The next request must cope with finding it dead.
    server.close_idle_connections();
    expect_ok(client, post(server));
    EXPECT_EQ(server.accepted_connections(), 2u);
    expect_ok(client, post(server));
    EXPECT_EQ(server.accepted_connections(), 2u);
}

TEST_F(KeptConnections, ACancelledRequestLeavesThePoolUsable) {
    HttpClient client(options(std::make_shared<ConnectionPool>(kPoolIdleLimit)));
    expect_ok(client, post(server));
    Request slow = Request::get(server.url("/slow"));
    runtime::CancellationToken token;
    slow.cancel = token;
    std::thread canceller([&] {
        // The first post counts as request 1 and the slow one as request 2. Waiting for 2 makes
        // sure the cancel hits a request that has reached the server, not one still to be sent.
        ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 2; }, 10s));
        token.cancel();
    });
    auto reply = client.send(slow);
    // The join comes before the assertions because a failed ASSERT returns at once, and destroying
    // a thread that is still joinable ends the whole process.
    canceller.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::Cancelled);
    expect_ok(client, post(server));
    expect_ok(client, post(server));
    // One post, the cancelled request and two more posts make 4, so nothing was sent twice.
    EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(KeptConnections, AClientTrustsOnlyTheAuthorityItWasGiven) {
    ClientOptions o = options(std::make_shared<ConnectionPool>(kPoolIdleLimit));
    o.ca_file.reset();  // the system store knows nothing of the test's authority
    auto reply = HttpClient(o).send(post(server));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::Tls) << reply.error().message;
}

}  // namespace
}  // namespace orvel::net
