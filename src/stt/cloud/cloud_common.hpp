#pragma once
// Shared pieces of the cloud speech providers: the client, how transport
// failures and error statuses become a `TranscriptionError`, and key checks.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "net/http.hpp"
#include "stt/provider.hpp"
#include "stt/stt.hpp"

namespace orvel::stt::cloud {

// "45s", "1.5s": the time-out as written in the providers' debug lines.
std::string format_timeout(std::chrono::milliseconds timeout);

// The connections every cloud speech client keeps between requests (90 s
// idle), shared across providers, which are made anew for each dictation.
const std::shared_ptr<net::ConnectionPool>& speech_connection_pool();
// A blocking client's settings: the whole-request time-out `timeout` and the
// shared speech pool.
net::ClientOptions client_options(std::chrono::milliseconds timeout);
Result<net::HttpClient> make_client(std::chrono::milliseconds timeout);

// Sends and reads the reply, within the attempt's bounds: its cancel ends
// the transfer at once (kind Cancelled), and the request stops a moment after
// its deadline (kind Timeout) should the caller not cancel it there. A reply
// whose status is not 2xx but whose body could not be read comes back as that
// status with an empty body; a 2xx reply whose body failed is an error with
// `head_received` set.
net::HttpResult<net::Response> send(const net::HttpClient& client, net::Request request,
                                    const AttemptBounds& bounds = {});
// Marks the request's first byte and the reply in the latency trace.
void trace_exchange(const net::HttpResult<net::Response>& reply);

// A failure before any reply, for the providers that classify it: Network,
// retriable for time-outs and failures to connect. A request that could not
// even be formed (a header with a line break) is Unknown with its description.
Error classified_transport_error(const net::HttpError& error);
// The client's own description as Unknown (the description holds no URL).
Error unknown_transport_error(const net::HttpError& error);
Error api_error(int status);
Error unknown_error(std::string message);
// A 2xx body that does not decode into the expected record.
Error decode_error(const Error& reader_error);
// A JSON reader's description cut short: it quotes the token it stopped at
// (or a repeated key), which can be as long as the reply itself.
inline constexpr std::size_t kReaderDescriptionChars = 200;
std::string reader_description(std::string_view description);

std::string status_text(int status);
// The error body cut to its first 200 characters for a log line.
std::string body_excerpt(std::string_view body);

// A service's confidence kept inside 0..1.
float confidence(double value);

// Whole milliseconds since `t`, for the request timings.
inline std::int64_t ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
}

// "Bearer " + key, as most services take it.
inline std::string bearer(std::string_view key) {
    return "Bearer " + std::string(key);
}

}  // namespace orvel::stt::cloud
