#include "stt/local/local_protocol_ws.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/latency_trace.hpp"
#include "log/log.hpp"
#include "net/body_text.hpp"
#include "net/websocket.hpp"
#include "stt/stt.hpp"

namespace orvel::stt {
namespace {

void put_u32_le(char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string transcript_of_reply(std::string_view data, bool binary) {
    if (binary) return net::lossy_utf8(data);
    auto parsed = nlohmann::json::parse(data, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        auto it = parsed.find("text");
        if (it != parsed.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(data);
}

WsPayload::WsPayload(std::span<const float> samples, std::uint32_t sample_rate) {
    const std::size_t n = samples.size();
    head_.resize(8);
    put_u32_le(head_.data(), sample_rate);
    put_u32_le(head_.data() + 4, static_cast<std::uint32_t>(4 * n));
    std::string_view body;
    if constexpr (std::endian::native == std::endian::little) {
        body = {reinterpret_cast<const char*>(samples.data()), 4 * n};
    } else {
        swapped_.resize(4 * n);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &samples[i], 4);
            put_u32_le(swapped_.data() + 4 * i, bits);
        }
        body = swapped_;
    }
    parts_ = {std::string_view(head_), body};
}

std::string websocket_payload(std::span<const float> samples, std::uint32_t sample_rate) {
    const WsPayload pieces(samples, sample_rate);
    std::string out;
    out.reserve(8 + 4 * samples.size());
    for (const auto part : pieces.parts()) out += part;
    return out;
}

Result<std::string> transcribe_via_websocket(PayloadParts payload, std::uint16_t port,
                                             const WsExchangeLimits& limits,
                                             const ConnectRetry& retry, ExchangeReport* report) {
    auto note = [report](const net::WsError& e) {
        if (report && e.kind == net::WsErrorKind::Timeout) report->timed_out = true;
    };
    if (limits.stop && limits.stop->is_cancelled()) return fail("cancelled");
    const std::string url = fmt::format("ws://127.0.0.1:{}/", port);
    config::latency_trace_write("stt_connect_started");
    auto ws = net::WsClient::connect(url, limits.connect, limits.stop);
    // An engine that is still loading may refuse the connection, or accept it
    // and drop it before the handshake: nothing was sent, so try again. One
    // that took it and let the whole limit pass is not loading but hung.
    while (!ws && ws.error().kind != net::WsErrorKind::InvalidUrl &&
           ws.error().kind != net::WsErrorKind::Timeout &&
           ws.error().kind != net::WsErrorKind::Cancelled && retry && retry()) {
        std::this_thread::sleep_for(kConnectRetryPause);
        ws = net::WsClient::connect(url, limits.connect, limits.stop);
    }
    if (!ws) {
        note(ws.error());
        if (ws.error().kind == net::WsErrorKind::Cancelled) return fail("cancelled");
        log::warn(kSenseVoiceLogTarget, "WebSocket connect failed: {}", ws.error().message);
        return local_server_down();
    }
    config::latency_trace_write("stt_request_first_byte_sent");
    return transcribe_via_websocket_on(std::move(*ws), payload, limits, report);
}

namespace {

bool link_gone(const net::WsError& e) {
    return e.kind == net::WsErrorKind::Closed || e.kind == net::WsErrorKind::Io ||
           e.kind == net::WsErrorKind::Connect;
}

// The exchange over an open connection. With `gone`, a connection that
// fails before any reply (link_gone) is told there instead of warned about:
// the caller tries a fresh one.
Result<std::string> exchange_on(net::WsClient ws, PayloadParts payload,
                                const WsExchangeLimits& limits, ExchangeReport* report,
                                bool* gone) {
    auto note = [report](const net::WsError& e) {
        if (report && e.kind == net::WsErrorKind::Timeout) report->timed_out = true;
    };
    auto lost = [gone](const net::WsError& e) {
        if (!gone || !link_gone(e)) return false;
        *gone = true;
        log::debug(kSenseVoiceLogTarget, "The link to the local STT server is gone: {}", e.message);
        return true;
    };
    // A link opened ahead of the request carries no stop token yet.
    ws.stop_with(limits.stop);
    if (limits.stop && limits.stop->is_cancelled()) return fail("cancelled");
    // Every message is written out before the next is made, all in one pass
    // of the connection's loop: two minutes of speech are some 750 messages.
    if (auto sent = ws.send_binary_pieces(payload, kWsChunkBytes, limits.send); !sent) {
        note(sent.error());
        if (sent.error().kind == net::WsErrorKind::Cancelled) return fail("cancelled");
        if (!lost(sent.error()))
            log::warn(kSenseVoiceLogTarget, "WebSocket send failed: {}", sent.error().message);
        return local_server_down();
    }
    config::latency_trace_write("stt_payload_sent");

    // Pings are answered and pongs passed over inside the read: only a data
    // message is the reply.
    auto reply = ws.read(limits.reply, net::WsReadMode::DataOnly);
    config::latency_trace_write(reply ? "stt_reply_received" : "stt_request_failed");
    if (!reply) {
        note(reply.error());
        if (reply.error().kind == net::WsErrorKind::Cancelled) {
            if (report) report->stopped_awaiting_reply = true;
            log::info(kSenseVoiceLogTarget, "Waiting for the local STT server's reply stopped");
            return fail("cancelled");
        }
        if (lost(reply.error())) return local_server_down();
        if (reply.error().kind == net::WsErrorKind::Closed) {
            log::warn(kSenseVoiceLogTarget,
                      "No response from local STT server (connection closed)");
        } else {
            log::warn(kSenseVoiceLogTarget, "WebSocket read failed: {}", reply.error().message);
        }
        return local_server_down();
    }
    std::string transcript =
        transcript_of_reply(reply->data, reply->kind == net::WsMessageKind::Binary);

    // The answer is in hand: an engine that hangs up before "Done" costs a
    // warning, not the dictation.
    if (auto done = ws.send_text("Done", limits.send); !done) {
        log::warn(kSenseVoiceLogTarget, "WebSocket send Done failed: {}", done.error().message);
    }
    return transcript;
}

}  // namespace

Result<std::string> transcribe_via_websocket_on(net::WsClient ws, PayloadParts payload,
                                                const WsExchangeLimits& limits,
                                                ExchangeReport* report) {
    return exchange_on(std::move(ws), payload, limits, report, nullptr);
}

Result<std::string> transcribe_via_link(net::WsClient link, PayloadParts payload,
                                        std::uint16_t port, const WsExchangeLimits& limits,
                                        const ConnectRetry& retry, ExchangeReport* report) {
    bool gone = false;
    auto text = exchange_on(std::move(link), payload, limits, report, &gone);
    if (text || !gone) return text;
    // The engine closed the link while it waited (an idle connection): one
    // fresh connection, not a retry of the whole attempt with its back-off.
    log::info(kSenseVoiceLogTarget,
              "The connection opened ahead to the local STT server was closed; sending over a "
              "new one");
    return transcribe_via_websocket(payload, port, limits, retry, report);
}

}  // namespace orvel::stt
