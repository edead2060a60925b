/*
 * Runs a small HTTP server on the loopback address that answers requests from a table of prepared
 * replies and keeps the requests it received. One background thread runs an io_context: the accept
 * loop starts a coroutine per connection, which reads one request, records it, looks up its Reply,
 * writes it out and ends the connection. Reply objects say how the answer goes out: whole, in
 * timed chunks, as a repeated piece, held open or dropped. Test threads share two things with that
 * thread, each behind its own mutex and condition variable: the routes with the recorded requests,
 * and the counters of held and aborted replies. Helpers parse multipart bodies, build server-sent
 * events and pick a free port.
 */
#include "peers/http_server.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url.hpp>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "net/status.hpp"
#include "peers/received_request.hpp"

namespace orvel::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
// Makes each awaited operation return its error code in a tuple instead of throwing, so a client
// that disconnects ends a session through an ordinary branch.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

// The casts matter: std::tolower on a negative char is undefined, and bytes above 0x7f are
// negative where char is signed.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Gives the first match only; later entries with the same name stay reachable through the list
// itself.
std::optional<std::string> find(const std::vector<std::pair<std::string, std::string>>& list,
                                std::string_view name, bool fold_case) {
    for (const auto& [k, v] : list) {
        if (fold_case ? iequals(k, name) : k == name) return v;
    }
    return std::nullopt;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The value of `key` in a header like `form-data; name="a"; filename="b"`.
std::optional<std::string> header_param(std::string_view header, std::string_view key) {
    // The part before the first semicolon is the main value and is skipped; without a semicolon
    // there are no parameters.
    std::size_t pos = header.find(';');
    while (pos != std::string_view::npos) {
        std::size_t start = pos + 1;
        // Find the end of this parameter, honouring quotes.
        std::size_t i = start;
        // A semicolon inside quotes belongs to the value: in `form-data; name="a;b"` the parameter
        // runs to the end and yields a;b. A quote after a backslash does not toggle the state.
        bool quoted = false;
        for (; i < header.size(); ++i) {
            if (header[i] == '"' && (i == 0 || header[i - 1] != '\\')) quoted = !quoted;
            if (header[i] == ';' && !quoted) break;
        }
        std::string_view param = trim(header.substr(start, i - start));
        auto eq = param.find('=');
        if (eq != std::string_view::npos && iequals(trim(param.substr(0, eq)), key)) {
            std::string_view value = trim(param.substr(eq + 1));
            std::string out;
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
                // Undoes backslash escapes by dropping the backslash and keeping the next
                // character, so a\"b becomes a"b. A lone backslash at the very end is kept.
                for (std::size_t k = 0; k < value.size(); ++k) {
                    if (value[k] == '\\' && k + 1 < value.size()) ++k;
                    out.push_back(value[k]);
                }
            } else {
                out = std::string(value);
            }
            return out;
        }
        // The scan stopped either on the next separator, where the search goes on, or at the end
        // of the header, which ends the loop.
        pos = i < header.size() ? i : std::string_view::npos;
    }
    return std::nullopt;
}

}  // namespace

// ---- Reply builders -------------------------------------------------------

Reply& Reply::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// The pause comes after the request is recorded and before anything is sent, and it applies to
// held and dropped replies too.
Reply& Reply::after(std::chrono::milliseconds d) {
    delay = d;
    return *this;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

Reply Reply::json(int status, const nlohmann::json& body) {
    return text(status, body.dump(), "application/json");
}

// With no chunks the session treats the reply as a plain one with an empty body, so it goes out
// with a Content-Length of 0 even when chunked is set.
Reply Reply::stream(std::vector<ReplyChunk> chunks, bool chunked, std::string content_type) {
    Reply r;
    r.chunks = std::move(chunks);
    r.chunked = chunked;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

Reply Reply::slow(std::string piece, int count, std::chrono::milliseconds gap, bool chunked) {
    std::vector<ReplyChunk> chunks;
    // The first piece goes out at once and the gap stands between pieces: three pieces with a 100
    // ms gap leave at about 0, 100 and 200 ms.
    for (int i = 0; i < count; ++i) chunks.push_back({piece, i == 0 ? 0ms : gap});
    return stream(std::move(chunks), chunked);
}

// The events are sent exactly as given, so each must already carry its field names and closing
// blank line, as sse_event produces them. One event makes one HTTP chunk.
Reply Reply::sse(std::vector<std::string> raw_events, std::chrono::milliseconds gap) {
    std::vector<ReplyChunk> chunks;
    for (std::size_t i = 0; i < raw_events.size(); ++i) {
        chunks.push_back({std::move(raw_events[i]), i == 0 ? 0ms : gap});
    }
    Reply r = stream(std::move(chunks), true, "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

// No status or headers are ever sent for this reply; the session only reads until the client
// disconnects.
Reply Reply::held() {
    Reply r;
    r.hold = true;
    return r;
}

Reply Reply::dropped(std::chrono::milliseconds delay) {
    Reply r;
    r.drop = true;
    r.delay = delay;
    return r;
}

// Describes a large body without building it: the session writes the same piece over and over, so
// memory use does not grow with the number of repeats.
Reply Reply::repeated(std::string head, std::string piece, std::uint64_t times, std::string tail,
                      bool until_close) {
    Reply r;
    r.body = std::move(head);
    r.repeat_piece = std::move(piece);
    r.repeat_times = times;
    r.repeat_tail = std::move(tail);
    r.until_close = until_close;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    return r;
}

std::uint64_t Reply::body_size() const {
    // The size of what the session would write as body, without chunk framing. A head of 2 bytes,
    // a piece of 10 repeated 3 times and a tail of 1 give 33.
    if (repeat_times > 0)
        return body.size() + repeat_piece.size() * repeat_times + repeat_tail.size();
    if (chunks.empty()) return body.size();
    std::uint64_t total = 0;
    for (const auto& c : chunks) total += c.data.size();
    return total;
}

// Every line of the data needs its own data field, because a bare newline would end the field.
// "a\nb" becomes "data: a\ndata: b\n\n", and empty data still gives one empty data line. The final
// blank line is what makes a client dispatch the event.
std::string sse_event(std::string_view data, std::string_view event, std::string_view id) {
    std::string out;
    if (!event.empty()) out += fmt::format("event: {}\n", event);
    if (!id.empty()) out += fmt::format("id: {}\n", id);
    std::size_t start = 0;
    while (true) {
        auto nl = data.find('\n', start);
        out += fmt::format("data: {}\n",
                           data.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    out += "\n";
    return out;
}

// ---- Received requests ----------------------------------------------------

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    // Header names compare without regard to case, while query names below must match exactly.
    return find(headers, name, true);
}

std::optional<std::string> ReceivedRequest::query_value(std::string_view name) const {
    return find(query, name, false);
}

// Parsed anew from the body on each call; a request without a Content-Type, or with one that is
// not multipart/form-data, gives an empty list.
std::vector<ReceivedPart> ReceivedRequest::parts() const {
    auto type = header("content-type");
    if (!type) return {};
    return parse_multipart(*type, body);
}

nlohmann::json ReceivedRequest::json() const {
    // The last argument turns exceptions off: a body that is not valid JSON gives a discarded
    // value, which the caller can test with is_discarded().
    return nlohmann::json::parse(body, nullptr, false);
}

std::vector<ReceivedPart> parse_multipart(std::string_view content_type, std::string_view body) {
    std::vector<ReceivedPart> parts;
    if (!iequals(trim(content_type.substr(0, content_type.find(';'))), "multipart/form-data")) {
        return parts;
    }
    auto boundary = header_param(content_type, "boundary");
    if (!boundary || boundary->empty()) return parts;
    const std::string delim = "--" + *boundary;
    // Anything before the first delimiter is preamble and is skipped.
    std::size_t pos = body.find(delim);
    if (pos == std::string_view::npos) return parts;
    pos += delim.size();
    // At the top of each round pos stands just behind a delimiter. Two dashes there end the list,
    // a line break starts another part, and anything else stops the parsing with the parts found
    // so far.
    while (pos < body.size()) {
        if (body.substr(pos, 2) == "--") break;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") break;
        pos += 2;
        auto head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) break;
        ReceivedPart part;
        std::string_view head = body.substr(pos, head_end - pos);
        std::size_t line_start = 0;
        // Splits the header block into lines. The block excludes its final line break, so the last
        // line is the one with no line break after it; lines without a colon are ignored.
        while (line_start <= head.size()) {
            auto eol = head.find("\r\n", line_start);
            std::string_view line =
                head.substr(line_start, eol == std::string_view::npos ? eol : eol - line_start);
            if (auto colon = line.find(':'); colon != std::string_view::npos) {
                part.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
            }
            if (eol == std::string_view::npos) break;
            line_start = eol + 2;
        }
        if (auto cd = find(part.headers, "content-disposition", true)) {
            // A missing name becomes an empty string, while file_name stays unset, so a plain
            // field can be told from a file sent with an empty name.
            part.name = header_param(*cd, "name").value_or("");
            part.file_name = header_param(*cd, "filename");
        }
        part.content_type = find(part.headers, "content-type", true);
        // Skips the four bytes of the blank line that ends the part's headers.
        const std::size_t data_start = head_end + 4;
        // The line break before a delimiter belongs to the delimiter, not to the data: in
        // "abc\r\n--B" the data is "abc". A part with no delimiter after it is incomplete and is
        // left out.
        auto next = body.find("\r\n" + delim, data_start);
        if (next == std::string_view::npos) break;
        part.data = std::string(body.substr(data_start, next - data_start));
        parts.push_back(std::move(part));
        pos = next + 2 + delim.size();
    }
    return parts;
}

// ---- The server -----------------------------------------------------------

struct HttpServer::State {
    // Declared first and so destroyed last of the members. Coroutines still suspended are freed
    // with it, after the mutex is gone, so a session must not hold the lock across a co_await.
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    std::uint16_t port = 0;

    // Guards the counters below. They change on the server's thread and are read by the waiting
    // functions on the callers' threads; each change is followed by a notify.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    HttpRoutes* routes = nullptr;  // the server's own, which outlives this state
    std::size_t aborted = 0;
    // held counts the clients waiting now, held_most its highest value, and held_gone those that
    // have left. Each held session adds one to held and later moves it over to held_gone.
    std::size_t held = 0, held_most = 0, held_gone = 0;

    // Waits without blocking the shared thread, so other connections go on meanwhile. False means
    // the timer was cut short and the session should end.
    awaitable<bool> pause(std::chrono::milliseconds d) {
        if (d.count() <= 0) co_return true;
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        auto [ec] = co_await timer.async_wait(as_tuple);
        co_return !ec;
    }

    awaitable<void> session(tcp::socket socket) {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        // Raises the parser's limits to 1 GiB of body and 1 MiB of headers, since Beast's default
        // body limit for requests is far smaller. A request beyond them ends in a read error and
        // is neither recorded nor answered.
        parser.body_limit(1ull << 30);
        parser.header_limit(1u << 20);
        // The header is read on its own first because a client that sent "Expect: 100-continue"
        // may hold back its body until told to go on; reading the whole message at once would
        // leave both sides waiting.
        auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, as_tuple);
        if (ec) co_return;
        if (iequals(std::string(parser.get()[http::field::expect]), "100-continue")) {
            static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(cont), as_tuple);
            if (wec) co_return;
        }
        std::tie(ec, n) = co_await http::async_read(socket, buffer, parser, as_tuple);
        if (ec) co_return;
        auto& msg = parser.get();

        // Moves the body out of the parser's message, so from here on only req holds the complete
        // request.
        ReceivedRequest req = received_request(msg);
        // Recorded before the reply is looked up, so a client that has its answer can rely on its
        // request being in the list already.
        routes->record(req);

        Reply reply = routes->reply_for(req);
        if (!co_await pause(reply.delay)) co_return;
        if (reply.hold) {
            {
                std::lock_guard lock(mutex);
                // The increment and the maximum are taken under one lock, so held_most cannot miss
                // a peak.
                held_most = std::max(held_most, ++held);
            }
            changed.notify_all();
            // Whatever the client still sends is read until it leaves.
            char sink[512];
            while (true) {
                auto [rec, rn] = co_await socket.async_read_some(asio::buffer(sink), as_tuple);
                // An orderly close by the client also arrives as an error, end of file, so this
                // ends the loop however the client leaves.
                if (rec) break;
            }
            {
                std::lock_guard lock(mutex);
                --held;
                ++held_gone;
            }
            changed.notify_all();
            co_return;
        }
        // Closes the connection without sending a single byte of response, so the client sees it
        // end where a status line was due.
        if (reply.drop) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            co_return;
        }

        std::string head = fmt::format(
            "HTTP/1.1 {} {}\r\n", reply.status,
            reply.reason ? *reply.reason : std::string(net::reason_phrase(reply.status)));
        for (const auto& [k, v] : reply.headers) head += fmt::format("{}: {}\r\n", k, v);
        const bool repeated = reply.repeat_times > 0;
        const bool streamed = !reply.chunks.empty();
        const std::uint64_t total = reply.body_size();
        if (reply.until_close) {
            // The body runs to the end of the connection.
        } else if (reply.chunked && streamed) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            // A set content_length replaces the computed size, so the announced length can differ
            // from the bytes that follow. For chunks sent without chunked framing, the total is
            // the sum of their sizes.
            head += fmt::format("Content-Length: {}\r\n", reply.content_length.value_or(total));
        }
        head += "Connection: close\r\n\r\n";
        // A plain body travels in the same write as the headers. For HEAD it is left out, though
        // the Content-Length above still tells its size.
        if (!streamed && req.method != "HEAD") head += reply.body;

        // Turns false on the first failed write, and each later step tests it. A write succeeds
        // once the system has taken the bytes, so a client's departure may only show at a later
        // write.
        bool complete = true;
        auto [hec, hn] = co_await asio::async_write(socket, asio::buffer(head), as_tuple);
        if (hec) complete = false;
        for (std::uint64_t i = 0; complete && repeated && i < reply.repeat_times; ++i) {
            auto [rec, rn] =
                co_await asio::async_write(socket, asio::buffer(reply.repeat_piece), as_tuple);
            if (rec) complete = false;
        }
        if (complete && repeated && !reply.repeat_tail.empty()) {
            auto [tec, tn] =
                co_await asio::async_write(socket, asio::buffer(reply.repeat_tail), as_tuple);
            if (tec) complete = false;
        }
        for (std::size_t i = 0; complete && streamed && i < reply.chunks.size(); ++i) {
            const auto& c = reply.chunks[i];
            // The pause comes before the test for an empty chunk, so in a chunked reply an empty
            // chunk acts as a bare extra delay.
            if (!co_await pause(c.delay)) co_return;
            if (reply.chunked && c.data.empty()) continue;  // an empty chunk would end the body
            // Chunked framing puts the size in hexadecimal before the data: 26 bytes go out as
            // "1a", a line break, the data and another line break.
            std::string out =
                reply.chunked ? fmt::format("{:x}\r\n{}\r\n", c.data.size(), c.data) : c.data;
            auto [cec, cn] = co_await asio::async_write(socket, asio::buffer(out), as_tuple);
            if (cec) complete = false;
        }
        if (complete && streamed && reply.chunked) {
            // The zero-sized chunk tells the client the body is complete. It is sent only if every
            // write before it succeeded, so a broken stream is never marked as finished.
            static const std::string last = "0\r\n\r\n";
            auto [lec, ln] = co_await asio::async_write(socket, asio::buffer(last), as_tuple);
            if (lec) complete = false;
        }
        if (!complete) {
            {
                std::lock_guard lock(mutex);
                ++aborted;
            }
            changed.notify_all();
            co_return;
        }
        boost::system::error_code ignored;
        // Closes only the sending side, which signals the end of the reply. Closing the whole
        // socket with unread input could reset the connection and cost the client the last bytes,
        // hence the reading below until it leaves.
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        // Let the client read to the end before the socket goes away.
        char sink[512];
        while (true) {
            auto [rec, rn] = co_await socket.async_read_some(asio::buffer(sink), as_tuple);
            if (rec) break;
        }
    }

    awaitable<void> accept_loop() {
        while (true) {
            auto [ec, socket] = co_await acceptor.async_accept(as_tuple);
            // Closing the acceptor in the destructor also arrives here as an error and ends the
            // loop.
            if (ec) co_return;
            // Each connection gets its own detached coroutine, so a held or slow reply does not
            // keep others from being accepted.
            asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
        }
    }
};

HttpServer::HttpServer(std::uint16_t port) : state_(std::make_unique<State>()) {
    auto& s = *state_;
    // Must be set before the thread starts, because sessions use it without a check.
    s.routes = this;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    s.acceptor.open(ep.protocol());
    s.acceptor.set_option(asio::socket_base::reuse_address(true));
    s.acceptor.bind(ep);
    s.acceptor.listen();
    // With port 0 the system chooses one, so the real number is read back after binding. It is not
    // changed once the thread runs, which is why port() and base_url() read it without the lock.
    s.port = s.acceptor.local_endpoint().port();
    asio::co_spawn(s.ioc, s.accept_loop(), asio::detached);
    // Started last: a failing bind or listen throws before there is a thread to join. The socket
    // already listens, so clients may connect as soon as the constructor returns.
    s.thread = std::thread([&s] { s.ioc.run(); });
}

HttpServer::~HttpServer() {
    auto& s = *state_;
    // The closing is posted so that it runs on the server's own thread, as the acceptor must not
    // be used from two threads at once. Stopping the context ends run() without waiting for held
    // or slow sessions, and the join must finish before the state is destroyed.
    asio::post(s.ioc, [&s] {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        s.ioc.stop();
    });
    if (s.thread.joinable()) s.thread.join();
}

std::uint16_t HttpServer::port() const {
    return state_->port;
}

std::string HttpServer::base_url() const {
    return fmt::format("http://127.0.0.1:{}", state_->port);
}

std::size_t HttpServer::held_now() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

std::size_t HttpServer::held_most_at_once() const {
    std::lock_guard lock(state_->mutex);
    return state_->held_most;
}

std::size_t HttpServer::held_left() const {
    std::lock_guard lock(state_->mutex);
    return state_->held_gone;
}

// Looks at the clients held at this moment: one that arrives and leaves before the waiting thread
// wakes may not be seen. The count in wait_for_held_left only grows, so it has no such gap.
bool HttpServer::wait_for_held(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= n; });
}

bool HttpServer::wait_for_held_left(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->held_gone >= n; });
}

std::size_t HttpServer::aborted_replies() const {
    std::lock_guard lock(state_->mutex);
    return state_->aborted;
}

// Returns false on timeout. The count covers replies whose writing failed, not those held or
// dropped on purpose.
bool HttpServer::wait_for_aborted(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->aborted >= n; });
}

// ---- Routes and requests --------------------------------------------------

void HttpRoutes::on(std::string method, std::string path, Reply reply) {
    // The handler keeps its own copy of the reply and hands out a fresh copy for each request.
    on(std::move(method), std::move(path),
       Handler([reply](const ReceivedRequest&) { return reply; }));
}

void HttpRoutes::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    // Setting the same method and path again replaces the earlier handler, also while the server
    // is running.
    routes_[method + " " + path] = std::move(handler);
}

Reply HttpRoutes::reply_for(const ReceivedRequest& req) const {
    // The handler is copied out under the lock and called after it is released, so it may itself
    // call on() or requests() without a deadlock. It runs on the server's only thread, and while
    // it blocks no other connection is served.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = routes_.find(req.method + " " + req.path);
        if (it != routes_.end()) {
            handler = it->second;
        } else {
            std::size_t best = 0;
            const std::string key = req.method + " " + req.path;
            for (const auto& [route, h] : routes_) {
                if (!route.ends_with('*')) continue;
                std::string_view prefix(route.data(), route.size() - 1);
                if (key.starts_with(prefix) && prefix.size() >= best) {
                    best = prefix.size();
                    handler = h;
                }
            }
        }
    }
    // An unknown route or a throwing handler becomes a response with the reason in its body, so
    // the client gets an answer and the exception does not leave the session's coroutine.
    if (!handler) return Reply::text(404, fmt::format("no route for {} {}", req.method, req.path));
    try {
        return handler(req);
    } catch (const std::exception& e) {
        return Reply::text(500, fmt::format("test handler threw: {}", e.what()));
    }
}

void HttpRoutes::record(ReceivedRequest req) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(req));
    }
    changed_.notify_all();
}

std::vector<ReceivedRequest> HttpRoutes::requests() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so the caller can walk through it while new requests arrive.
    return requests_;
}

std::size_t HttpRoutes::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool HttpRoutes::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts every request since the start, including those before this call, so n is a total and
    // not a number of new ones.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

ReceivedRequest received_request(
    boost::beast::http::request<boost::beast::http::string_body>& msg) {
    ReceivedRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    auto q = req.target.find('?');
    // Without a question mark q is npos and the whole target is the path. "/a?x=1&y" gives the
    // path "/a", the raw query "x=1&y", and the pairs x with "1" and y with an empty value. The
    // path keeps its percent escapes; query keys and values are decoded.
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) {
        req.raw_query = req.target.substr(q + 1);
        auto params = boost::urls::parse_query(req.raw_query);
        // A query that does not parse leaves the list empty, but raw_query still holds its text.
        if (params) {
            for (auto p : *params) {
                req.query.emplace_back(p.key.decode(), p.has_value ? p.value.decode() : "");
            }
        }
    }
    for (const auto& f : msg) {
        req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    // Leaves the message without its body, so the caller must not read it from there afterwards.
    req.body = std::move(msg.body());
    return req;
}

std::uint16_t unused_loopback_port() {
    // A port the kernel hands out for port 0 comes from the ephemeral range,
    // where every outgoing connection of the parallel tests also takes its
    // local port; one of them can take it before the program binds it. Pick
    // below that range instead, at random, and keep one that binds now.
    static std::mutex mutex;
    // The process id is mixed into the seed to help test processes running side by side draw
    // different ports. The generator is shared between calls, and the mutex above guards it.
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::lock_guard lock(mutex);
    asio::io_context ioc;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port =
            static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(rng));
        tcp::acceptor acceptor(ioc);
        boost::system::error_code ec;
        acceptor.open(tcp::v4(), ec);
        if (!ec) acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        // The acceptor closes on return, so the port is free again but not reserved; the caller
        // should bind it soon.
        if (!ec) return port;
    }
    // After 200 failed tries it falls back to a port of the system's choosing; if even that cannot
    // be bound, the constructor throws.
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace orvel::test
