/*
 * A blocking WebSocket client over plain TCP, built on Boost.Beast's asynchronous calls. Each
 * network step is started on the connection's own io_context, which the calling thread then drives
 * until the step has ended. connect() resolves, connects and shakes hands under one shared
 * deadline; sends, reads and close() later go through the same run() as the last two of these. A
 * failed step retires the connection, and later sends and reads return an error without touching
 * the socket. Calls on one client must not overlap, because each restarts and drives the same
 * context.
 */
#include "net/websocket.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url.hpp>
#include <functional>
#include <optional>
#include <vector>

namespace orvel::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

WsError ws_error(WsErrorKind kind, std::string message) {
    return WsError{kind, std::move(message)};
}

WsMessageKind control_kind(websocket::frame_type kind) {
    switch (kind) {
        case websocket::frame_type::ping: return WsMessageKind::Ping;
        case websocket::frame_type::pong: return WsMessageKind::Pong;
        case websocket::frame_type::close: return WsMessageKind::Close;
    }
    return WsMessageKind::Close;
}

}  // namespace

// How often a step looks at its stop token.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

// State of one connection. It lives on the heap so that its address survives a move of the
// WsClient: the control callback holds a plain pointer to it.
struct WsClient::Impl {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    // Goes false at a failed send, read or close, at a reported control frame and after close(),
    // and never back to true.
    bool usable = true;
    bool stop_at_control = false;
    std::optional<WsMessage> control;
    std::optional<runtime::CancellationToken> stop;
    // Tells a step ended by the token from one that failed by itself: cancelling the socket gives
    // only a plain operation_aborted.
    bool stopped = false;

    // Runs one asynchronous step on the private context under a deadline;
    // with a stop token, a timer beside it ends the step once it fires.
    template <class Start>
    error_code run(Duration deadline, Start start) {
        if (stop && stop->is_cancelled()) {
            stopped = true;
            return asio::error::operation_aborted;
        }
        error_code result = asio::error::would_block;
        bool done = false;
        asio::steady_timer poll(ioc);
        std::function<void()> arm = [&] {
            poll.expires_after(kStopPoll);
            poll.async_wait([&](error_code ec) {
                // Cancelling the timer cannot recall a wait that has already expired and is
                // queued; `done` catches that one, so a finished step is not marked as stopped.
                if (ec || done) return;
                if (stop->is_cancelled()) {
                    stopped = true;
                    beast::get_lowest_layer(ws).cancel();
                    return;
                }
                arm();
            });
        };
        // Set before the start, so that the step runs under it from its first operation; on expiry
        // Beast closes the socket and the step ends with beast::error::timeout.
        beast::get_lowest_layer(ws).expires_after(deadline);
        start([&](error_code ec, auto&&...) {
            result = ec;
            done = true;
            poll.cancel();
        });
        if (stop) arm();
        // A context that has run out of work stays stopped, and without the restart run() would
        // return at once from the second step on. It returns when no handler is left, so the
        // locals captured by reference outlive their users.
        ioc.restart();
        ioc.run();
        beast::get_lowest_layer(ws).expires_never();
        return result;
    }

    // Turns a failed step into its error and retires the connection, since a write or read broken
    // off midway may leave the stream inside a frame.
    WsError step_error(std::string_view step, const error_code& ec) {
        usable = false;
        if (stopped) return ws_error(WsErrorKind::Cancelled, fmt::format("{} stopped", step));
        if (ec == beast::error::timeout) {
            return ws_error(WsErrorKind::Timeout, fmt::format("{} timed out", step));
        }
        // The peer's close frame has been read; its code and reason go into the text, as in
        // "connection closed by the peer (code 1000): bye".
        if (ec == websocket::error::closed) {
            const auto& reason = ws.reason();
            std::string text = fmt::format("connection closed by the peer (code {})",
                                           static_cast<unsigned>(reason.code));
            if (!reason.reason.empty())
                text +=
                    fmt::format(": {}", std::string(reason.reason.data(), reason.reason.size()));
            return ws_error(WsErrorKind::Closed, text);
        }
        return ws_error(WsErrorKind::Io, fmt::format("{} failed: {}", step, ec.message()));
    }

    WsResult<void> ensure_usable() const {
        if (!usable) return std::unexpected(ws_error(WsErrorKind::Io, "connection is not usable"));
        return {};
    }
};

std::string_view ws_kind_name(WsMessageKind kind) {
    switch (kind) {
        case WsMessageKind::Text: return "text";
        case WsMessageKind::Binary: return "binary";
        case WsMessageKind::Ping: return "ping";
        case WsMessageKind::Pong: return "pong";
        case WsMessageKind::Close: return "close";
    }
    return "text";
}

std::string_view ws_error_kind_name(WsErrorKind kind) {
    switch (kind) {
        case WsErrorKind::InvalidUrl: return "invalid_url";
        case WsErrorKind::Connect: return "connect";
        case WsErrorKind::Timeout: return "timeout";
        case WsErrorKind::Closed: return "closed";
        case WsErrorKind::Io: return "io";
        case WsErrorKind::Cancelled: return "cancelled";
    }
    return "io";
}

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is complete: unique_ptr needs the
// whole type to delete it.
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&&) noexcept = default;
WsClient::~WsClient() = default;

WsResult<WsClient> WsClient::connect(std::string_view url, Duration deadline,
                                     std::optional<runtime::CancellationToken> stop) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::ws || parsed->host().empty()) {
        return std::unexpected(ws_error(WsErrorKind::InvalidUrl, "not a ws:// URL with a host"));
    }
    const std::string host = parsed->host();
    const std::string port = parsed->has_port() ? std::string(parsed->port()) : std::string("80");
    std::string target = std::string(parsed->encoded_resource());
    if (target.empty()) target = "/";

    auto impl = std::make_unique<Impl>();
    impl->stop = std::move(stop);
    const auto until = std::chrono::steady_clock::now() + deadline;
    // What earlier steps left of the deadline: if resolving took 2 s of 5 s, connecting gets 3 s.
    // At least one tick, so a step begun too late still runs into the ordinary time-out path.
    auto left = [&] {
        auto d = std::chrono::duration_cast<Duration>(until - std::chrono::steady_clock::now());
        return d.count() > 0 ? d : Duration(1);
    };

    // Name resolution under the same deadline (a timer cancels it).
    tcp::resolver resolver(impl->ioc);
    tcp::resolver::results_type endpoints;
    error_code resolve_ec = asio::error::would_block;
    asio::steady_timer timer(impl->ioc, left());
    bool timed_out = false;
    resolver.async_resolve(host, port, [&](error_code ec, tcp::resolver::results_type r) {
        resolve_ec = ec;
        endpoints = std::move(r);
        // Whichever of look-up and timer finishes first cancels the other, and the context returns
        // once both handlers have run.
        timer.cancel();
    });
    timer.async_wait([&](error_code ec) {
        if (!ec) {
            timed_out = true;
            resolver.cancel();
        }
    });
    impl->ioc.run();
    if (timed_out)
        return std::unexpected(ws_error(WsErrorKind::Timeout, "resolving the host timed out"));
    if (resolve_ec) {
        return std::unexpected(
            ws_error(WsErrorKind::Connect,
                     fmt::format("resolving the host failed: {}", resolve_ec.message())));
    }

    auto ec = impl->run(left(), [&](auto handler) {
        beast::get_lowest_layer(impl->ws).async_connect(endpoints, std::move(handler));
    });
    // step_error() is not used while connecting: a failure drops the whole Impl, and what is
    // neither a stop nor a time-out counts as Connect, not Io.
    if (ec) {
        if (impl->stopped)
            return std::unexpected(ws_error(WsErrorKind::Cancelled, "connecting stopped"));
        if (ec == beast::error::timeout) {
            return std::unexpected(ws_error(WsErrorKind::Timeout, "connecting timed out"));
        }
        return std::unexpected(
            ws_error(WsErrorKind::Connect, fmt::format("connect failed: {}", ec.message())));
    }

    // Messages go out as they are written: with Nagle's algorithm the last
    // piece of a recording waited for the peer's delayed acknowledgement of
    // the ones before, up to 40 ms on loopback.
    error_code option_ec;
    beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true), option_ec);
    // A client masks every message into this buffer and writes it out a
    // buffer at a time: large enough for a message of the engine protocol
    // (10240 bytes) in one write.
    impl->ws.write_buffer_bytes(64 * 1024);

    const std::string host_header = host + ":" + port;
    ec = impl->run(left(), [&](auto handler) {
        impl->ws.async_handshake(host_header, target, std::move(handler));
    });
    if (ec) {
        if (impl->stopped)
            return std::unexpected(ws_error(WsErrorKind::Cancelled, "handshake stopped"));
        if (ec == beast::error::timeout) {
            return std::unexpected(ws_error(WsErrorKind::Timeout, "handshake timed out"));
        }
        return std::unexpected(
            ws_error(WsErrorKind::Connect, fmt::format("handshake failed: {}", ec.message())));
    }

    Impl* raw = impl.get();
    // Beast calls this from within a read for ping, pong and close frames. Only the first one
    // during a StopAtControl read is kept, and it is copied because the payload view ends with the
    // callback.
    impl->ws.control_callback([raw](websocket::frame_type kind, beast::string_view payload) {
        if (!raw->stop_at_control || raw->control) return;
        raw->control = WsMessage{control_kind(kind), std::string(payload)};
        // Not from inside the read: Beast may still be sending the pong. Closing
        // the socket afterwards ends the read whatever it waits for next.
        asio::post(raw->ioc, [raw] {
            error_code ignored;
            beast::get_lowest_layer(raw->ws).socket().close(ignored);
        });
    });
    return WsClient(std::move(impl));
}

WsResult<void> WsClient::send_binary(std::string_view data, Duration deadline) {
    if (auto ok = impl_->ensure_usable(); !ok) return ok;
    impl_->ws.binary(true);
    auto ec = impl_->run(deadline, [&](auto handler) {
        impl_->ws.async_write(asio::buffer(data.data(), data.size()), std::move(handler));
    });
    if (ec) return std::unexpected(impl_->step_error("sending", ec));
    return {};
}

WsResult<void> WsClient::send_binary_pieces(std::string_view data, std::size_t piece_bytes,
                                            Duration deadline) {
    const std::array<std::string_view, 1> one{data};
    return send_binary_pieces(std::span<const std::string_view>(one), piece_bytes, deadline);
}

WsResult<void> WsClient::send_binary_pieces(std::span<const std::string_view> parts,
                                            std::size_t piece_bytes, Duration deadline) {
    if (auto ok = impl_->ensure_usable(); !ok) return ok;
    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    if (piece_bytes == 0) piece_bytes = total ? total : 1;
    impl_->ws.binary(true);
    std::size_t part = 0, at = 0, sent = 0;
    bool sent_one = false;
    // A message spans two parts at most where it crosses between them.
    std::vector<asio::const_buffer> pieces;
    std::function<void(error_code)> finish;
    // Each message's completion starts the next; the last one (or a
    // failure) ends the run. All of it happens inside run(), on this thread.
    std::function<void(error_code)> step = [&](error_code ec) {
        // `sent_one` lets an empty input through once: with a total of 0, `sent >= total` holds
        // before anything is written, yet one empty message has to go out.
        if (ec || (sent_one && sent >= total)) {
            finish(ec);
            return;
        }
        pieces.clear();
        // Parts of 5 and 7 bytes in pieces of 4 give three messages: 4 bytes of the first part;
        // its last byte with 3 of the second; the remaining 4. `want` never exceeds the bytes
        // left, so `parts` is not indexed past its end.
        std::size_t want = std::min(piece_bytes, total - sent);
        sent += want;
        while (want > 0) {
            const std::size_t take = std::min(want, parts[part].size() - at);
            if (take > 0) pieces.emplace_back(parts[part].data() + at, take);
            at += take;
            want -= take;
            if (at == parts[part].size()) {
                ++part;
                at = 0;
            }
        }
        sent_one = true;
        // Starts the deadline anew, so it bounds each message and not the whole call.
        beast::get_lowest_layer(impl_->ws).expires_after(deadline);
        impl_->ws.async_write(pieces, [&](error_code e, std::size_t) { step(e); });
    };
    auto ec = impl_->run(deadline, [&](auto handler) {
        finish = [handler](error_code e) mutable { handler(e); };
        step({});
    });
    if (ec) return std::unexpected(impl_->step_error("sending", ec));
    return {};
}

WsResult<void> WsClient::send_text(std::string_view text, Duration deadline) {
    if (auto ok = impl_->ensure_usable(); !ok) return ok;
    impl_->ws.text(true);
    auto ec = impl_->run(deadline, [&](auto handler) {
        impl_->ws.async_write(asio::buffer(text.data(), text.size()), std::move(handler));
    });
    if (ec) return std::unexpected(impl_->step_error("sending", ec));
    return {};
}

WsResult<void> WsClient::send_fragmented(std::string_view data, bool binary,
                                         std::size_t fragment_bytes, Duration deadline) {
    if (auto ok = impl_->ensure_usable(); !ok) return ok;
    if (fragment_bytes == 0) fragment_bytes = data.size() ? data.size() : 1;
    impl_->ws.binary(binary);
    // With automatic fragmenting Beast may split a write into several frames; here each
    // async_write_some has to be one frame. It is switched back on both ways out, for later sends.
    impl_->ws.auto_fragment(false);
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::size_t offset = 0;
    // 10 bytes in fragments of 4 go out as 4, 4 and 2, with `fin` set on the last alone. The body
    // also runs once for empty data, sending one empty final frame.
    do {
        const std::size_t n = std::min(fragment_bytes, data.size() - offset);
        const bool fin = offset + n == data.size();
        auto left = std::chrono::duration_cast<Duration>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) left = Duration(1);
        auto ec = impl_->run(left, [&](auto handler) {
            impl_->ws.async_write_some(fin, asio::buffer(data.data() + offset, n),
                                       std::move(handler));
        });
        if (ec) {
            impl_->ws.auto_fragment(true);
            return std::unexpected(impl_->step_error("sending", ec));
        }
        offset += n;
    } while (offset < data.size());
    impl_->ws.auto_fragment(true);
    return {};
}

// Reads one whole message, joined from its fragments. Beast answers pings during the read; outside
// StopAtControl mode they are not reported.
WsResult<WsMessage> WsClient::read(Duration deadline, WsReadMode mode) {
    if (auto ok = impl_->ensure_usable(); !ok) return std::unexpected(ok.error());
    impl_->stop_at_control = mode == WsReadMode::StopAtControl;
    impl_->control.reset();
    beast::flat_buffer buffer;
    auto ec = impl_->run(deadline,
                         [&](auto handler) { impl_->ws.async_read(buffer, std::move(handler)); });
    impl_->stop_at_control = false;
    // Looked at before `ec`: the callback had the socket closed, so an error from the read is
    // expected here and is no failure. With its socket gone the connection cannot be used again.
    if (impl_->control) {
        impl_->usable = false;
        return std::move(*impl_->control);
    }
    if (ec) return std::unexpected(impl_->step_error("reading", ec));
    WsMessage message;
    message.kind = impl_->ws.got_text() ? WsMessageKind::Text : WsMessageKind::Binary;
    message.data = beast::buffers_to_string(buffer.data());
    return message;
}

// Sends a close frame and waits for the peer's. Whatever the outcome, the connection is unusable
// afterwards, and a second close() gets an Io error.
WsResult<void> WsClient::close(Duration deadline) {
    if (auto ok = impl_->ensure_usable(); !ok) return ok;
    auto ec = impl_->run(deadline, [&](auto handler) {
        impl_->ws.async_close(websocket::close_code::normal, std::move(handler));
    });
    impl_->usable = false;
    if (ec) return std::unexpected(impl_->step_error("closing", ec));
    return {};
}

// Replaces the token for later steps; nullopt ends the polling. A moved-from client has no Impl,
// and the call then does nothing.
void WsClient::stop_with(std::optional<runtime::CancellationToken> stop) {
    if (impl_) impl_->stop = std::move(stop);
}

// Tells only what this side knows: a peer that vanished silently shows up when a later step fails.
bool WsClient::is_open() const {
    return impl_ && impl_->usable && impl_->ws.is_open();
}

}  // namespace orvel::net
