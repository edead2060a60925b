/*
 * Runs stream_events() against a local HTTP server and checks how a reply turns into server-sent
 * events. The reply's bytes are parsed into events, and each event goes to a handler whose return
 * value decides whether reading goes on. Stopping from the handler counts as success, whereas
 * cancelling the request's token is an error. A reply with an error status yields no events and
 * comes back with its body instead.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/sse.hpp"
#include "peers/http_server.hpp"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;
using test::ReplyChunk;

TEST(SseStream, EventsInOrderIncludingOnesSplitAcrossChunks) {
    HttpServer server;
    // The cuts fall at awkward places: inside a JSON value, between the CR and LF of one line end,
    // and inside a data line. The block with only a comment must produce no event, and both CRLF
    // and bare LF must end lines.
    server.on("POST", "/chat/completions",
              Reply::stream({{": keep-alive\r\n\r\n", 0ms},
                             {"data: {\"d\":\"Hel", 50ms},
                             {"lo\"}\r", 50ms},
                             {"\n\r\nevent: delta\ndata: line one\ndata: line", 50ms},
                             {" two\n\n", 50ms},
                             {test::sse_event("[DONE]"), 50ms}},
                            true, "text/event-stream"));

    std::vector<SseEvent> events;
    Request req = Request::post(server.url("/chat/completions"));
    req.set_json({{"stream", true}});
    auto r = stream_events(HttpClient(), req, [&](const SseEvent& e) {
        events.push_back(e);
        return true;
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    // On a successful stream the content goes to the handler only, so the body stays empty.
    EXPECT_TRUE(r->body.empty());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].data, "{\"d\":\"Hello\"}");
    // An event without an `event:` line gets the standard's default name. Two `data:` lines in one
    // event are joined by a newline, as the second event shows.
    EXPECT_EQ(events[0].event, "message");
    EXPECT_EQ(events[1].event, "delta");
    EXPECT_EQ(events[1].data, "line one\nline two");
    EXPECT_EQ(events[2].data, "[DONE]");
    // The test sets no such header, so stream_events() must have added it.
    EXPECT_EQ(server.requests().at(0).header("accept"), "text/event-stream");
}

TEST(SseStream, HandlerSeesEventsAsTheyArriveAndCanStopEarly) {
    HttpServer server;
    std::vector<std::string> raw = {test::sse_event("first"), test::sse_event("[DONE]")};
    // With 30 events still to come after the end mark, the server has plenty left to send when the
    // handler stops.
    for (int i = 0; i < 30; ++i) raw.push_back(test::sse_event("late"));
    server.on("POST", "/chat/completions", Reply::sse(raw, 200ms));

    std::vector<std::string> data;
    auto r = stream_events(HttpClient(), Request::post(server.url("/chat/completions")),
                           [&](const SseEvent& e) {
                               data.push_back(e.data);
                               // The end mark is recorded before false is returned, so it still
                               // appears in the data.
                               return e.data != "[DONE]";
                           });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(data, (std::vector<std::string>{"first", "[DONE]"}));
    // The rest of the stream was never waited for.
    EXPECT_TRUE(server.wait_for_aborted(1, 10s));
}

TEST(SseStream, ErrorReplyComesBackWithItsBodyAndNoEvents) {
    HttpServer server;
    server.on("POST", "/chat/completions",
              Reply::json(401, {{"error", {{"message", "data: not an event"}}}}));
    int events = 0;
    auto r = stream_events(HttpClient(), Request::post(server.url("/chat/completions")),
                           [&](const SseEvent&) {
                               ++events;
                               return true;
                           });
    // An HTTP error status is still a completed exchange, so the result is truthy and callers must
    // check the status themselves.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->status_text(), "401 Unauthorized");
    EXPECT_NE(r->body.find("not an event"), std::string::npos);
    EXPECT_EQ(events, 0);
}

TEST(SseStream, CancelStopsAWaitingStream) {
    HttpServer server;
    // The second event is 30 s away and the client's time-out is 60 s, so neither can end the call
    // before the cancel does.
    server.on("POST", "/chat/completions",
              Reply::sse({test::sse_event("one"), test::sse_event("two")}, 30s));
    runtime::CancellationToken token;
    Request req = Request::post(server.url("/chat/completions"));
    req.cancel = token;
    std::vector<std::string> data;
    auto r = stream_events(HttpClient({.timeout = 60s}), req, [&](const SseEvent& e) {
        data.push_back(e.data);
        token.cancel();  // e.g. the user stopped the dictation
        // Returning true asks for more events, so only the token can end this stream.
        return true;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(data, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace orvel::net
