#pragma once
// The HTTP(S) client on libcurl. One easy handle per request; connections are
// kept between requests only by a client built with a pool (connection_pool.hpp);
// the system CA store; proxies from the environment (never for loopback
// hosts). The client has no built-in hosts: every URL comes from the
// caller's settings.
//
//   net::HttpClient client({.timeout = 45s});
//   net::Request req = net::Request::post(base_url + "/v1/audio/transcriptions");
//   req.add_header("Authorization", "Bearer " + key);
//   net::Multipart form;
//   form.add_file("file", std::move(wav), "audio.wav", "audio/wav");
//   form.add_text("model", model);
//   req.set_multipart(std::move(form));
//   auto reply = client.send(req);          // blocking, or
//   auto reply = co_await net::send_async(client, std::move(req));
//
// Error descriptions never hold the request URL: keys may travel in queries.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace orvel::net {

class ConnectionPool;

enum class Method { Get, Post, Put, Patch, Delete, Head };
std::string_view method_name(Method method);

struct Header {
    std::string name;
    std::string value;
};

// Case-insensitive (ASCII) look-up of the first header with that name.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name);

// One form field; a file part when `file_name` is set.
struct MultipartPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

// A multipart/form-data body. Parts go out in the order added; names may repeat.
class Multipart {
public:
    Multipart& add_text(std::string name, std::string value);
    Multipart& add_file(std::string name, std::string data, std::string file_name,
                        std::string content_type);
    const std::vector<MultipartPart>& parts() const { return parts_; }

private:
    std::vector<MultipartPart> parts_;
};

// A body sent as given; the content type is left out when empty.
struct RawBody {
    std::string data;
    std::string content_type;
};

using Body = std::variant<std::monostate, RawBody, Multipart>;

struct Request {
    Method method = Method::Get;
    // Absolute http:// or https:// URL: the caller's base URL plus a path.
    std::string url;
    // Appended to the URL's query, each name and value percent-encoded.
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<Header> headers;
    Body body;
    // Overrides the client's whole-request time-out for this request.
    std::optional<std::chrono::milliseconds> timeout;
    // Ends the transfer (kind Timeout) when no byte of the reply arrives for
    // this long: a stalled stream is caught long before the whole deadline.
    std::optional<std::chrono::milliseconds> idle_timeout;
    // Aborts the transfer at once when cancelled (kind Cancelled).
    std::optional<runtime::CancellationToken> cancel;
    // The most body this request takes: a longer reply (announced or sent)
    // is an error of kind TooLarge, never a cut-off success. Unset: the
    // client's `max_reply_bytes` for send(), no bound for downloads.
    std::optional<std::uint64_t> max_body_bytes;

    static Request get(std::string url);
    static Request post(std::string url);

    Request& add_header(std::string name, std::string value);
    Request& add_query(std::string name, std::string value);
    Request& set_json(const nlohmann::json& value);
    // For bodies whose key order matters (insertion order kept).
    Request& set_ordered_json(const nlohmann::ordered_json& value);
    Request& set_body(std::string data, std::string content_type);
    Request& set_multipart(Multipart form);
};

enum class HttpErrorKind {
    InvalidRequest,  // bad URL, header with CR/LF, unsupported scheme: nothing was sent
    Connect,         // refused, unreachable, reset while connecting
    Timeout,         // the whole-request or the connect time-out ran out
    Tls,             // handshake or certificate failure
    Dns,             // host (or proxy) name not resolved
    Cancelled,       // the request's cancellation token fired
    Status,          // a streaming helper got a non-2xx reply (status is set)
    File,            // a download could not write its file
    TooLarge,        // the reply body is longer than the request takes (status is set)
    Other,           // any other transfer failure (connection lost mid-reply, bad framing)
};
std::string_view error_kind_name(HttpErrorKind kind);

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Other;
    std::string message;
    // Whether the reply's head had arrived when the failure happened, and its
    // status then: tells "no reply" apart from "reply body not read".
    bool head_received = false;
    int status = 0;

    bool is_timeout() const { return kind == HttpErrorKind::Timeout; }
    bool is_connect() const { return kind == HttpErrorKind::Connect; }
    std::string to_string() const { return message; }
    Error to_error() const { return Error(message); }
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

struct ResponseHead {
    int status = 0;
    // Status line, headers in arrival order (names as the server wrote them).
    std::vector<Header> headers;
    // The announced body length (Content-Length), when there was one.
    std::optional<std::uint64_t> content_length;
    // Wall-clock time at which the request's first byte was sent (after
    // connecting), when known.
    std::optional<std::chrono::system_clock::time_point> request_sent_at;

    std::string_view reason() const;  // from our table
    std::string status_text() const;  // "404 Not Found"
    bool ok() const { return status >= 200 && status <= 299; }
    std::optional<std::string> header(std::string_view name) const {
        return find_header(headers, name);
    }
};

struct Response : ResponseHead {
    std::string body;
    std::string text() const;  // body as lossy UTF-8
};

// What send() keeps of a reply unless the request says otherwise: answers
// and listings are small, and an endless body must not fill the memory.
inline constexpr std::uint64_t kDefaultMaxReplyBytes = 8ull << 20;

struct ClientOptions {
    // Whole request: connect, send and read the complete reply. nullopt: none.
    std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(60);
    std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(30);
    std::optional<std::string> user_agent = std::nullopt;
    bool follow_redirects = true;
    long max_redirects = 10;
    std::uint64_t max_reply_bytes = kDefaultMaxReplyBytes;
    // Keeps finished requests' connections for later ones; none: every
    // request opens and closes its own.
    std::shared_ptr<ConnectionPool> pool = nullptr;
    // Trusted authorities (PEM) in place of the system store, for a service
    // with a private authority.
    std::optional<std::string> ca_file = std::nullopt;
};

// Receives a streamed reply. on_head runs once, when the final head is
// complete; on_data per received piece of the body. Returning false from
// either ends the transfer early without an error.
struct StreamHandlers {
    std::function<bool(const ResponseHead&)> on_head;
    std::function<bool(std::string_view)> on_data;
};

// Immutable settings shared by value; one easy handle per request, so a client
// may be used from several threads at once (its pool, when it has one, too).
class HttpClient {
public:
    HttpClient() : HttpClient(ClientOptions{}) {}
    explicit HttpClient(ClientOptions options);
    // Checks the options (a user agent with CR/LF is refused).
    static Result<HttpClient> create(ClientOptions options);

    const ClientOptions& options() const { return *options_; }

    // Blocking: sends the request and reads the whole reply. Any status is a
    // reply; only transfer failures and a body over the bound are errors.
    HttpResult<Response> send(const Request& request) const;

    // Blocking: streams the reply through the handlers; returns its head
    // (status 0 when no head arrived because a handler stopped the transfer).
    HttpResult<ResponseHead> send_streaming(const Request& request,
                                            const StreamHandlers& handlers) const;

private:
    std::shared_ptr<const ClientOptions> options_;
};

// Awaitable form: runs send() on the blocking pool.
runtime::Task<HttpResult<Response>> send_async(HttpClient client, Request request);
// The same, but a cancellation of the awaiting coroutine (race_cancel) stops
// the transfer at once instead of waiting for the reply. A token set on the
// request still cancels it too.
runtime::Task<HttpResult<Response>> send_cancellable_async(HttpClient client, Request request);

// The URL with the request's query pairs appended, percent-encoded; an error
// (without the URL's text) when the URL does not parse or is not http(s).
Result<std::string> build_url(std::string_view url,
                              const std::vector<std::pair<std::string, std::string>>& query);

// "8 MiB", "1 GiB", or the count of bytes when it is no whole MiB.
std::string byte_size_text(std::uint64_t bytes);

// The error of a reply whose body is longer than `limit` ("reply too large:
// over 8 MiB"); `status` is the reply's.
HttpError reply_too_large(std::uint64_t limit, int status);

// Percent-encodes one path segment ("a b/c" -> "a%20b%2Fc").
std::string encode_path_segment(std::string_view segment);

// Refuses header names that are not HTTP tokens and values with CR, LF or NUL.
Result<void> check_header(std::string_view name, std::string_view value);

}  // namespace orvel::net
