#pragma once
// Server-sent events (text/event-stream) for streamed replies: an incremental
// parser following the WHATWG rules, and a streaming request on top of it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace orvel::net {

struct SseEvent {
    std::string event = "message";  // the "event" field, or "message"
    std::string data;               // "data" lines joined with "\n"
    std::string id;                 // the last event id seen on the stream
};

// Return false to stop reading the stream.
using SseHandler = std::function<bool(const SseEvent&)>;

// Takes the stream in pieces of any size (a line or a CRLF may be split across
// pieces) and hands each complete event to the handler in order.
class SseParser {
public:
    explicit SseParser(SseHandler on_event);

    // False once the handler has asked to stop; later input is ignored.
    bool feed(std::string_view bytes);
    // End of stream. An event without its closing blank line is dropped, as
    // the standard says.
    void finish();

    const std::string& last_event_id() const { return last_id_; }
    // The last "retry" field (reconnection time in ms), when one came.
    std::optional<std::uint64_t> retry_ms() const { return retry_ms_; }

private:
    void line(std::string_view text);
    void dispatch();

    SseHandler on_event_;
    std::string line_;
    bool after_cr_ = false;
    bool first_line_ = true;
    bool stopped_ = false;
    std::string data_;
    bool has_data_ = false;
    std::string event_;
    std::string last_id_;
    std::optional<std::uint64_t> retry_ms_;
};

// Sends the request (with "Accept: text/event-stream" unless the caller set an
// Accept header) and, for a 2xx reply, feeds the body to the handler as it
// arrives; the returned response then has an empty body. A reply outside
// 2xx is returned whole with its body, without events. Stops early, without
// error, when the handler returns false; the request's token cancels.
HttpResult<Response> stream_events(const HttpClient& client, const Request& request,
                                   const SseHandler& on_event);

// Awaitable form on the blocking pool; the handler runs on a pool thread.
runtime::Task<HttpResult<Response>> stream_events_async(HttpClient client, Request request,
                                                        SseHandler on_event);

}  // namespace orvel::net
