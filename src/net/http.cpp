/*
 * Sends HTTP requests through libcurl and turns what happens into a head, a body or a typed error.
 * HttpClient::send collects the body on top of send_streaming, which loops over redirects and
 * calls send_hop for one exchange at a time. Within a hop, prepare sets up the easy handle,
 * perform drives it, and curl's callbacks write into a Transfer that send_hop then reads to choose
 * the outcome. The request, the Prepared and the Transfer must outlive perform, since curl holds
 * pointers into them. The async forms run the same blocking send on a pool thread.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <boost/url.hpp>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "net/body_text.hpp"
#include "net/connection_pool.hpp"
#include "net/status.hpp"

namespace orvel::net {
namespace {

namespace urls = boost::urls;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

void global_init() {
    curl_global_ready();
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

HttpError make_error(HttpErrorKind kind, std::string message) {
    HttpError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

// Loopback peers (local engines) are never reached through a proxy; the
// environment's own exceptions are kept.
std::string no_proxy_list() {
    // Setting CURLOPT_NOPROXY makes curl ignore its own environment lookup, so the variable has to
    // be read and merged here. The first non-empty one wins: "intranet" becomes "intranet,"
    // followed by the loopback names.
    std::string list;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) {
            list = v;
            break;
        }
    }
    // A lone "*" turns the proxy off for every host, and curl honours it only as the whole string,
    // so nothing may be appended.
    if (list == "*") return list;
    if (!list.empty()) list += ",";
    list += "localhost,127.0.0.1,::1";
    return list;
}

// Request bodies are read straight from the request (no copy of large uploads).
struct MemCursor {
    std::string_view data;
    std::size_t pos = 0;
};

size_t mem_read(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* c = static_cast<MemCursor*>(arg);
    const std::size_t room = size * nitems;
    const std::size_t n = std::min(room, c->data.size() - c->pos);
    std::memcpy(buffer, c->data.data() + c->pos, n);
    c->pos += n;
    return n;
}

// Lets curl rewind a part when it has to send the body again, for example after a reused
// connection turned out to be dead. An offset equal to the size is allowed and means the end.
int mem_seek(void* arg, curl_off_t offset, int origin) {
    auto* c = static_cast<MemCursor*>(arg);
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    if (offset < 0 || static_cast<std::size_t>(offset) > c->data.size()) return CURL_SEEKFUNC_FAIL;
    c->pos = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Lets a cancel from another thread wake the transfer loop at once. The
// pointer is cleared under the lock before the multi handle goes away.
struct WakeState {
    // Held by shared_ptr in both perform and the cancel callback, so a callback that runs late
    // still finds valid memory and a null multi.
    std::mutex mutex;
    CURLM* multi = nullptr;
};

// State of one hop, written by curl's callbacks and perform and read by send_hop. The flags record
// why a transfer ended, because curl's result code cannot tell a handler's stop from its failure.
struct Transfer {
    const StreamHandlers* handlers = nullptr;
    const runtime::CancellationToken* cancel = nullptr;
    bool follow_redirects = true;

    // Head being received (intermediate heads are dropped).
    int pending_status = 0;
    std::vector<Header> pending_headers;

    // A redirect to follow: its head, kept in case it cannot be followed.
    std::optional<ResponseHead> redirect;

    ResponseHead head;
    bool head_done = false;
    bool stopped = false;    // a handler asked to end the transfer
    bool cancelled = false;  // the token fired during the transfer
    std::string handler_failure;

    // The request's idle limit and when the last byte of the reply came.
    std::optional<std::chrono::milliseconds> idle;
    // Starts at construction, so connecting, uploading and waiting for the first byte count as
    // idle time too; only received header or body data resets it.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    bool idle_expired = false;

    bool is_cancelled() const { return cancel && cancel->is_cancelled(); }
};

// A length counts only when the whole value is one number that fits: "512" gives 512, while "512,
// 512" or an overflowing number gives none. With a transfer encoding the header does not describe
// the body, so it is ignored.
std::optional<std::uint64_t> parse_length(const std::vector<Header>& headers) {
    if (auto te = find_header(headers, "transfer-encoding"); te && !te->empty()) return {};
    auto cl = find_header(headers, "content-length");
    if (!cl) return {};
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), v);
    if (ec != std::errc() || p != cl->data() + cl->size()) return {};
    return v;
}

// Runs a caller's handler; no exception may cross into curl.
template <class F>
bool run_handler(Transfer& t, F&& f) {
    // False from the handler sets stopped, an exception sets handler_failure. Both return false,
    // which the callbacks turn into an abort; send_hop later treats the first as success and the
    // second as an error.
    try {
        if (!f()) {
            t.stopped = true;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        t.handler_failure = e.what();
    } catch (...) {
        t.handler_failure = "unknown exception";
    }
    return false;
}

// Publishes the pending head as the reply. head_done is set before on_head runs, so later lines
// count as trailers and an error raised by the handler still reports the status. request_sent_at
// is not filled in yet at this point.
bool finish_head(Transfer& t) {
    t.head.status = t.pending_status;
    t.head.headers = std::move(t.pending_headers);
    t.head.content_length = parse_length(t.head.headers);
    t.pending_headers.clear();
    t.head_done = true;
    if (t.handlers && t.handlers->on_head) {
        return run_handler(t, [&] { return t.handlers->on_head(t.head); });
    }
    return true;
}

// curl passes one header line at a time. Returning anything but n aborts the transfer, so lines of
// no interest are accepted and 0 is returned when finish_head says stop.
size_t on_header_line(char* buffer, size_t size, size_t nitems, void* arg) {
    auto& t = *static_cast<Transfer*>(arg);
    const std::size_t n = size * nitems;
    t.last_activity = std::chrono::steady_clock::now();
    std::string_view line(buffer, n);
    if (t.head_done) return n;  // trailers
    if (line.starts_with("HTTP/")) {
        // A new status line drops what an earlier head left. From "HTTP/1.1 404 Not Found" the
        // text after the first space is parsed up to the first non-digit, giving 404; without a
        // readable code the status stays 0.
        t.pending_headers.clear();
        t.pending_status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            auto rest = line.substr(sp + 1);
            int code = 0;
            std::from_chars(rest.data(), rest.data() + rest.size(), code);
            t.pending_status = code;
        }
        return n;
    }
    if (trim(line).empty()) {
        const int s = t.pending_status;
        if (s >= 100 && s < 200) {  // 100 Continue and other interim heads
            t.pending_headers.clear();
            return n;
        }
        // A 3xx without Location, such as 304, or with redirects turned off goes to the caller as
        // an ordinary reply. For one to be followed, head_done stays false and on_head is not
        // called here.
        if (t.follow_redirects && s >= 300 && s < 400 &&
            find_header(t.pending_headers, "location")) {
            // Followed by send_streaming, which decides what the next hop carries.
            ResponseHead head;
            head.status = s;
            head.headers = std::move(t.pending_headers);
            t.redirect = std::move(head);
            t.pending_headers.clear();
            return n;
        }
        if (!finish_head(t)) return 0;
        return n;
    }
    // A line that starts with a blank continues the previous header: the value "a" followed by "
    // b" becomes "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !t.pending_headers.empty()) {
        auto& v = t.pending_headers.back().value;
        v += ' ';
        v += trim(line);
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t.pending_headers.push_back(Header{std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1)))});
    return n;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* arg) {
    auto& t = *static_cast<Transfer*>(arg);
    const std::size_t n = size * nmemb;
    t.last_activity = std::chrono::steady_clock::now();
    if (t.is_cancelled()) {
        t.cancelled = true;
        return 0;
    }
    if (t.redirect) return n;  // the body of a redirect is not the reply
    if (!t.head_done) {
        // A reply without a head line we saw (should not happen with HTTP/1+).
        if (t.pending_status == 0) t.pending_status = 200;
        if (!finish_head(t)) return 0;
    }
    if (t.handlers && t.handlers->on_data) {
        std::string_view piece(data, n);
        if (!run_handler(t, [&] { return t.handlers->on_data(piece); })) return 0;
    }
    return n;
}

// A non-zero return makes curl abort. curl calls this while the transfer runs, which covers a
// cancel that arrives inside curl_multi_perform rather than during the wait.
int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(arg);
    if (t.is_cancelled()) {
        t.cancelled = true;
        return 1;
    }
    return 0;
}

// Total and connect timeouts both arrive as CURLE_OPERATION_TIMEDOUT. A failed proxy lookup counts
// as Dns, and codes without a case become Other.
HttpErrorKind classify(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT: return HttpErrorKind::Connect;
        case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return HttpErrorKind::Dns;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED: return HttpErrorKind::Tls;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return HttpErrorKind::InvalidRequest;
        default: return HttpErrorKind::Other;
    }
}

std::string_view kind_prefix(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::InvalidRequest: return "invalid request";
        case HttpErrorKind::Connect: return "connection failed";
        case HttpErrorKind::Timeout: return "timed out";
        case HttpErrorKind::Tls: return "TLS failure";
        case HttpErrorKind::Dns: return "DNS lookup failed";
        case HttpErrorKind::Cancelled: return "cancelled";
        case HttpErrorKind::Status: return "HTTP status";
        case HttpErrorKind::File: return "file error";
        case HttpErrorKind::TooLarge: return "reply too large";
        case HttpErrorKind::Other: return "transfer failed";
    }
    return "transfer failed";
}

// Removes any trace of the URL's path and query from a description.
std::string scrub(std::string message, std::string_view url) {
    // Continues after the inserted text, so a replacement is not scanned again. A needle under two
    // characters is skipped: a bare "?" would otherwise turn every question mark in the message
    // into "?<query>".
    auto cut = [&](std::string_view needle, std::string_view with) {
        if (needle.size() < 2) return;
        for (auto pos = message.find(needle); pos != std::string::npos;
             pos = message.find(needle, pos + with.size()))
            message.replace(pos, needle.size(), with);
    };
    cut(url, "<url>");
    if (auto q = url.find('?'); q != std::string_view::npos) cut(url.substr(q), "?<query>");
    return message;
}

// What one hop hands to curl. curl keeps the addresses of errbuf, the header list and the cursors
// instead of copying them, so this object must stay in place until perform returns. Cursors are
// allocated one by one so that growth of the vector does not move them.
struct Prepared {
    EasyPtr easy;
    SlistPtr headers;
    MimePtr mime;
    std::vector<std::unique_ptr<MemCursor>> cursors;
    std::string url;
    std::string no_proxy;
    std::string user_agent;
    char errbuf[CURL_ERROR_SIZE] = {};
};

// curl_slist_append returns the list's head, which for a non-empty list is the pointer already
// held. It must be released before the reset, or reset would free the list it is about to own. On
// failure the old list is untouched and still owned.
HttpResult<void> append_header(SlistPtr& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return std::unexpected(make_error(HttpErrorKind::Other, "out of memory"));
    (void)list.release();
    list.reset(next);
    return {};
}

// Checks the request before it creates the handle, so bad input costs no curl work. On error p may
// be half filled; its destructor frees what is there.
HttpResult<void> prepare(Prepared& p, const ClientOptions& options, const Request& request,
                         Transfer& transfer) {
    auto url = build_url(request.url, request.query);
    if (!url) {
        return std::unexpected(make_error(HttpErrorKind::InvalidRequest,
                                          "invalid request: " + url.error().to_string()));
    }
    p.url = std::move(*url);
    // A line break inside a value would begin another header line on the wire.
    for (const auto& h : request.headers) {
        if (auto ok = check_header(h.name, h.value); !ok) {
            return std::unexpected(make_error(HttpErrorKind::InvalidRequest,
                                              "invalid request: " + ok.error().to_string()));
        }
    }

    p.easy.reset(curl_easy_init());
    if (!p.easy) return std::unexpected(make_error(HttpErrorKind::Other, "curl_easy_init failed"));
    CURL* e = p.easy.get();

    curl_easy_setopt(e, CURLOPT_URL, p.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, p.errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by send_streaming, hop by hop, so that a hop to
    // another origin never carries the caller's credentials.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this a proxy's "200 Connection established" reply to CONNECT would reach
    // on_header_line and be taken for the server's reply.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    p.no_proxy = no_proxy_list();
    curl_easy_setopt(e, CURLOPT_NOPROXY, p.no_proxy.c_str());

    // The request's own timeout wins over the client's. It covers one hop, since a redirect gets a
    // fresh handle. Zero means no limit to curl, so a value of 0 ms is raised to 1.
    auto timeout = request.timeout ? request.timeout : options.timeout;
    if (timeout) {
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<long long>(1, timeout->count())));
    }
    if (options.connect_timeout) {
        curl_easy_setopt(
            e, CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(std::max<long long>(1, options.connect_timeout->count())));
    }
    if (options.user_agent) {
        p.user_agent = *options.user_agent;
        curl_easy_setopt(e, CURLOPT_USERAGENT, p.user_agent.c_str());
    }
    if (options.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str());
    // HTTP/2 when the server offers it in the TLS handshake, else HTTP/1.1.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

    bool has_content_type = find_header(request.headers, "content-type").has_value();
    for (const auto& h : request.headers) {
        // curl drops a header written "Name:" without a value; "Name;" sends it empty.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        if (auto ok = append_header(p.headers, line); !ok) return ok;
    }
    // No 100-continue round trip: many servers never answer it.
    if (!find_header(request.headers, "expect")) {
        // A name with a colon and no value removes the header curl would add on its own.
        if (auto ok = append_header(p.headers, "Expect:"); !ok) return ok;
    }

    const bool has_body = !std::holds_alternative<std::monostate>(request.body);
    if (const auto* raw = std::get_if<RawBody>(&request.body)) {
        // curl does not copy this buffer, so the request must live until the transfer ends. The
        // explicit size lets the body hold NUL bytes. Setting POSTFIELDS also makes the request a
        // POST, which the method switch below corrects where needed.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, raw->data.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->data.size()));
        if (!has_content_type) {
            // Without a type of ours curl would claim a url-encoded form.
            std::string line = raw->content_type.empty() ? std::string("Content-Type:")
                                                         : "Content-Type: " + raw->content_type;
            if (auto ok = append_header(p.headers, line); !ok) return ok;
        }
    } else if (const auto* form = std::get_if<Multipart>(&request.body)) {
        p.mime.reset(curl_mime_init(e));
        if (!p.mime)
            return std::unexpected(make_error(HttpErrorKind::Other, "curl_mime_init failed"));
        for (const auto& part : form->parts()) {
            curl_mimepart* mp = curl_mime_addpart(p.mime.get());
            if (!mp)
                return std::unexpected(
                    make_error(HttpErrorKind::Other, "curl_mime_addpart failed"));
            curl_mime_name(mp, part.name.c_str());
            // Each part gets its own read position, and part.data is viewed, not copied. The known
            // size lets curl announce the length of the form.
            auto& cursor = p.cursors.emplace_back(std::make_unique<MemCursor>());
            cursor->data = part.data;
            curl_mime_data_cb(mp, static_cast<curl_off_t>(part.data.size()), mem_read, mem_seek,
                              nullptr, cursor.get());
            if (part.file_name) curl_mime_filename(mp, part.file_name->c_str());
            if (part.content_type) curl_mime_type(mp, part.content_type->c_str());
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, p.mime.get());
    }

    // A body option has already turned the handle into a POST. GET with a body therefore changes
    // just the method word, because HTTPGET would drop the body; a POST with a body needs nothing
    // more.
    switch (request.method) {
        case Method::Get:
            if (has_body)
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
            else
                curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
            // An empty body of length 0 still makes this a POST; without it the handle would send
            // its default GET.
            if (!has_body) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
                if (!has_content_type) {
                    if (auto ok = append_header(p.headers, "Content-Type:"); !ok) return ok;
                }
            }
            break;
        case Method::Head: curl_easy_setopt(e, CURLOPT_NOBODY, 1L); break;
        case Method::Put:
        case Method::Patch:
        case Method::Delete:
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST,
                             std::string(method_name(request.method)).c_str());
            break;
    }
    // Set after the last append, because the list has no head until its first entry exists and the
    // switch above may still add one.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, p.headers.get());
    return {};
}

// Drives one easy handle to its end through a multi handle, so a cancel
// wakes the wait immediately instead of at curl's next progress tick. The
// multi handle is the pool's when there is one (its connection cache keeps
// the connection for the next request), else a private one.
CURLcode perform(CURL* easy, Transfer& transfer, CURLM* pooled) {
    MultiPtr own;
    if (!pooled) own.reset(curl_multi_init());
    CURLM* const multi = pooled ? pooled : own.get();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;

    // Registered before the loop starts. The callback runs on the cancelling thread, where
    // curl_multi_wakeup is the one multi call curl permits while the handle is in use.
    auto wake = std::make_shared<WakeState>();
    wake->multi = multi;
    std::uint64_t callback_id = 0;
    if (transfer.cancel) {
        callback_id = transfer.cancel->on_cancel([wake] {
            std::lock_guard lock(wake->mutex);
            if (wake->multi) curl_multi_wakeup(wake->multi);
        });
    }

    CURLcode result = CURLE_OK;
    bool finished = false;
    while (true) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // The multi holds just this easy handle, so a DONE message must be its result.
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;
        // Catches a cancel that came before the callback was registered or during
        // curl_multi_perform.
        if (transfer.is_cancelled()) {
            transfer.cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Waits at most a second, less when the idle limit is nearer: with a limit of 30000 ms and
        // 29400 ms of silence the wait is 600 ms. At zero or below the limit is reached, and
        // idle_expired tells this timeout from curl's own.
        int wait_ms = 1000;
        if (transfer.idle) {
            using namespace std::chrono;
            const auto quiet = steady_clock::now() - transfer.last_activity;
            const auto left = duration_cast<milliseconds>(*transfer.idle - quiet).count();
            if (left <= 0) {
                transfer.idle_expired = true;
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
        }
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }

    if (transfer.cancel) transfer.cancel->remove_callback(callback_id);
    {
        // The lock waits for a callback that is in the middle of its wake-up; one that starts
        // later finds null. A pooled handle needs this most, as it goes on to serve other
        // requests.
        std::lock_guard lock(wake->mutex);
        wake->multi = nullptr;
    }
    // A multi handle must be free of easy handles before it returns to the pool or is cleaned up.
    // The connection stays in the multi's cache.
    curl_multi_remove_handle(multi, easy);
    return result;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

// Brings equal origins to one spelling: scheme "HTTPS" and host "Example.com" without a port give
// https, example.com and 443. The host keeps the brackets of an IPv6 address, which loopback_host
// relies on. Text that is no absolute URL gives nullopt.
std::optional<Origin> origin_of(std::string_view url) {
    auto parsed = urls::parse_uri(url);
    if (!parsed) return std::nullopt;
    Origin o;
    o.scheme = std::string(parsed->scheme());
    std::transform(o.scheme.begin(), o.scheme.end(), o.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    o.host = std::string(parsed->encoded_host());
    std::transform(o.host.begin(), o.host.end(), o.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    o.port = parsed->has_port() ? std::string(parsed->port()) : std::string();
    if (o.port.empty()) o.port = o.scheme == "https" ? "443" : "80";
    return o;
}

// Paths and queries are ignored, and a default port equals the same port written out. A URL that
// does not parse matches nothing, so next_hop drops headers in doubt.
bool same_origin(std::string_view a, std::string_view b) {
    auto x = origin_of(a);
    auto y = origin_of(b);
    return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

// Expects a host in the form origin_of returns, lower case and with brackets around IPv6. The
// whole 127 block counts: the top byte of the 32-bit address is compared.
bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    const auto v4 = urls::parse_ipv4_address(host);
    return v4 && (v4->to_uint() >> 24) == 127;
}

// A hop from https to plain http would hand the reply (a program, a model,
// a package) to anyone on the way; only this machine may serve it so.
bool leaves_https(std::string_view from_url, std::string_view to_url) {
    // An unreadable target counts as leaving https, so doubt ends in refusal. A hop that starts on
    // plain http passes.
    auto from = origin_of(from_url);
    auto to = origin_of(to_url);
    if (!from || from->scheme != "https") return false;
    if (!to) return true;
    return to->scheme != "https" && !loopback_host(to->host);
}

// Headers that describe the content or the wanted reply and carry nothing
// of the caller's identity; the only ones a hop to another origin keeps.
bool describes_content(std::string_view name) {
    static constexpr std::string_view kKept[] = {
        "accept",    "accept-language", "accept-encoding", "content-type",      "content-language",
        "range",     "if-range",        "if-none-match",   "if-modified-since", "cache-control",
        "user-agent"};
    // Works as an allow list: a header not named here, such as Authorization, Cookie or a
    // service's own key header, is dropped.
    return std::ranges::any_of(kKept, [&](std::string_view k) { return iequals(k, name); });
}

// The request a redirect asks for. 303, and 301/302 after a POST, become a
// GET without a body, as browsers and curl do; 307 and 308 repeat the
// request. A hop to another origin drops every header but the content ones.
Request next_hop(const Request& from, const std::string& from_url, int status, std::string to) {
    // Copies the previous hop's request, body included, so a header dropped at one hop does not
    // come back if a later one returns to the first origin.
    Request next = from;
    next.url = std::move(to);
    next.query.clear();  // already part of the URL the server resolved
    // HEAD stays HEAD on 303, and a PUT answered with 301 stays a PUT with its body.
    const bool to_get = (status == 303 && from.method != Method::Head) ||
                        ((status == 301 || status == 302) && from.method == Method::Post);
    if (to_get) {
        next.method = Method::Get;
        next.body = std::monostate{};
        std::erase_if(next.headers, [](const Header& h) {
            return iequals(h.name, "content-type") || iequals(h.name, "content-length");
        });
    }
    if (!same_origin(from_url, next.url)) {
        std::erase_if(next.headers, [](const Header& h) { return !describes_content(h.name); });
    }
    return next;
}

}  // namespace

std::string_view method_name(Method method) {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Patch: return "PATCH";
        case Method::Delete: return "DELETE";
        case Method::Head: return "HEAD";
    }
    return "GET";
}

std::string_view error_kind_name(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::InvalidRequest: return "invalid_request";
        case HttpErrorKind::Connect: return "connect";
        case HttpErrorKind::Timeout: return "timeout";
        case HttpErrorKind::Tls: return "tls";
        case HttpErrorKind::Dns: return "dns";
        case HttpErrorKind::Cancelled: return "cancelled";
        case HttpErrorKind::Status: return "status";
        case HttpErrorKind::File: return "file";
        case HttpErrorKind::TooLarge: return "too_large";
        case HttpErrorKind::Other: return "other";
    }
    return "other";
}

// Returns a copy of the first match in list order. A header with an empty value gives an empty
// string, which differs from nullopt for an absent one.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

Multipart& Multipart::add_text(std::string name, std::string value) {
    parts_.push_back(MultipartPart{std::move(name), std::move(value), std::nullopt, std::nullopt});
    return *this;
}

Multipart& Multipart::add_file(std::string name, std::string data, std::string file_name,
                               std::string content_type) {
    parts_.push_back(MultipartPart{std::move(name), std::move(data), std::move(file_name),
                                   std::move(content_type)});
    return *this;
}

Request Request::get(std::string url) {
    Request r;
    r.method = Method::Get;
    r.url = std::move(url);
    return r;
}

Request Request::post(std::string url) {
    Request r;
    r.method = Method::Post;
    r.url = std::move(url);
    return r;
}

Request& Request::add_header(std::string name, std::string value) {
    headers.push_back(Header{std::move(name), std::move(value)});
    return *this;
}

Request& Request::add_query(std::string name, std::string value) {
    query.emplace_back(std::move(name), std::move(value));
    return *this;
}

Request& Request::set_json(const nlohmann::json& value) {
    // Invalid UTF-8 in a string becomes U+FFFD instead of throwing.
    body = RawBody{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                   "application/json"};
    return *this;
}

Request& Request::set_ordered_json(const nlohmann::ordered_json& value) {
    body = RawBody{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                   "application/json"};
    return *this;
}

// With an empty content_type prepare suppresses the header, unless the caller has added one by
// hand.
Request& Request::set_body(std::string data, std::string content_type) {
    body = RawBody{std::move(data), std::move(content_type)};
    return *this;
}

Request& Request::set_multipart(Multipart form) {
    body = std::move(form);
    return *this;
}

std::string_view ResponseHead::reason() const {
    return reason_phrase(status);
}

std::string ResponseHead::status_text() const {
    return net::status_text(status);
}

std::string Response::text() const {
    return lossy_utf8(body);
}

// Copies of a client share one immutable options object, which makes passing clients by value to
// the async functions cheap.
HttpClient::HttpClient(ClientOptions options)
    : options_(std::make_shared<const ClientOptions>(std::move(options))) {
    global_init();
}

Result<HttpClient> HttpClient::create(ClientOptions options) {
    if (options.user_agent) {
        if (auto ok = check_header("User-Agent", *options.user_agent); !ok) {
            return fail(ok.error().context("building the HTTP client"));
        }
    }
    global_init();
    return HttpClient(std::move(options));
}

namespace {

// Where one hop was sent and, when its reply was a redirect to follow,
// where the next one goes.
struct Hop {
    std::string url;
    int status = 0;
    std::optional<std::string> next_url;
};

// Runs one exchange and sorts the outcome. The order of the tests below matters, since several
// causes surface as the same curl code. A returned head means a final reply, a stop asked for by a
// handler, or, when hop.next_url is set, a redirect whose head is not filled in.
HttpResult<ResponseHead> send_hop(const ClientOptions& options, const Request& request,
                                  const StreamHandlers& handlers, Hop& hop) {
    Transfer transfer;
    transfer.handlers = &handlers;
    transfer.cancel = request.cancel ? &*request.cancel : nullptr;
    transfer.follow_redirects = options.follow_redirects;
    transfer.idle = request.idle_timeout;

    if (transfer.is_cancelled()) {
        return std::unexpected(make_error(HttpErrorKind::Cancelled, "cancelled"));
    }
    Prepared p;
    if (auto ok = prepare(p, options, request, transfer); !ok) return std::unexpected(ok.error());
    hop.url = p.url;

    // Declared after p, so the lease goes back to the pool before the easy handle is destroyed;
    // perform has detached the two by then. Without a pool, a readable origin or a multi handle,
    // perform makes a private one.
    std::optional<ConnectionPool::Lease> lease;
    if (options.pool) {
        if (auto origin = origin_of(p.url))
            lease.emplace(
                options.pool->take(origin->scheme + "://" + origin->host + ":" + origin->port));
    }
    const auto started_at = std::chrono::system_clock::now();
    CURLcode code = perform(p.easy.get(), transfer, lease ? lease->multi() : nullptr);
    // For latency traces: when the request's first byte went out.
    curl_off_t pretransfer_us = 0;
    // Zero is ambiguous, as it may mean that nothing was sent. It is accepted only when the
    // transfer succeeded; a failed transfer with 0 leaves request_sent_at unset.
    if (curl_easy_getinfo(p.easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us) == CURLE_OK &&
        (pretransfer_us > 0 || (code == CURLE_OK && pretransfer_us == 0))) {
        transfer.head.request_sent_at = started_at + std::chrono::microseconds(pretransfer_us);
    }

    auto failure = [&](HttpErrorKind kind, std::string message) {
        HttpError e = make_error(kind, std::move(message));
        e.head_received = transfer.head_done;
        e.status = transfer.head_done ? transfer.head.status : 0;
        return std::unexpected(std::move(e));
    };

    // First, because an exception in a handler reaches curl as a plain abort and would otherwise
    // show up as a write error.
    if (!transfer.handler_failure.empty()) {
        return failure(HttpErrorKind::Other, "reply handler failed: " + transfer.handler_failure);
    }
    // Not an error at this level. The caller that returned false from its handler must remember
    // why, as send does with over_limit.
    if (transfer.stopped) return transfer.head;
    if (transfer.cancelled || (code == CURLE_ABORTED_BY_CALLBACK && transfer.is_cancelled())) {
        return failure(HttpErrorKind::Cancelled, "cancelled");
    }
    // Must come before the general case, which would report curl's text for the same timeout code.
    if (transfer.idle_expired) {
        return failure(HttpErrorKind::Timeout,
                       fmt::format("timed out: no data for {} ms", transfer.idle->count()));
    }
    if (code != CURLE_OK) {
        HttpErrorKind kind = classify(code);
        std::string detail = p.errbuf[0] ? std::string(p.errbuf) : curl_easy_strerror(code);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' '))
            detail.pop_back();
        return failure(kind, scrub(fmt::format("{}: {}", kind_prefix(kind), detail), p.url));
    }
    if (transfer.redirect) {
        char* target = nullptr;
        // curl resolves a relative Location against the request's URL and offers the result even
        // with automatic following off. The string belongs to the easy handle, so it is copied
        // before p goes away.
        curl_easy_getinfo(p.easy.get(), CURLINFO_REDIRECT_URL, &target);
        if (target && *target) {
            hop.status = transfer.redirect->status;
            hop.next_url = std::string(target);
            return transfer.head;
        }
        // A Location curl could not resolve: the redirect is the reply.
        transfer.pending_status = transfer.redirect->status;
        // Puts the head back so that the finish_head call below delivers it. on_body has already
        // discarded its body, so the handlers get the head alone.
        transfer.pending_headers = std::move(transfer.redirect->headers);
        transfer.redirect.reset();
    }
    if (!transfer.head_done) {
        // A body-less reply: the head ended with the transfer.
        long status = 0;
        curl_easy_getinfo(p.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (transfer.pending_status == 0) transfer.pending_status = static_cast<int>(status);
        // False without a failure text means the handler asked to stop, which ends in the same
        // return as above.
        if (!finish_head(transfer)) {
            if (!transfer.handler_failure.empty()) {
                return failure(HttpErrorKind::Other,
                               "reply handler failed: " + transfer.handler_failure);
            }
        }
    }
    return transfer.head;
}

}  // namespace

HttpResult<ResponseHead> HttpClient::send_streaming(const Request& request,
                                                    const StreamHandlers& handlers) const {
    const Request* current = &request;
    // Owns the rewritten request while current points at it. The first hop uses the caller's
    // request without a copy.
    std::optional<Request> redirected;
    for (long hops = 0;; ++hops) {
        Hop hop;
        auto head = send_hop(*options_, *current, handlers, hop);
        if (!head || !hop.next_url) return head;
        // hops counts redirects already followed. With a maximum of 5, five are followed and the
        // sixth fails; 0 refuses the first and a negative value sets no limit.
        if (options_->max_redirects >= 0 && hops >= options_->max_redirects) {
            return std::unexpected(make_error(
                HttpErrorKind::Other,
                fmt::format("transfer failed: more than {} redirects", options_->max_redirects)));
        }
        if (leaves_https(hop.url, *hop.next_url)) {
            // Only where it pointed: its path and query may carry a token.
            const auto to = origin_of(*hop.next_url);
            return std::unexpected(make_error(HttpErrorKind::Other,
                                              "transfer failed: refused a redirect from https to " +
                                                  (to ? to->scheme + "://" + to->host
                                                      : std::string("an address that is no URL"))));
        }
        // next_hop builds its result completely before the assignment, which matters because
        // *current may be redirected itself.
        redirected = next_hop(*current, hop.url, hop.status, std::move(*hop.next_url));
        current = &*redirected;
    }
}

HttpResult<Response> HttpClient::send(const Request& request) const {
    const std::uint64_t limit = request.max_body_bytes.value_or(options_->max_reply_bytes);
    std::string body;
    bool over_limit = false;
    StreamHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) {
        // A HEAD reply announces the length of a body it does not carry.
        if (request.method != Method::Head && head.content_length && *head.content_length > limit) {
            over_limit = true;
            return false;
        }
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        // The body never grows past limit, so the subtraction cannot wrap. A limit of 1000 with
        // 900 bytes held accepts a piece of 100 and refuses one of 101.
        if (piece.size() > limit - body.size()) {
            over_limit = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    auto head = send_streaming(request, handlers);
    if (!head) return std::unexpected(std::move(head.error()));
    // A stop for size comes back from send_streaming as a success, so it has to be tested before
    // the response is built.
    if (over_limit) return std::unexpected(reply_too_large(limit, head->status));
    Response response;
    static_cast<ResponseHead&>(response) = std::move(*head);
    response.body = std::move(body);
    return response;
}

runtime::Task<HttpResult<Response>> send_async(HttpClient client, Request request) {
    // The work lives in a named local: g++ 12 destroys lambda temporaries in
    // a co_await expression twice.
    auto work = [client = std::move(client), request = std::move(request)] {
        return client.send(request);
    };
    auto result = co_await runtime::blocking(std::move(work));
    co_return result;
}

runtime::Task<HttpResult<Response>> send_cancellable_async(HttpClient client, Request request) {
    auto work = [client = std::move(client),
                 request = std::move(request)](const runtime::CancellationToken& token) mutable {
        // The transfer stops for either token: the awaiting coroutine's (it
        // gave up) or the request's own (an ordinary Cancelled reply).
        runtime::CancellationToken stop;
        // This relies on copies of a token sharing one state: cancelling the captured copy of stop
        // also cancels the one placed in request.cancel.
        const std::uint64_t by_caller = token.on_cancel([stop] { stop.cancel(); });
        std::optional<runtime::CancellationToken> own = std::move(request.cancel);
        const std::uint64_t by_request = own ? own->on_cancel([stop] { stop.cancel(); }) : 0;
        request.cancel = stop;
        auto reply = client.send(request);
        // Both callbacks are removed once the send is over, so the original tokens do not keep
        // them.
        token.remove_callback(by_caller);
        if (own) own->remove_callback(by_request);
        return reply;
    };
    auto result = co_await runtime::blocking_cancellable(std::move(work));
    co_return result;
}

// Returns the URL with the pairs appended in order after any query it has. The URL must already be
// encoded and absolute; a blank in it fails the parse.
Result<std::string> build_url(std::string_view url,
                              const std::vector<std::pair<std::string, std::string>>& query) {
    auto parsed = urls::parse_uri(url);
    if (!parsed) return fail("the URL does not parse");
    urls::url u = *parsed;
    if (u.scheme_id() != urls::scheme::http && u.scheme_id() != urls::scheme::https) {
        return fail("only http and https URLs are supported");
    }
    if (!u.has_authority() || u.encoded_host().empty()) return fail("the URL has no host");
    for (const auto& [name, value] : query) {
        // Everything outside letters, digits and -._~ is escaped, so "a b&c" becomes "a%20b%26c"
        // and cannot split into two parameters. The encoded append takes the pieces as they are
        // and does not escape the percent signs again.
        auto n = urls::encode(name, urls::unreserved_chars);
        auto v = urls::encode(value, urls::unreserved_chars);
        u.encoded_params().append(urls::param_pct_view(n, v));
    }
    return std::string(u.buffer());
}

std::string byte_size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    constexpr std::uint64_t kGiB = 1ull << 30;
    // A unit is used only when it divides evenly, so the text stays exact: 2097152 is "2 MiB",
    // 1610612736 is "1536 MiB" and 1000 is "1000 bytes".
    if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    return fmt::format("{} bytes", bytes);
}

// Shared by send and the downloads. The text names the limit, not the size, as a reply cut off
// midway has no known size. head_received is set because the limit is checked after the head has
// arrived.
HttpError reply_too_large(std::uint64_t limit, int status) {
    HttpError e =
        make_error(HttpErrorKind::TooLarge, "reply too large: over " + byte_size_text(limit));
    e.head_received = true;
    e.status = status;
    return e;
}

// Escapes the slash too, so "a/b c" becomes "a%2Fb%20c" and stays one segment.
std::string encode_path_segment(std::string_view segment) {
    return urls::encode(segment, urls::unreserved_chars);
}

Result<void> check_header(std::string_view name, std::string_view value) {
    if (name.empty()) return fail("empty header name");
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // strchr also finds the terminating NUL of its string, so a NUL must be excluded first.
        // The 0x80 test below rules out letters that isalnum may accept in some locales.
        const bool token =
            c != '\0' && (std::isalnum(u) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
        if (!token || u >= 0x80) return fail("header name is not a valid token");
    }
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            // Names the header but leaves its value out of the message, since it may be a secret.
            return fail(fmt::format("value of header {} holds a line break or NUL", name));
        }
    }
    return {};
}

}  // namespace orvel::net
