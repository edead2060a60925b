/*
 * Exercises the HTTP client over real loopback connections, with a scripted server that records
 * what it receives. A test registers replies for method and path, sends a request, and then
 * compares the reply or error with what the server saw. Replies with any HTTP status count as
 * successful results; errors stand for transfers that were refused, broken, timed out or
 * cancelled. One test covers the server's own routing, since the others lean on it. Tests that
 * cancel use a second thread, which must be joined before the checks.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "net/body_text.hpp"
#include "net/http.hpp"
#include "peers/http_server.hpp"
#include "runtime/runtime.hpp"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

// Binary data with everything a naive multipart writer gets wrong.
std::string awkward_bytes() {
    std::string s = "RIFF";
    // The explicit length of 16 keeps the leading zero bytes; without it the string would end at
    // the first one and be empty. The text looks like a multipart delimiter, which must pass as
    // plain data.
    s += std::string("\0\0\r\n--boundary\r\n", 16);
    // Sixteen rounds through all 256 byte values.
    for (int i = 0; i < 4096; ++i) s.push_back(static_cast<char>(i % 256));
    return s;
}

TEST(HttpClient, MultipartPartsArriveInOrderWithRepeatedNames) {
    HttpServer server;
    server.on("POST", "/v1/audio/transcriptions", Reply::json(200, {{"text", "hi"}}));

    const std::string wav = awkward_bytes();
    Multipart form;
    // Covers the awkward cases next to the file: an empty value, a line break, a non-ASCII letter
    // and a name used three times. The three "keywords" must stay separate parts in this order.
    form.add_file("file", wav, "audio.wav", "audio/wav")
        .add_text("model", "gpt-transcribe")
        .add_text("response_format", "json")
        .add_text("languages[]", "")
        .add_text("prompt", "alpha, beta\nline two")
        .add_text("keywords", "alpha")
        .add_text("keywords", "beta")
        .add_text("keywords", "caf\xC3\xA9");
    Request req = Request::post(server.url("/v1/audio/transcriptions"));
    req.set_multipart(form);

    auto reply = HttpClient().send(req);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200);

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].header("content-type")->starts_with("multipart/form-data; boundary="));
    auto parts = reqs[0].parts();
    ASSERT_EQ(parts.size(), form.parts().size());
    // Compared by position, not by name, so that swapped or merged parts are noticed.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& sent = form.parts()[i];
        EXPECT_EQ(parts[i].name, sent.name) << i;
        EXPECT_EQ(parts[i].data, sent.data) << i;
        EXPECT_EQ(parts[i].file_name, sent.file_name) << i;
        EXPECT_EQ(parts[i].content_type, sent.content_type) << i;  // text fields carry none
    }
}

TEST(HttpClient, HeadersJsonBodyAndUserAgent) {
    HttpServer server;
    server.on("POST", "/chat/completions", Reply::json(200, {{"ok", true}}));

    // create() reports an unusable option as an error, while the plain constructor has no result
    // to check.
    auto client = HttpClient::create({.user_agent = "OrvelVoice/1.0.0-beta.5"});
    ASSERT_TRUE(client);
    Request req = Request::post(server.url("/chat/completions"));
    req.add_header("Authorization", "Bearer sk-test")
        .add_header("X-Title", "Orvel")
        .add_header("X-Empty", "")
        .set_json({{"model", "m"}, {"stream", true}, {"text", "caf\xC3\xA9 \"q\""}});
    auto reply = client->send(req);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(nlohmann::json::parse(reply->body), nlohmann::json({{"ok", true}}));
    // Header names are matched without regard to case, here in the reply and below in the request.
    EXPECT_EQ(reply->header("CONTENT-TYPE"), "application/json");

    auto got = server.requests().at(0);
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(got.header("x-title"), "Orvel");
    // A header with an empty value must still be sent, not dropped.
    EXPECT_EQ(got.header("x-empty"), "");
    EXPECT_EQ(got.header("user-agent"), "OrvelVoice/1.0.0-beta.5");
    EXPECT_EQ(got.header("content-type"), "application/json");
    // "Expect: 100-continue" would make the client hold back the body until the server agrees,
    // which costs a wait with servers that do not answer it.
    EXPECT_FALSE(got.header("expect"));
    EXPECT_EQ(got.json()["text"], "caf\xC3\xA9 \"q\"");
    EXPECT_EQ(got.json()["stream"], true);
}

TEST(HttpClient, RawBodyGoesUpWholeWithItsOwnType) {
    HttpServer server;
    server.on("POST", "/api/ai/transcribe", Reply::json(200, {{"text", " hi "}}));
    // 3 MiB, too much for a single small write, so the body has to go up in several steps.
    std::string wav(3 << 20, '\0');
    // 31 is odd, so the values run through all 256 bytes before repeating: 0, 31, 62 and so on,
    // with index 9 giving 279 - 256 = 23. A lost or shifted block therefore shows up.
    for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = static_cast<char>((i * 31) & 0xFF);

    Request req = Request::post(server.url("/api/ai/transcribe"));
    req.set_body(wav, "audio/wav");
    auto reply = HttpClient().send(req);
    ASSERT_TRUE(reply) << reply.error().message;
    auto got = server.requests().at(0);
    EXPECT_EQ(got.header("content-type"), "audio/wav");
    // Compared as a bool so that a failure does not print megabytes of binary data.
    EXPECT_EQ(got.body == wav, true);

    // A body without a type must not be labelled as a url-encoded form.
    Request bare = Request::post(server.url("/api/ai/transcribe"));
    bare.set_body("raw", "");
    ASSERT_TRUE(HttpClient().send(bare));
    EXPECT_FALSE(server.requests().at(1).header("content-type"));
}

TEST(HttpClient, MethodsReachTheServerAsNamed) {
    HttpServer server;
    for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"}) {
        server.on(m, "/r", Reply::text(200, "body"));
    }
    // The same order as the routes above; the indices into the recorded requests further down
    // depend on it.
    for (Method m :
         {Method::Get, Method::Post, Method::Put, Method::Patch, Method::Delete, Method::Head}) {
        Request req;
        req.method = m;
        req.url = server.url("/r");
        if (m == Method::Put || m == Method::Patch) req.set_json({{"x", 1}});
        auto reply = HttpClient().send(req);
        ASSERT_TRUE(reply) << method_name(m) << ": " << reply.error().message;
        EXPECT_EQ(reply->status, 200);
        // A reply to HEAD has no body, even though the route is set up with one. The client must
        // not wait for it.
        EXPECT_EQ(reply->body, m == Method::Head ? "" : "body") << method_name(m);
    }
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 6u);
    EXPECT_EQ(reqs[2].method, "PUT");
    EXPECT_EQ(reqs[2].json()["x"], 1);
    EXPECT_EQ(reqs[3].method, "PATCH");
    EXPECT_EQ(reqs[4].method, "DELETE");
}

TEST(HttpClient, QueryValuesArriveDecodedAsSent) {
    HttpServer server;
    server.on("GET", "/v1beta/models", Reply::json(200, nlohmann::json::object()));
    // Holds characters that would split or end a query if sent as they are: "&" and "=" between
    // pairs, "#" before a fragment. The repeated name and the empty value must survive in order.
    const std::vector<std::pair<std::string, std::string>> query = {{"key", "a+b c&d=e"},
                                                                    {"keyterm", "caf\xC3\xA9"},
                                                                    {"keyterm", "#hash/slash?"},
                                                                    {"empty", ""}};
    Request req = Request::get(server.url("/v1beta/models"));
    req.query = query;
    ASSERT_TRUE(HttpClient().send(req));
    auto got = server.requests().at(0);
    EXPECT_EQ(got.path, "/v1beta/models");
    EXPECT_EQ(got.query, query);
    // Spaces as %20 and plus signs encoded: no server reads them as each other.
    EXPECT_NE(got.raw_query.find("a%2Bb%20c%26d%3De"), std::string::npos) << got.raw_query;
}

TEST(HttpClient, RefusesLineBreaksInHeadersBeforeSendingAnything) {
    HttpServer server;
    server.on("GET", "/x", Reply::text(200, "ok"));
    Request req = Request::get(server.url("/x"));
    // A line break inside a value would start a new header line on the wire, so the request is
    // refused as a whole.
    req.add_header("Authorization", "Bearer key\r\nX-Injected: yes");
    auto reply = HttpClient().send(req);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::InvalidRequest);
    // The message must not repeat the header's value, which may be a credential.
    EXPECT_EQ(reply.error().message.find("key"), std::string::npos);
    EXPECT_EQ(server.request_count(), 0u);

    // The user agent ends up in a header as well, so the same rule holds for it, and a lone "\n"
    // is enough to be refused.
    auto client = HttpClient::create({.user_agent = "Agent\nX-Injected: yes"});
    EXPECT_FALSE(client);
}

TEST(HttpClient, ReasonPhraseComesFromOwnTable) {
    HttpServer server;
    Reply odd = Reply::text(404, "missing");
    // A phrase of the server's own, which status_text() must ignore in favour of the standard one
    // for 404.
    odd.reason = "Nope Gone Away";
    server.on("GET", "/missing", odd);
    Reply bare = Reply::text(503, "down");
    bare.reason = "";
    server.on("GET", "/down", bare);
    // 599 has no standard phrase, so the text is the bare number with no trailing space.
    Reply unknown = Reply::text(599, "strange");
    server.on("GET", "/strange", unknown);

    struct Case {
        const char* path;
        int status;
        const char* text;
    };
    for (const Case& c :
         {Case{"/missing", 404, "404 Not Found"}, Case{"/down", 503, "503 Service Unavailable"},
          Case{"/strange", 599, "599"}}) {
        auto reply = HttpClient().send(Request::get(server.url(c.path)));
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->status_text(), c.text);
        EXPECT_FALSE(reply->ok());
    }
}

TEST(HttpClient, FailuresAreToldApart) {
    HttpServer server;
    // Sends nothing at all for 3 s, not even the head, whereas the next route sends its head and
    // then 30 pieces over about 3 s. Both outlast the 600 ms limit used below, but only the second
    // has head_received set.
    server.on("GET", "/silent", Reply::text(200, "late").after(3s));
    server.on("GET", "/trickle", Reply::slow("x", 30, 100ms));
    Reply cut = Reply::text(200, std::string(50, 'a'));
    cut.content_length = 100;  // announces more than it sends, then closes
    server.on("GET", "/cut", cut);
    server.on("GET", "/drop", Reply::dropped());
    // A port with no listener, so the connection is refused rather than left to time out.
    const std::string closed = fmt::format("http://127.0.0.1:{}/x", test::unused_loopback_port());

    // head_received tells whether the reply's head had arrived when the transfer failed. It
    // separates pairs of the same kind, such as the two time-outs.
    struct Case {
        const char* name;
        std::string url;
        HttpErrorKind kind;
        bool head_received;
    };
    // Only the time-out cases get a short time-out, so a slow machine cannot
    // turn another failure into a time-out.
    const Case cases[] = {
        {"nothing listening", closed, HttpErrorKind::Connect, false},
        {"no reply in time", server.url("/silent"), HttpErrorKind::Timeout, false},
        {"body too slow", server.url("/trickle"), HttpErrorKind::Timeout, true},
        {"body cut short", server.url("/cut"), HttpErrorKind::Other, true},
        {"closed before replying", server.url("/drop"), HttpErrorKind::Other, false},
        {"TLS to a plain server", "https://127.0.0.1:" + std::to_string(server.port()) + "/x",
         HttpErrorKind::Tls, false},
        {"unknown host", "http://no-such-host.invalid/x", HttpErrorKind::Dns, false},
        {"not http", "ftp://127.0.0.1/x", HttpErrorKind::InvalidRequest, false},
    };
    for (const auto& c : cases) {
        const bool expect_timeout = c.kind == HttpErrorKind::Timeout;
        HttpClient client({.timeout = expect_timeout ? 600ms : 20s, .connect_timeout = 10s});
        auto reply = client.send(Request::get(c.url));
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().kind, c.kind) << c.name << ": " << reply.error().message;
        EXPECT_EQ(reply.error().head_received, c.head_received) << c.name;
        // Once the head is in, the error still carries the status, even though the body failed.
        if (c.head_received) {
            EXPECT_EQ(reply.error().status, 200) << c.name;
        }
        EXPECT_EQ(reply.error().is_timeout(), c.kind == HttpErrorKind::Timeout);
        EXPECT_EQ(reply.error().is_connect(), c.kind == HttpErrorKind::Connect);
        EXPECT_FALSE(reply.error().message.empty());
    }
}

TEST(HttpClient, ErrorTextsNeverCarryTheQuery) {
    // One secret is written into the URL and the other added through add_query, so both ways into
    // the query are covered. Both contain "SECRET", and a single search finds either.
    const std::string url = fmt::format("http://127.0.0.1:{}/v1beta/models?key=SECRETKEY",
                                        test::unused_loopback_port());
    Request req = Request::get(url);
    req.add_query("token", "SECRETTOKEN");
    auto reply = HttpClient().send(req);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message.find("SECRET"), std::string::npos) << reply.error().message;
}

TEST(HttpClient, RequestTimeoutOverridesTheClients) {
    HttpServer server;
    server.on("GET", "/slow", Reply::text(200, "done").after(400ms));
    // The reply takes 400 ms, so the client's own 100 ms fails first. The request's 5 s must then
    // replace that limit; taking the smaller of the two would fail again.
    HttpClient client({.timeout = 100ms});
    Request req = Request::get(server.url("/slow"));
    EXPECT_EQ(client.send(req).error().kind, HttpErrorKind::Timeout);
    req.timeout = 5s;
    auto reply = client.send(req);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "done");
}

TEST(HttpClient, FollowsRedirectsAndReportsOnlyTheFinalHead) {
    HttpServer server;
    server.on("GET", "/old", Reply::text(302, "").header("Location", "/new"));
    server.on("GET", "/new", Reply::text(200, "moved here"));
    auto reply = HttpClient().send(Request::get(server.url("/old")));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "moved here");

    // With following switched off, the redirect itself is the result, and its Location can be read
    // by the caller.
    auto no_follow = HttpClient({.follow_redirects = false}).send(Request::get(server.url("/old")));
    ASSERT_TRUE(no_follow);
    EXPECT_EQ(no_follow->status, 302);
    EXPECT_EQ(no_follow->header("location"), "/new");
}

// A request as a cloud client sends it: its credential in a header of the
// service's own, the bearer form and a cookie, next to content headers.
Request credentialed_post(const std::string& url) {
    Request r = Request::post(url);
    r.add_header("Authorization", "Bearer secret-token")
        .add_header("xi-api-key", "secret-key")
        .add_header("Cookie", "session=secret-cookie")
        .add_header("Accept", "application/json");
    r.set_body("{\"q\":1}", "application/json");
    return r;
}

TEST(HttpClient, RedirectToTheSameOriginKeepsTheCredentials) {
    HttpServer server;
    // A relative Location stays on the same scheme, host and port, so the second request goes to
    // the same origin.
    server.on("POST", "/old", Reply::text(307, "").header("Location", "/new?x=1"));
    server.on("POST", "/new", Reply::text(200, "ok"));
    auto reply = HttpClient().send(credentialed_post(server.url("/old")));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "ok");
    ASSERT_EQ(server.request_count(), 2u);
    const auto hop = server.requests()[1];
    // The query comes from the Location header and must be carried over to the new target.
    EXPECT_EQ(hop.target, "/new?x=1");
    EXPECT_EQ(hop.header("authorization"), "Bearer secret-token");
    EXPECT_EQ(hop.header("xi-api-key"), "secret-key");
    EXPECT_EQ(hop.body, "{\"q\":1}");
}

TEST(HttpClient, RedirectToAnotherOriginNeverCarriesTheCredentials) {
    HttpServer service;
    HttpServer elsewhere;  // another port: another origin
    // The Location is an absolute URL that differs from the first server only in its port, so
    // comparing host names alone would not notice the change.
    service.on("POST", "/v1/speech",
               Reply::text(307, "").header("Location", elsewhere.url("/take")));
    elsewhere.on("POST", "/take", Reply::text(200, "taken"));
    auto reply = HttpClient().send(credentialed_post(service.url("/v1/speech")));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "taken");
    ASSERT_EQ(elsewhere.request_count(), 1u);
    const auto hop = elsewhere.requests()[0];
    EXPECT_EQ(hop.method, "POST");
    EXPECT_EQ(hop.body, "{\"q\":1}");  // 307 repeats the request
    EXPECT_EQ(hop.header("authorization"), std::nullopt);
    // A service's own header name is not a standard credential header, so a filter that knows only
    // Authorization and Cookie would let it through.
    EXPECT_EQ(hop.header("xi-api-key"), std::nullopt);
    EXPECT_EQ(hop.header("cookie"), std::nullopt);
    // Headers that merely describe the content still go along, because the repeated body needs
    // them.
    EXPECT_EQ(hop.header("accept"), "application/json");
    EXPECT_EQ(hop.header("content-type"), "application/json");
}

TEST(HttpClient, RedirectMethodRules) {
    struct Case {
        int status;
        const char* method_after;
        bool body_kept;
    };
    // After 301, 302 and 303 a POST goes on as a GET without its body; 307 and 308 repeat the
    // method and the body unchanged.
    for (const Case c : {Case{301, "GET", false}, Case{302, "GET", false}, Case{303, "GET", false},
                         Case{307, "POST", true}, Case{308, "POST", true}}) {
        SCOPED_TRACE(c.status);
        HttpServer server;
        server.on("POST", "/old", Reply::text(c.status, "").header("Location", "/new"));
        // Registered only for the expected method, so a request with another one does not get the
        // 200.
        server.on(c.method_after, "/new", Reply::text(200, "here"));
        auto reply = HttpClient().send(credentialed_post(server.url("/old")));
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_EQ(reply->status, 200);
        ASSERT_EQ(server.request_count(), 2u);
        const auto hop = server.requests()[1];
        EXPECT_EQ(hop.method, c.method_after);
        EXPECT_EQ(hop.body.empty(), !c.body_kept);
        // Content-Type describes the body and has to go when the body goes.
        EXPECT_EQ(hop.header("content-type").has_value(), c.body_kept);
    }
}

TEST(HttpClient, EndlessRedirectsEndInAnError) {
    HttpServer server;
    server.on("GET", "/loop", Reply::text(302, "").header("Location", "/loop"));
    auto reply = HttpClient({.max_redirects = 3}).send(Request::get(server.url("/loop")));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "transfer failed: more than 3 redirects");
    // The first request plus three followed redirects make four; the redirect in the fourth reply
    // is one too many and is not followed.
    EXPECT_EQ(server.request_count(), 4u);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // Copied into a string, because the pointer from getenv may no longer be valid after the
        // setenv below.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was not set before is removed again, since unset and empty are not the
        // same.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HttpClient, ProxyFromTheEnvironmentButNeverForLoopback) {
    HttpServer proxy;
    // A client sends a proxy the full URL in the request line, so the route is registered under
    // the URL instead of a path.
    proxy.on("GET", "http://speech.example.test/v1/models", Reply::text(200, "via proxy"));
    HttpServer local;
    local.on("GET", "/inference", Reply::text(200, "direct"));
    ScopedEnv http_proxy("http_proxy", proxy.base_url());
    // Overridden too, so that an exception list from the machine running the test cannot decide
    // whether the proxy is used.
    ScopedEnv no_proxy("no_proxy", "");

    auto remote = HttpClient().send(Request::get("http://speech.example.test/v1/models"));
    ASSERT_TRUE(remote) << remote.error().message;
    EXPECT_EQ(remote->body, "via proxy");
    EXPECT_EQ(proxy.requests().at(0).header("host"), "speech.example.test");

    // A local engine is reached directly even with a proxy configured.
    auto engine = HttpClient().send(Request::get(local.url("/inference")));
    ASSERT_TRUE(engine) << engine.error().message;
    EXPECT_EQ(engine->body, "direct");
    // Still one request, so the local one did not pass through the proxy.
    EXPECT_EQ(proxy.request_count(), 1u);
}

TEST(HttpStandIn, RoutesByExactPathBeforePrefix) {
    HttpServer server;
    // The trailing "*" matches any rest of the path. The handler returns that rest:
    // "/v1beta/interactions/abc?key=k" gives "any abc", as the path does not include the query.
    server.on("GET", "/v1beta/interactions/*", [](const test::ReceivedRequest& r) {
        return Reply::text(200,
                           "any " + r.path.substr(std::string("/v1beta/interactions/").size()));
    });
    // Registered after the pattern that also matches it, so it must win by being exact and not by
    // coming first.
    server.on("GET", "/v1beta/interactions/special", Reply::text(200, "exact"));
    // Matches the interaction paths as well, but the longer prefix must win there.
    server.on("GET", "/v1beta/*", Reply::text(200, "shorter prefix"));
    struct Case {
        const char* path;
        const char* body;
    };
    for (const Case& c : {Case{"/v1beta/interactions/abc?key=k", "any abc"},
                          Case{"/v1beta/interactions/special", "exact"},
                          Case{"/v1beta/models", "shorter prefix"}}) {
        auto reply = HttpClient().send(Request::get(server.url(c.path)));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, c.body) << c.path;
    }
    auto missing = HttpClient().send(Request::get(server.url("/other")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(HttpClient, CancelFromAnotherThreadEndsTheWaitAtOnce) {
    HttpServer server;
    server.on("GET", "/silent", Reply::text(200, "never").after(30s));
    runtime::CancellationToken token;
    Request req = Request::get(server.url("/silent"));
    req.cancel = token;
    std::thread canceller([&] {
        // Waits until the request has reached the server, so the cancellation hits the wait for a
        // reply and not the moment before sending.
        server.wait_for_requests(1);
        token.cancel();
    });
    // Both the 30 s reply and the 60 s limit are far off. If the cancellation were missed, the
    // late 200 would arrive and fail the check below.
    auto reply = HttpClient({.timeout = 60s}).send(req);
    canceller.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::Cancelled);

    // An already cancelled token sends nothing.
    auto again = HttpClient().send(req);
    EXPECT_EQ(again.error().kind, HttpErrorKind::Cancelled);
    // req still holds the cancelled token, and the count stays at the one request from before.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, IdleTimeoutCatchesAStallButNotASteadyTrickle) {
    HttpServer server;
    // A piece every 100 ms stays far below the 3 s idle limit set below, so the limit must not
    // strike.
    server.on("GET", "/trickle", Reply::slow("x", 6, 100ms, true));
    server.on("GET", "/stall", Reply::stream({{"first", 0ms}, {"late", 30s}}, true));
    Request trickle = Request::get(server.url("/trickle"));
    trickle.idle_timeout = 3s;
    auto steady = HttpClient({.timeout = 60s}).send(trickle);
    ASSERT_TRUE(steady) << steady.error().message;
    EXPECT_EQ(steady->body, "xxxxxx");

    std::string got;
    StreamHandlers handlers;
    // Returning true asks for more; without that, the transfer would end as cancelled instead of
    // reaching the stall.
    handlers.on_data = [&got](std::string_view piece) {
        got.append(piece);
        return true;
    };
    Request stall = Request::get(server.url("/stall"));
    // The second piece would come after 30 s, so 300 ms without data ends the transfer long before
    // the overall limit of 60 s.
    stall.idle_timeout = 300ms;
    auto stalled = HttpClient({.timeout = 60s}).send_streaming(stall, handlers);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, HttpErrorKind::Timeout);
    EXPECT_EQ(stalled.error().message, "timed out: no data for 300 ms");
    EXPECT_TRUE(stalled.error().head_received);
    EXPECT_EQ(got, "first") << "what came before the stall was delivered";
}

TEST(HttpClient, CancellableAwaitableStillHonoursTheRequestsOwnToken) {
    HttpServer server;
    server.on("GET", "/silent", Reply::text(200, "never").after(30s));
    runtime::CancellationToken token;
    Request req = Request::get(server.url("/silent"));
    req.cancel = token;
    std::thread canceller([&] {
        server.wait_for_requests(1);
        token.cancel();
    });
    // The awaitable has a cancellation path of its own, and it must not displace the token set in
    // the request. block_on holds the test's thread until the result is there, so the cancelling
    // has to come from another one.
    auto reply = runtime::block_on(send_cancellable_async(HttpClient({.timeout = 60s}), req));
    canceller.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::Cancelled);
}

TEST(HttpClient, ErrorBodiesAreKeptAndCanBeCutForLogs) {
    HttpServer server;
    server.on("POST", "/v1/stt", Reply::text(500, std::string(5000, 'e')));
    auto reply = HttpClient().send(Request::post(server.url("/v1/stt")));
    // A 500 is a reply and not a transfer error, so the caller gets its whole body and decides
    // what to do with it.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body.size(), 5000u);
    // The excerpt keeps 200 of the 5000 characters, while the reply itself stays complete.
    EXPECT_EQ(error_body_excerpt(reply->text()), std::string(200, 'e'));
}

TEST(HttpClient, AwaitableFormRunsOnTheBlockingPool) {
    HttpServer server;
    server.on("GET", "/v1/models", Reply::json(200, {{"data", nlohmann::json::array()}}));
    std::promise<HttpResult<Response>> done;
    // The coroutine takes what it needs as parameters, which are kept in its frame. Captures would
    // belong to the temporary lambda and be gone once it first suspends. `done` is passed by
    // reference and has to live until the result is set.
    runtime::spawn(
        [](HttpClient client, std::string url,
           std::promise<HttpResult<Response>>& out) -> runtime::Task<void> {
            // The coroutine is suspended here while the request runs, and continues with the
            // finished result.
            auto reply = co_await send_async(client, Request::get(url));
            EXPECT_TRUE(runtime::in_runtime());  // resumed back on an io thread
            out.set_value(std::move(reply));
        }(HttpClient(), server.url("/v1/models"), done),
        "http test");
    auto fut = done.get_future();
    // A bounded wait, so that a coroutine that never resumes shows up as a failure.
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    auto reply = fut.get();
    // The run time's threads must be joined before the process exits.
    runtime::shutdown();
    // Checked only after the shutdown, because a failing ASSERT returns from the test at once and
    // would skip it.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace orvel::net
