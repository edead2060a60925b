#pragma once
// A blocking WebSocket client (Boost.Beast) for ws:// peers such as local
// engines on 127.0.0.1. Every step has a deadline; a step that fails or runs
// out of time leaves the connection unusable (later calls fail at once).
// Pings from the peer are answered while reading.
//
//   auto ws = net::WsClient::connect("ws://127.0.0.1:10080/", 5s);
//   if (!ws) ...;
//   ws->send_binary(chunk);
//   auto reply = ws->read(60s);
//
// Callers inside the run time wrap the calls in runtime::blocking.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "runtime/cancellation.hpp"

namespace orvel::net {

enum class WsMessageKind { Text, Binary, Ping, Pong, Close };
std::string_view ws_kind_name(WsMessageKind kind);

struct WsMessage {
    WsMessageKind kind = WsMessageKind::Text;
    // Text or binary payload; for a control frame its payload (close: reason).
    std::string data;
};

enum class WsErrorKind {
    InvalidUrl,  // not a ws:// URL with a host
    Connect,     // TCP connect or opening handshake refused or failed
    Timeout,     // the step's deadline ran out
    Closed,      // the peer closed the connection with the closing handshake
    Io,          // connection dropped, reset, protocol violation, or unusable
    Cancelled,   // the client's stop token fired during the step
};
std::string_view ws_error_kind_name(WsErrorKind kind);

struct WsError {
    WsErrorKind kind = WsErrorKind::Io;
    std::string message;
    std::string to_string() const { return message; }
    Error to_error() const { return Error(message); }
};

template <class T>
using WsResult = std::expected<T, WsError>;

enum class WsReadMode {
    // Pings and pongs are handled inside the read (pings answered); a close
    // from the peer ends the read with the error kind Closed.
    DataOnly,
    // Pings (after being answered), pongs and close frames end the read and
    // come back as a message of that kind; the connection is then unusable.
    StopAtControl,
};

class WsClient {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kDefaultDeadline = std::chrono::seconds(30);

    // TCP connect plus opening handshake within `deadline`. The request is
    // made from the URL alone (no subprotocol, no extra headers). Once
    // `stop` is cancelled, the step under way and every later one end at
    // once with the kind Cancelled (it is looked at every few milliseconds).
    static WsResult<WsClient> connect(std::string_view url, Duration deadline,
                                      std::optional<runtime::CancellationToken> stop = {});

    WsClient(WsClient&&) noexcept;
    WsClient& operator=(WsClient&&) noexcept;
    ~WsClient();  // drops the TCP connection without a closing handshake

    // One message each; large payloads are framed by the client as it sees fit.
    WsResult<void> send_binary(std::string_view data, Duration deadline = kDefaultDeadline);
    WsResult<void> send_text(std::string_view text, Duration deadline = kDefaultDeadline);
    // `data` cut in order into binary messages of at most `piece_bytes`
    // (an empty `data` is one empty message), each written out before the
    // next is made; `deadline` bounds each message. One pass of the
    // connection's loop carries them all: a long recording's hundreds of
    // messages cost no set-up each.
    WsResult<void> send_binary_pieces(std::string_view data, std::size_t piece_bytes,
                                      Duration deadline = kDefaultDeadline);
    // The same for the data of `parts` one after another, cut as if they
    // were one buffer: a message may take the end of one and the start of
    // the next, and nothing is copied to join them.
    WsResult<void> send_binary_pieces(std::span<const std::string_view> parts,
                                      std::size_t piece_bytes,
                                      Duration deadline = kDefaultDeadline);
    // One message sent as frames of at most `fragment_bytes` payload bytes.
    WsResult<void> send_fragmented(std::string_view data, bool binary, std::size_t fragment_bytes,
                                   Duration deadline = kDefaultDeadline);

    // The next whole message, reassembled from its frames.
    WsResult<WsMessage> read(Duration deadline, WsReadMode mode = WsReadMode::DataOnly);

    // Closing handshake (normal closure), then the TCP connection is shut.
    WsResult<void> close(Duration deadline = std::chrono::seconds(5));

    bool is_open() const;
    // Attaches the stop token of `connect` to a connection opened without
    // one (opened ahead of the request it carries).
    void stop_with(std::optional<runtime::CancellationToken> stop);

private:
    struct Impl;
    explicit WsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::net
