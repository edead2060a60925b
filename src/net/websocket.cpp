#include "net/websocket.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url.hpp>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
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

// The head of a whole binary message of `n` bytes from a client: FIN and
// the opcode, the masked length, then the mask's four bytes.
std::size_t put_binary_head(unsigned char* out, std::uint64_t n, std::uint32_t key) {
    std::size_t at = 0;
    out[at++] = 0x82;
    if (n < 126) {
        out[at++] = static_cast<unsigned char>(0x80 | n);
    } else if (n <= 0xffff) {
        out[at++] = 0x80 | 126;
        out[at++] = static_cast<unsigned char>(n >> 8);
        out[at++] = static_cast<unsigned char>(n);
    } else {
        out[at++] = 0x80 | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            out[at++] = static_cast<unsigned char>(n >> shift);
    }
    std::memcpy(out + at, &key, 4);
    return at + 4;
}

// `src` masked into `dst` with `key`, the first byte being byte `offset` of
// its message: eight bytes at a time, the mask turned to where they start.
void mask_into(unsigned char* dst, const char* src, std::size_t n, std::uint32_t key,
               std::uint64_t offset) {
    unsigned char k[4];
    std::memcpy(k, &key, 4);
    unsigned char turned[8];
    for (int i = 0; i < 8; ++i) turned[i] = k[(offset + i) % 4];
    std::uint64_t wide = 0;
    std::memcpy(&wide, turned, 8);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, src + i, 8);
        word ^= wide;
        std::memcpy(dst + i, &word, 8);
    }
    for (; i < n; ++i) dst[i] = static_cast<unsigned char>(src[i]) ^ turned[i % 8];
}

}  // namespace

// How often a step looks at its stop token.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

struct WsClient::Impl {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    bool usable = true;
    bool stop_at_control = false;
    std::optional<WsMessage> control;
    std::optional<runtime::CancellationToken> stop;
    bool stopped = false;
    // Masks for the messages framed here rather than by Beast.
    std::mt19937 masks{std::random_device{}()};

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
                if (ec || done) return;
                if (stop->is_cancelled()) {
                    stopped = true;
                    beast::get_lowest_layer(ws).cancel();
                    return;
                }
                arm();
            });
        };
        beast::get_lowest_layer(ws).expires_after(deadline);
        start([&](error_code ec, auto&&...) {
            result = ec;
            done = true;
            poll.cancel();
        });
        if (stop) arm();
        ioc.restart();
        ioc.run();
        beast::get_lowest_layer(ws).expires_never();
        return result;
    }

    WsError step_error(std::string_view step, const error_code& ec) {
        usable = false;
        if (stopped) return ws_error(WsErrorKind::Cancelled, fmt::format("{} stopped", step));
        if (ec == beast::error::timeout) {
            return ws_error(WsErrorKind::Timeout, fmt::format("{} timed out", step));
        }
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
    // The messages are framed and masked here, many to a write: Beast writes
    // each one by itself, and two minutes of speech are some 750 of them,
    // whose writes alone took longer than the bytes need.
    constexpr std::size_t kBatchBytes = 64 * 1024;
    constexpr std::size_t kHeadBytes = 14;
    std::vector<unsigned char> batch(kBatchBytes);
    std::size_t part = 0, at = 0, sent = 0;
    bool headed_one = false;
    std::size_t left_in_message = 0;  // payload bytes of the current message still to frame
    std::uint64_t message_offset = 0;
    std::uint32_t key = 0;
    // Fills the batch with messages, the last one maybe only begun; the
    // bytes it holds, none once every message is out.
    const auto fill = [&]() -> std::size_t {
        std::size_t used = 0;
        while (used < kBatchBytes) {
            if (left_in_message == 0) {
                if (headed_one && sent >= total) break;
                if (kBatchBytes - used < kHeadBytes) break;
                left_in_message = std::min(piece_bytes, total - sent);
                key = impl_->masks();
                used += put_binary_head(batch.data() + used, left_in_message, key);
                message_offset = 0;
                headed_one = true;
                if (left_in_message == 0) continue;
            }
            const std::size_t take =
                std::min({left_in_message, parts[part].size() - at, kBatchBytes - used});
            mask_into(batch.data() + used, parts[part].data() + at, take, key, message_offset);
            used += take;
            at += take;
            sent += take;
            message_offset += take;
            left_in_message -= take;
            while (part < parts.size() && at == parts[part].size()) {
                ++part;
                at = 0;
            }
        }
        return used;
    };
    std::function<void(error_code)> finish;
    // Each write's completion starts the next; the last one (or a failure)
    // ends the run. All of it happens inside run(), on this thread.
    std::function<void(error_code, std::size_t)> step = [&](error_code ec, std::size_t) {
        const std::size_t used = ec ? 0 : fill();
        if (ec || used == 0) {
            finish(ec);
            return;
        }
        auto& socket = beast::get_lowest_layer(impl_->ws);
        socket.expires_after(deadline);
        asio::async_write(socket, asio::buffer(batch.data(), used), step);
    };
    auto ec = impl_->run(deadline, [&](auto handler) {
        finish = [handler](error_code e) mutable { handler(e); };
        step({}, 0);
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
    impl_->ws.auto_fragment(false);
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::size_t offset = 0;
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

WsResult<WsMessage> WsClient::read(Duration deadline, WsReadMode mode) {
    if (auto ok = impl_->ensure_usable(); !ok) return std::unexpected(ok.error());
    impl_->stop_at_control = mode == WsReadMode::StopAtControl;
    impl_->control.reset();
    beast::flat_buffer buffer;
    auto ec = impl_->run(deadline,
                         [&](auto handler) { impl_->ws.async_read(buffer, std::move(handler)); });
    impl_->stop_at_control = false;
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

WsResult<void> WsClient::close(Duration deadline) {
    if (auto ok = impl_->ensure_usable(); !ok) return ok;
    auto ec = impl_->run(deadline, [&](auto handler) {
        impl_->ws.async_close(websocket::close_code::normal, std::move(handler));
    });
    impl_->usable = false;
    if (ec) return std::unexpected(impl_->step_error("closing", ec));
    return {};
}

void WsClient::stop_with(std::optional<runtime::CancellationToken> stop) {
    if (impl_) impl_->stop = std::move(stop);
}

bool WsClient::is_open() const {
    return impl_ && impl_->usable && impl_->ws.is_open();
}

}  // namespace orvel::net
