#include "stt/local/local_protocol_http.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "log/log.hpp"
#include "net/body_text.hpp"
#include "net/http.hpp"
#include "net/status.hpp"
#include "stt/cloud/cloud_common.hpp"
#include "stt/local/local_protocol_ws.hpp"
#include "stt/stt.hpp"

namespace orvel::stt {
namespace {

// Writes the low `bytes` bytes of `v`, lowest first, over existing characters. The string must
// already reach `at + bytes`, as nothing here grows it.
void put_le(std::string& out, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool engine_unreachable(const net::HttpError& e) {
    return e.is_timeout() || e.is_connect();
}

}  // namespace

// NaN and out-of-range values are dealt with before the cast, which would be undefined for them.
// 0.5 scales to 16383.5 and rounds to 16384; -1.0 gives -32767, so only samples below -1.0 reach
// -32768.
std::int16_t rounded_pcm16(float sample) {
    if (std::isnan(sample)) return 0;
    const float scaled = std::round(sample * 32767.0f);
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(scaled);
}

std::string whisper_wav(std::span<const float> samples, std::uint32_t sample_rate) {
    const std::size_t n = samples.size();
    const auto data_len = static_cast<std::uint32_t>(2 * n);
    std::string out(44 + 2 * n, '\0');
    out.replace(0, 4, "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 16000 samples make 32000 data bytes,
    // 32036 here and 32044 in all.
    put_le(out, 4, 36 + data_len, 4);
    out.replace(8, 8, "WAVEfmt ");
    put_le(out, 16, 16, 4);
    put_le(out, 20, 1, 2);
    put_le(out, 22, 1, 2);
    put_le(out, 24, sample_rate, 4);
    put_le(out, 28, sample_rate * 2, 4);
    put_le(out, 32, 2, 2);
    put_le(out, 34, 16, 2);
    out.replace(36, 4, "data");
    put_le(out, 40, data_len, 4);
    for (std::size_t i = 0; i < n; ++i) {
        // Going through uint16_t keeps the two's complement bits, so -1 is stored as FF FF.
        put_le(out, 44 + 2 * i, static_cast<std::uint16_t>(rounded_pcm16(samples[i])), 2);
    }
    return out;
}

Result<std::string> transcribe_via_whisper_http(std::string wav, std::uint16_t port,
                                                std::chrono::milliseconds timeout,
                                                const ConnectRetry& retry, ExchangeReport* report,
                                                std::optional<runtime::CancellationToken> stop) {
    net::ClientOptions options;
    options.timeout = timeout;
    auto client = net::HttpClient::create(options);
    if (!client) return std::unexpected(std::move(client.error()));

    net::Multipart form;
    form.add_file("file", std::move(wav), "audio.wav", "audio/wav");
    form.add_text("response_format", "json");
    net::Request request = net::Request::post(fmt::format("http://127.0.0.1:{}/inference", port));
    request.set_multipart(std::move(form));
    // A stop seen here comes before anything is sent, so `stopped_awaiting_reply` stays unset,
    // unlike a cancel during the exchange.
    if (stop && stop->is_cancelled()) return fail("cancelled");
    request.cancel = std::move(stop);

    auto reply = client->send(request);
    // Only a connection that never came about is tried again: once the
    // request is out, the engine has it.
    while (!reply && reply.error().is_connect() && !reply.error().head_received && retry &&
           retry()) {
        // Reached only after `retry()` agreed to another attempt; an empty `retry` means a single
        // try.
        std::this_thread::sleep_for(kConnectRetryPause);
        reply = client->send(request);
    }
    cloud::trace_exchange(reply);
    if (!reply) {
        const auto& e = reply.error();
        // Set before the shared return below, since a timeout and a refused connection give the
        // caller the same error.
        if (report && e.is_timeout()) report->timed_out = true;
        if (e.kind == net::HttpErrorKind::Cancelled) {
            // Connecting to 127.0.0.1 is instant: stopped during the transfer,
            // the engine has (or is taking) the recording.
            if (report) report->stopped_awaiting_reply = true;
            return fail("cancelled");
        }
        if (!engine_unreachable(e)) return std::unexpected(e.to_error());
        if (e.head_received) {
            log::warn(kSenseVoiceLogTarget, "Whisper HTTP body read failed: {}", e.message);
        } else {
            log::warn(kSenseVoiceLogTarget, "Whisper HTTP transport failed: {}", e.message);
        }
        return local_server_down();
    }

    const std::string body = reply->text();
    if (!reply->ok()) {
        // These gateway statuses count as an engine that is down, so the caller gets the same
        // result as for a failed connection.
        if (reply->status == 502 || reply->status == 503 || reply->status == 504) {
            log::warn(kSenseVoiceLogTarget, "Whisper server HTTP {}", reply->status);
            return local_server_down();
        }
        // The body is the engine's: cut before it reaches a message.
        return fail(fmt::format("Whisper server error {}: {}", net::status_text(reply->status),
                                net::error_body_excerpt(body)));
    }

    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("Whisper response not JSON: {}", e.what()));
    }
    if (doc.is_object()) {
        // Checked before "text", so a reply holding both strings fails. An "error" that is null or
        // not a string is ignored.
        if (auto err = doc.find("error"); err != doc.end() && err->is_string()) {
            return fail("Whisper server: " + err->get<std::string>());
        }
        if (auto text = doc.find("text"); text != doc.end() && text->is_string()) {
            return text->get<std::string>();
        }
    }
    // Valid JSON without a string "text" counts as success with an empty transcript.
    return std::string();
}

}  // namespace orvel::stt
