/*
 * Cuts a byte stream into lines, gathers their fields into events and reads an HTTP reply that
 * way. Bytes pass from feed() to line() at each line end, and an empty line makes dispatch() hand
 * the gathered event to the handler. A false from the handler sets a flag that stops feed() and,
 * through its result, the transfer. stream_events() picks by status whether the body goes to the
 * parser or is kept as text.
 */
#include "net/sse.hpp"

#include <charconv>
#include <utility>

namespace orvel::net {

SseParser::SseParser(SseHandler on_event) : on_event_(std::move(on_event)) {}

bool SseParser::feed(std::string_view bytes) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size() && !stopped_; ++i) {
        const char c = bytes[i];
        // A CR ends its line at once, without waiting for a possible LF. The flag lives across
        // calls, so "data: x\r" and "\n" in two pieces make one line end; otherwise the LF would
        // count as an empty line and dispatch early.
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') {  // the LF of a CRLF split from its CR
                start = i + 1;
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            line_.append(bytes.substr(start, i - start));
            std::string text = std::move(line_);
            line_.clear();
            after_cr_ = c == '\r';
            start = i + 1;
            line(text);
        }
    }
    if (!stopped_ && start < bytes.size()) line_.append(bytes.substr(start));
    return !stopped_;
}

void SseParser::finish() {
    // A last line without its terminator belongs to an unfinished event.
    line_.clear();
    data_.clear();
    has_data_ = false;
    event_.clear();
}

void SseParser::line(std::string_view text) {
    if (first_line_) {
        first_line_ = false;
        // A byte order mark counts only on the stream's first line; left in place, it would make
        // that line's field name unknown.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    }
    if (text.empty()) {
        dispatch();
        return;
    }
    if (text.front() == ':') return;  // comment
    std::string_view field = text;
    std::string_view value;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        field = text.substr(0, colon);
        value = text.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (field == "data") {
        data_.append(value);
        data_.push_back('\n');
        has_data_ = true;
    } else if (field == "event") {
        event_ = std::string(value);
    } else if (field == "id") {
        // An id holding NUL is ignored and the earlier one stays; an empty id clears it.
        if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
    } else if (field == "retry") {
        std::uint64_t ms = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // The whole value must be digits: "3000" is taken, while "3000ms" or an overflowing number
        // leaves the old value.
        if (ec == std::errc() && p == value.data() + value.size() && !value.empty() &&
            value.front() != '-' && value.front() != '+')
            retry_ms_ = ms;
    }
}

void SseParser::dispatch() {
    // Without a data line nothing is delivered, and the event name must not carry over to the next
    // event.
    if (!has_data_) {
        event_.clear();
        return;
    }
    SseEvent ev;
    // Each data line added an LF: "a" and "b" stand as "a\nb\n", and the event gets "a\nb".
    if (!data_.empty() && data_.back() == '\n') data_.pop_back();
    ev.data = std::move(data_);
    ev.event = event_.empty() ? std::string("message") : std::move(event_);
    // Copied, not moved: later events that bring no id of their own carry this one.
    ev.id = last_id_;
    data_.clear();
    has_data_ = false;
    event_.clear();
    if (on_event_ && !on_event_(ev)) stopped_ = true;
}

HttpResult<Response> stream_events(const HttpClient& client, const Request& request,
                                   const SseHandler& on_event) {
    const Request* to_send = &request;
    Request with_accept;
    if (!find_header(request.headers, "accept")) {
        with_accept = request;
        with_accept.add_header("Accept", "text/event-stream");
        to_send = &with_accept;
    }

    SseParser parser(on_event);
    bool events = false;
    std::string error_body;
    StreamHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) {
        events = head.ok();
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        if (!events) {
            error_body.append(piece);
            return true;
        }
        return parser.feed(piece);
    };
    auto head = client.send_streaming(*to_send, handlers);
    if (!head) return std::unexpected(std::move(head.error()));
    if (events) parser.finish();
    Response response;
    static_cast<ResponseHead&>(response) = std::move(*head);
    response.body = std::move(error_body);
    return response;
}

runtime::Task<HttpResult<Response>> stream_events_async(HttpClient client, Request request,
                                                        SseHandler on_event) {
    // A named local: g++ 12 mishandles lambda temporaries in co_await.
    auto work = [client = std::move(client), request = std::move(request),
                 on_event = std::move(on_event)] {
        return stream_events(client, request, on_event);
    };
    auto result = co_await runtime::blocking(std::move(work));
    co_return result;
}

}  // namespace orvel::net
