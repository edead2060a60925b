#pragma once
// A loopback HTTP/1.1 server for tests, standing in for cloud services and
// local engines. It listens on 127.0.0.1 with an ephemeral port, runs on its
// own thread, answers each request with the reply scripted for its method and
// path, and keeps every request it received for the test to inspect.
//
//   test::HttpServer server;
//   server.on("POST", "/v1/audio/transcriptions", test::Reply::json(200, {{"text", "hi"}}));
//   ... point the client at server.base_url() ...
//   auto reqs = server.requests();
//   auto parts = reqs[0].parts();   // multipart fields in order
//
// Every reply closes its connection. Unscripted paths get 404 "no route".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::test {

using namespace std::chrono_literals;

struct ReplyChunk {
    std::string data;
    std::chrono::milliseconds delay{0};  // before this piece is written
};

struct Reply {
    int status = 200;
    // The phrase written on the status line; the standard one when unset.
    std::optional<std::string> reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Before the head is written (a time-out test's silent server).
    std::chrono::milliseconds delay{0};
    // When not empty, the body is written in these pieces instead of `body`.
    std::vector<ReplyChunk> chunks;
    // Transfer-Encoding: chunked (no length announced) instead of Content-Length.
    bool chunked = false;
    // Announces this Content-Length whatever is actually written.
    std::optional<std::uint64_t> content_length;
    // Closes the connection after the delay without writing anything.
    bool drop = false;
    // Never answers: keeps the request unanswered until the client leaves
    // (a vendor that took the upload and hangs), counted by held_now().
    bool hold = false;
    // Neither Content-Length nor chunked framing: the body ends when the
    // server closes the connection.
    bool until_close = false;
    // When `repeat_times` is not 0, the body is `body`, then `repeat_piece`
    // that many times, then `repeat_tail`, made as it is written: a body no
    // test could hold in memory (a huge count stands in for an endless one).
    std::string repeat_piece;
    std::uint64_t repeat_times = 0;
    std::string repeat_tail;

    Reply& header(std::string name, std::string value);
    Reply& after(std::chrono::milliseconds d);

    static Reply text(int status, std::string body,
                      std::string content_type = "text/plain; charset=utf-8");
    static Reply json(int status, const nlohmann::json& body);
    // A body in pieces with a pause before each; length announced unless chunked.
    static Reply stream(std::vector<ReplyChunk> chunks, bool chunked = false,
                        std::string content_type = "application/octet-stream");
    // `count` pieces of `piece`, `gap` apart: a slow body for cancel tests.
    static Reply slow(std::string piece, int count, std::chrono::milliseconds gap,
                      bool chunked = false);
    // An event stream: each element is written as one piece, `gap` apart.
    static Reply sse(std::vector<std::string> raw_events, std::chrono::milliseconds gap = 0ms);
    static Reply dropped(std::chrono::milliseconds delay = 0ms);
    static Reply held();
    // `head`, `piece` `times` times, `tail`; its length announced unless
    // `until_close`.
    static Reply repeated(std::string head, std::string piece, std::uint64_t times,
                          std::string tail = {}, bool until_close = false);
    // The size of the body a reply writes.
    std::uint64_t body_size() const;
};

// "event: E\nid: I\ndata: line1\ndata: line2\n\n" (event and id only when given).
std::string sse_event(std::string_view data, std::string_view event = {}, std::string_view id = {});

struct ReceivedPart {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string data;
};

struct ReceivedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target before "?", still percent-encoded
    std::string raw_query;
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
    std::optional<std::string> query_value(std::string_view name) const;
    // The multipart/form-data fields in order; empty for other bodies.
    std::vector<ReceivedPart> parts() const;
    // The body as JSON (discarded value when it does not parse).
    nlohmann::json json() const;
};

// The replies scripted per method and path and every request read whole, in
// the order read: what the loopback HTTP and HTTPS servers keep alike. Their
// session threads record and ask; the test scripts and reads.
class HttpRoutes {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    // Requests in the order they were read whole (recorded before the reply).
    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count() const;
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = 5s) const;

    // Replaces any earlier script for the same method and path. A path ending
    // in "*" matches every path that starts with what comes before it (the
    // longest such prefix wins; an exact path wins over any prefix).
    void on(std::string method, std::string path, Reply reply);
    void on(std::string method, std::string path, Handler handler);

    // The reply scripted for the request: 404 "no route" when none is, 500
    // when its handler throws.
    Reply reply_for(const ReceivedRequest& req) const;
    void record(ReceivedRequest req);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Handler> routes_;
    std::vector<ReceivedRequest> requests_;
};

class HttpServer : public HttpRoutes {
public:
    // Port 0: an ephemeral one. A fixed port only inside a network of the
    // test's own, where no other test can hold it.
    explicit HttpServer(std::uint16_t port = 0);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:PORT"
    std::string url(std::string_view path) const { return base_url() + std::string(path); }

    // Requests read whole and held unanswered (Reply::held) whose client is
    // still connected; the most there were at once; and how many clients
    // left such a request.
    std::size_t held_now() const;
    std::size_t held_most_at_once() const;
    std::size_t held_left() const;
    bool wait_for_held(std::size_t n, std::chrono::milliseconds timeout = 5s) const;
    bool wait_for_held_left(std::size_t n, std::chrono::milliseconds timeout = 5s) const;

    // Replies that could not be written to the end because the client left.
    std::size_t aborted_replies() const;
    bool wait_for_aborted(std::size_t n, std::chrono::milliseconds timeout = 5s) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A loopback port with nothing listening (bound, then released).
std::uint16_t unused_loopback_port();

// Splits a multipart/form-data body; empty when the boundary is not found.
std::vector<ReceivedPart> parse_multipart(std::string_view content_type, std::string_view body);

}  // namespace orvel::test
