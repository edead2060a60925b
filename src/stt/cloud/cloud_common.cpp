/*
 * Holds the request path that the speech providers share. Clients from make_client all draw on one
 * connection pool; send applies an attempt's cancel and deadline, makes the blocking call and
 * traces the outcome. The error helpers then turn a missing reply, a bad status or an undecodable
 * body into TranscriptionError values.
 */
#include "stt/cloud/cloud_common.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "config/latency_trace.hpp"
#include "net/body_text.hpp"
#include "net/connection_pool.hpp"
#include "net/status.hpp"

namespace orvel::stt::cloud {
namespace {

constexpr std::chrono::milliseconds kPastDeadline{2000};

}  // namespace

std::string format_timeout(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
}

// The pool is made on the first call, and C++ guarantees that simultaneous first calls still
// create just one.
const std::shared_ptr<net::ConnectionPool>& speech_connection_pool() {
    // Providers are made per dictation; the connections outlive them.
    static const auto pool = std::make_shared<net::ConnectionPool>(net::kPoolIdleLimit);
    return pool;
}

net::ClientOptions client_options(std::chrono::milliseconds timeout) {
    net::ClientOptions options;
    options.timeout = timeout;
    // Connecting may not outlast the whole request: a 10 s connect limit under a 5 s time-out is
    // lowered to 5 s. An unset limit stays unset.
    if (options.connect_timeout && *options.connect_timeout > timeout) {
        options.connect_timeout = timeout;
    }
    options.pool = speech_connection_pool();
    return options;
}

Result<net::HttpClient> make_client(std::chrono::milliseconds timeout) {
    return net::HttpClient::create(client_options(timeout));
}

void trace_exchange(const net::HttpResult<net::Response>& reply) {
    if (!config::latency_debug_enabled()) return;
    // The first-byte moment is known only once the reply is back, so it is written late but with
    // its own recorded time.
    if (reply && reply->request_sent_at)
        config::latency_trace_write_at(*reply->request_sent_at, "stt_request_first_byte_sent");
    config::latency_trace_write(reply ? "stt_reply_received" : "stt_request_failed");
}

net::HttpResult<net::Response> send(const net::HttpClient& client, net::Request request,
                                    const AttemptBounds& bounds) {
    // Without a cancel in the bounds, one already set on the request stays in force.
    if (bounds.cancel) request.cancel = bounds.cancel;
    if (bounds.deadline) {
        // The caller cancels at the deadline itself; this is for one that
        // does not, and comes a moment later.
        const auto left =
            std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                         *bounds.deadline + kPastDeadline - std::chrono::steady_clock::now()),
                     std::chrono::milliseconds(1));
        // The shorter limit wins. With 500 ms to the deadline, left is 2500 ms and replaces a 30 s
        // time-out; more than 2 s past the deadline, left is 1 ms, never zero or negative.
        const auto own = request.timeout ? request.timeout : client.options().timeout;
        request.timeout = own ? std::min(*own, left) : left;
    }
    auto reply = client.send(request);
    trace_exchange(reply);
    // The status tells more than the broken body, so callers see a reply that fails ok() and
    // report it through api_error. The trace has already recorded this exchange as failed.
    if (!reply && reply.error().head_received && !net::is_success(reply.error().status)) {
        net::Response r;
        r.status = reply.error().status;
        return r;
    }
    return reply;
}

Error classified_transport_error(const net::HttpError& error) {
    using K = net::HttpErrorKind;
    // Both carry a message worth showing: nothing was sent, or the reply was
    // longer than any answer of a speech service.
    if (error.kind == K::InvalidRequest || error.kind == K::TooLarge)
        return unknown_transport_error(error);
    // The remaining kinds, a cancelled transfer among them, are still Network errors but not
    // retriable.
    const bool retriable =
        error.kind == K::Timeout || error.kind == K::Connect || error.kind == K::Dns;
    return TranscriptionError::network(retriable).to_error();
}

Error unknown_transport_error(const net::HttpError& error) {
    return TranscriptionError::unknown(error.message).to_error();
}

Error api_error(int status) {
    return TranscriptionError::api(static_cast<std::uint16_t>(status)).to_error();
}

Error unknown_error(std::string message) {
    return TranscriptionError::unknown(std::move(message)).to_error();
}

Error decode_error(const Error& reader_error) {
    return unknown_error("error decoding response body: " +
                         reader_description(reader_error.to_string()));
}

std::string reader_description(std::string_view description) {
    return net::truncate_chars(description, kReaderDescriptionChars);
}

// Out-of-range values are clamped, not rejected: 1.7 becomes 1 and -0.2 becomes 0.
float confidence(double value) {
    if (!(value >= 0.0)) return 0.0f;  // NaN too
    return static_cast<float>(value > 1.0 ? 1.0 : value);
}

std::string status_text(int status) {
    return net::status_text(status);
}

std::string body_excerpt(std::string_view body) {
    return net::error_body_excerpt(body);
}

}  // namespace orvel::stt::cloud
