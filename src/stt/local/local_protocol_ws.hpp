#pragma once
// The exchange with the sherpa-onnx offline WebSocket server: one connection
// per recording to ws://127.0.0.1:<port>/, the audio payload sent as binary
// messages of at most 10240 bytes, one reply (its JSON "text", or the text as
// it came), then the text message "Done". Blocking, with a deadline on every
// step; pings from the engine are answered while the reply is awaited.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "net/websocket.hpp"
#include "runtime/cancellation.hpp"
#include "stt/local/model_store.hpp"

namespace orvel::stt {

inline constexpr std::string_view kSenseVoiceLogTarget = "orvel_voice::stt::sensevoice";
inline constexpr std::size_t kWsChunkBytes = 10240;

struct WsExchangeLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds send{30'000};
    // Recognition of a long recording may take a while.
    std::chrono::milliseconds reply{300'000};
    // Ends the step under way at once when cancelled (the caller gave up).
    std::optional<runtime::CancellationToken> stop;
};

// Asked after a connection attempt failed, before anything was sent: true
// when the engine may still be loading its model and a new attempt should
// follow a moment later. Without it a failed connection is final.
using ConnectRetry = std::function<bool()>;
// The pause before such a new attempt.
inline constexpr std::chrono::milliseconds kConnectRetryPause{50};

// What an exchange tells the engine's owner beside its result.
struct ExchangeReport {
    // A step ran out of time: the connection was taken (by the engine, or
    // by the kernel on its behalf) and then not answered, the mark of a hung
    // engine rather than a dead one.
    bool timed_out = false;
    // The stop token ended the wait for the reply: the engine has the whole
    // recording and the caller gave up waiting for its answer.
    bool stopped_awaiting_reply = false;
};

// The audio payload: sample rate (u32), byte count 4n (u32), then the n
// samples as f32, all little-endian, as the pieces it goes out from: the
// 8-byte head, then the samples' own bytes where they are the wire's (a
// little-endian machine), so two minutes of speech are not copied once more
// on the stop's road. It reads `samples` in place: they must outlive it.
class WsPayload {
public:
    WsPayload(std::span<const float> samples, std::uint32_t sample_rate);
    WsPayload(const WsPayload&) = delete;
    WsPayload& operator=(const WsPayload&) = delete;
    std::span<const std::string_view> parts() const { return parts_; }

private:
    std::string head_;
    std::string swapped_;  // the samples in wire order, on a big-endian machine
    std::array<std::string_view, 2> parts_;
};

// The same 8 + 4n bytes in one buffer.
std::string websocket_payload(std::span<const float> samples, std::uint32_t sample_rate);

// The transcript exactly as the engine gave it (not trimmed). A connection
// failure, a dropped or closed exchange or a step out of time is
// TranscriptionError::Local with server_down; a stopped one fails with
// "cancelled". A reply that arrived is kept even when "Done" cannot be sent
// after it. `retry` decides whether a failed
// connection is tried again; `report`, when given, learns of a time-out.
// `payload` is the concatenation of its parts (see WsPayload).
using PayloadParts = std::span<const std::string_view>;

Result<std::string> transcribe_via_websocket(PayloadParts payload, std::uint16_t port = kEnginePort,
                                             const WsExchangeLimits& limits = {},
                                             const ConnectRetry& retry = {},
                                             ExchangeReport* report = nullptr);

// The same exchange over a connection opened before it.
Result<std::string> transcribe_via_websocket_on(net::WsClient ws, PayloadParts payload,
                                                const WsExchangeLimits& limits = {},
                                                ExchangeReport* report = nullptr);

// The same over a link opened ahead of the request (engine_link.hpp), which
// the engine may have closed meanwhile: when the link fails before any reply
// (closed or broken, not out of time nor stopped), the exchange runs once
// more on a fresh connection to `port`, as transcribe_via_websocket does.
Result<std::string> transcribe_via_link(net::WsClient link, PayloadParts payload,
                                        std::uint16_t port, const WsExchangeLimits& limits = {},
                                        const ConnectRetry& retry = {},
                                        ExchangeReport* report = nullptr);

// The same with the payload in one buffer.
inline Result<std::string> transcribe_via_websocket(std::string_view payload,
                                                    std::uint16_t port = kEnginePort,
                                                    const WsExchangeLimits& limits = {},
                                                    const ConnectRetry& retry = {},
                                                    ExchangeReport* report = nullptr) {
    const std::array<std::string_view, 1> one{payload};
    return transcribe_via_websocket(PayloadParts(one), port, limits, retry, report);
}
inline Result<std::string> transcribe_via_link(net::WsClient link, std::string_view payload,
                                               std::uint16_t port,
                                               const WsExchangeLimits& limits = {},
                                               const ConnectRetry& retry = {},
                                               ExchangeReport* report = nullptr) {
    const std::array<std::string_view, 1> one{payload};
    return transcribe_via_link(std::move(link), PayloadParts(one), port, limits, retry, report);
}

// The transcript of one reply message: a text message's JSON "text" string,
// else its whole text; a binary message's bytes as lossy UTF-8.
std::string transcript_of_reply(std::string_view data, bool binary);

}  // namespace orvel::stt
