/*
 * Occupies a TCP port on a chosen kind of local address and swallows whatever is sent to it. The
 * constructor binds and listens in the calling thread, so the port is taken once it returns, and
 * then starts a thread that accepts clients and counts connections and bytes without ever
 * answering. The destructor sets the stop flag, joins the thread and closes the listening socket,
 * in that order.
 */
#include "peers/foreign_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "peers/http_server.hpp"

namespace orvel::test {
namespace {

// A listening socket on the address and port, or -1.
int listen_on(ForeignListener::Address address, std::uint16_t port) {
    using A = ForeignListener::Address;
    const bool v4 = address == A::Loopback4 || address == A::Any4;
    const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // As servers do: a port whose last connections linger in TIME_WAIT binds.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    int rc = -1;
    if (v4) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address == A::Loopback4 ? INADDR_LOOPBACK : INADDR_ANY);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        // Any6 and MappedLoopback need 0: the first is to accept IPv4 clients as well, the second
        // is an IPv4 address in IPv6 form. It is set before bind, where it takes effect.
        const int v6only = address == A::Any6Only || address == A::Loopback6 ? 1 : 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        // Zeroed, so Any6 and Any6Only keep the unspecified address "::".
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        if (address == A::Loopback6) a.sin6_addr = in6addr_loopback;
        if (address == A::MappedLoopback) ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string ForeignListener::name(Address address) {
    switch (address) {
        case Address::Loopback4: return "127.0.0.1";
        case Address::Any4: return "0.0.0.0";
        case Address::Any6: return "[::]";
        case Address::Any6Only: return "[::] v6-only";
        case Address::Loopback6: return "[::1]";
        case Address::MappedLoopback: return "[::ffff:127.0.0.1]";
    }
    return "?";
}

ForeignListener::ForeignListener(Address address, std::uint16_t port) {
    // With port 0 a free port is looked up and then bound, and another process can take it in
    // between, so up to 50 ports are tried. A port given by the caller is tried once.
    for (int attempt = 0; attempt < 50 && fd_ < 0; ++attempt) {
        port_ = port != 0 ? port : unused_loopback_port();
        fd_ = listen_on(address, port_);
        if (port != 0) break;
    }
    if (fd_ < 0) {
        throw std::runtime_error("cannot listen on " + name(address) + ":" + std::to_string(port_) +
                                 ": " + std::strerror(errno));
    }
    // Started last, when `fd_` is known to be valid, since the thread polls it straight away.
    thread_ = std::thread([this] { serve(); });
}

ForeignListener::~ForeignListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void ForeignListener::serve() {
    std::vector<int> clients;
    std::vector<char> buffer(65536);
    while (!stop_) {
        std::vector<pollfd> fds;
        fds.push_back({fd_, POLLIN, 0});
        for (int c : clients) fds.push_back({c, POLLIN, 0});
        // The 20 ms timeout bounds how long the destructor waits for the thread to notice `stop_`.
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                clients.push_back(c);
                ++connections_;
            }
        }
        // Index 0 is the listener. A client accepted just above is not in `fds` yet and is first
        // read on the next pass.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // A result of 0 (the peer closed) or below ends the connection. Erasing from `clients`
            // does not disturb this loop, which runs over `fds`.
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                bytes_ += static_cast<std::size_t>(n);
                continue;
            }
            ::close(fds[i].fd);
            std::erase(clients, fds[i].fd);
        }
    }
    for (int c : clients) ::close(c);
}

}  // namespace orvel::test
