#pragma once
// A loopback HTTPS server for tests of kept connections: HTTP/1.1 over TLS
// with keep-alive, a self-signed certificate for 127.0.0.1 made at start (its
// PEM file is the authority a client must trust), and a count of the TCP
// connections it accepted. Replies carry status, headers and body only.
//
//   test::TlsHttpServer server;
//   server.on("POST", "/v1/chat/completions", test::Reply::json(200, answer));
//   client_options.ca_file = server.ca_file();
//   ... five requests ...
//   EXPECT_EQ(server.accepted_connections(), 1u);
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "peers/http_server.hpp"

namespace orvel::test {

// Scripted and read as HttpServer is (HttpRoutes).
class TlsHttpServer : public HttpRoutes {
public:
    // `round_trip` stands in for a network's: accepting a connection, the TLS
    // handshake and each reply wait that long first, as the packets of a
    // real link would.
    explicit TlsHttpServer(std::chrono::milliseconds round_trip = std::chrono::milliseconds(0));
    ~TlsHttpServer();
    TlsHttpServer(const TlsHttpServer&) = delete;
    TlsHttpServer& operator=(const TlsHttpServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "https://127.0.0.1:PORT"
    std::string url(std::string_view path) const { return base_url() + std::string(path); }
    // The server's certificate in PEM, the one authority that vouches for it.
    const std::string& ca_file() const;

    // TCP connections accepted so far, and TLS handshakes completed on them.
    std::size_t accepted_connections() const;
    std::size_t handshakes() const;

    // Closes every connection that is open now (a server's own idle limit).
    void close_idle_connections();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvel::test
