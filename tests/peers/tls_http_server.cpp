/*
 * Runs an HTTPS server on its own thread, with accepting, handshakes and replies as coroutines on
 * one io_context. The constructor makes a certificate, writes it out as the client's authority
 * file, binds a free port and starts the thread. From there accept_loop() spawns a session() per
 * connection, and the session takes its replies from the HttpRoutes base through State::routes.
 * The counters are shared with the test's thread under the mutex, while sockets and the stream
 * list belong to the server thread, so other threads reach them by asio::post().
 */
#include "peers/tls_http_server.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "net/status.hpp"
#include "peers/received_request.hpp"

namespace orvel::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
// Errors arrive as the first tuple element instead of as exceptions, so a dropped connection ends
// its coroutine with a plain return.
constexpr auto kTlsAsTuple = asio::as_tuple(asio::use_awaitable);

struct KeyAndCert {
    std::string key_pem;
    std::string cert_pem;
};

// The BIO keeps ownership of the bytes data points to, so they are copied out before it is freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// A P-256 key and a certificate for 127.0.0.1 signed by that key: the
// certificate is its own authority.
KeyAndCert make_self_signed() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("TLS test server: key generation failed");
    // The field counts from zero: 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(::getpid()));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // The address entry is what a client matches against the host in base_url(). CA:TRUE and
    // keyCertSign let the same certificate serve as its own issuer when a client loads it as an
    // authority.
    const std::pair<int, const char*> extensions[] = {
        {NID_subject_alt_name, "IP:127.0.0.1"},
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"}};
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) throw std::runtime_error("TLS test server: certificate extension failed");
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("TLS test server: signing failed");

    KeyAndCert out;
    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_X509(cert_bio.get(), cert.get());
    out.key_pem = bio_text(key_bio.get());
    out.cert_pem = bio_text(cert_bio.get());
    return out;
}

}  // namespace

// What the server thread runs on. ioc comes first because the acceptor is built on it and must be
// destroyed before it. The plain settings are filled in before the thread starts and then left
// alone.
struct TlsHttpServer::State {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    ssl::context tls{ssl::context::tls_server};
    std::thread thread;
    std::uint16_t port = 0;
    std::chrono::milliseconds round_trip{0};
    std::filesystem::path dir;
    std::string ca_path;

    HttpRoutes* routes = nullptr;  // the server's own, which outlives this state
    mutable std::mutex mutex;
    std::size_t accepted = 0;
    std::size_t handshakes = 0;
    std::vector<std::weak_ptr<TlsStream>> streams;  // touched on the server thread only

    // False means that the timer failed and the session should end; a zero or negative delay skips
    // the timer.
    awaitable<bool> wait(std::chrono::milliseconds d) {
        if (d.count() <= 0) co_return true;
        asio::steady_timer timer(ioc, d);
        auto [ec] = co_await timer.async_wait(kTlsAsTuple);
        co_return !ec;
    }

    // The coroutine holds the one lasting reference to its stream, so the weak entry in streams
    // expires when the session ends.
    awaitable<void> session(tcp::socket socket) {
        auto stream = std::make_shared<TlsStream>(std::move(socket), tls);
        streams.push_back(stream);
        // The TCP handshake's round trip, then the TLS handshake's.
        if (!co_await wait(round_trip)) co_return;
        if (!co_await wait(round_trip)) co_return;
        auto [hec] = co_await stream->async_handshake(ssl::stream_base::server, kTlsAsTuple);
        if (hec) co_return;
        {
            std::lock_guard lock(mutex);
            ++handshakes;
        }
        // Outlives the loop because a read may take in bytes of the next request, which the next
        // async_read() must find.
        beast::flat_buffer buffer;
        while (true) {
            bhttp::request_parser<bhttp::string_body> parser;
            parser.body_limit(1ull << 30);
            auto [rec, rn] = co_await bhttp::async_read(*stream, buffer, parser, kTlsAsTuple);
            if (rec) break;
            auto& msg = parser.get();
            ReceivedRequest req = received_request(msg);
            // Recorded before the reply is chosen and sent, so a client that has its answer can
            // count on the request being listed.
            routes->record(req);
            Reply reply = routes->reply_for(req);
            if (!co_await wait(round_trip + reply.delay)) break;
            bhttp::response<bhttp::string_body> res;
            res.version(11);
            res.result(static_cast<unsigned>(reply.status));
            res.reason(reply.reason ? *reply.reason
                                    : std::string(net::reason_phrase(reply.status)));
            // insert() keeps repeated names, such as two Set-Cookie headers, where set() would
            // keep the last one.
            for (const auto& [k, v] : reply.headers) res.insert(k, v);
            res.body() = reply.body;
            res.keep_alive(msg.keep_alive());
            res.prepare_payload();
            auto [wec, wn] = co_await bhttp::async_write(*stream, res, kTlsAsTuple);
            if (wec || !msg.keep_alive()) break;
        }
        auto [sec] = co_await stream->async_shutdown(kTlsAsTuple);
        (void)sec;
    }

    awaitable<void> accept_loop() {
        while (true) {
            auto [ec, socket] = co_await acceptor.async_accept(kTlsAsTuple);
            if (ec) co_return;
            {
                std::lock_guard lock(mutex);
                ++accepted;
            }
            std::erase_if(streams, [](const auto& w) { return w.expired(); });
            asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
        }
    }
};

TlsHttpServer::TlsHttpServer(std::chrono::milliseconds round_trip)
    : state_(std::make_unique<State>()) {
    auto& s = *state_;
    s.routes = this;
    s.round_trip = round_trip;
    const KeyAndCert pem = make_self_signed();
    s.tls.use_certificate_chain(asio::buffer(pem.cert_pem));
    s.tls.use_private_key(asio::buffer(pem.key_pem), ssl::context::pem);

    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-tls-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("TLS test server: mkdtemp failed");
    s.dir = pattern;
    s.ca_path = (s.dir / "authority.pem").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ca_file() can be asked for.
    std::ofstream(s.ca_path) << pem.cert_pem;

    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(ep.protocol());
    s.acceptor.set_option(asio::socket_base::reuse_address(true));
    s.acceptor.bind(ep);
    s.acceptor.listen();
    s.port = s.acceptor.local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when there is no work.
    asio::co_spawn(s.ioc, s.accept_loop(), asio::detached);
    s.thread = std::thread([&s] { s.ioc.run(); });
}

// Closing and stopping happen on the server thread, which owns the acceptor. The join must come
// before state_ goes away, since that thread still uses it.
TlsHttpServer::~TlsHttpServer() {
    auto& s = *state_;
    asio::post(s.ioc, [&s] {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        s.ioc.stop();
    });
    if (s.thread.joinable()) s.thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(s.dir, ignored);
}

std::uint16_t TlsHttpServer::port() const {
    return state_->port;
}

std::string TlsHttpServer::base_url() const {
    return fmt::format("https://127.0.0.1:{}", state_->port);
}

const std::string& TlsHttpServer::ca_file() const {
    return state_->ca_path;
}

std::size_t TlsHttpServer::accepted_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

std::size_t TlsHttpServer::handshakes() const {
    std::lock_guard lock(state_->mutex);
    return state_->handshakes;
}

// Waits until the server thread has closed the sockets, which also keeps the captured references
// alive long enough. Must not be called on that thread, where the wait would block the very task
// it waits for. A session waiting in a read then gets an error and ends.
void TlsHttpServer::close_idle_connections() {
    auto& s = *state_;
    std::promise<void> done;
    asio::post(s.ioc, [&s, &done] {
        for (const auto& weak : s.streams) {
            if (auto stream = weak.lock()) {
                boost::system::error_code ignored;
                beast::get_lowest_layer(*stream).socket().shutdown(tcp::socket::shutdown_both,
                                                                   ignored);
                beast::get_lowest_layer(*stream).socket().close(ignored);
            }
        }
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace orvel::test
