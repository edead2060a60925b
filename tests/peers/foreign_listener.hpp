#pragma once
// Another program on the local engine's port: a plain TCP listener on a
// loopback or wildcard address (IPv4 or IPv6) that accepts every connection
// and counts the connections and the bytes it receives, never answering.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace orvel::test {

class ForeignListener {
public:
    enum class Address {
        Loopback4,      // 127.0.0.1
        Any4,           // 0.0.0.0
        Any6,           // [::], taking IPv4 too
        Any6Only,       // [::] with IPV6_V6ONLY
        Loopback6,      // [::1]
        MappedLoopback  // [::ffff:127.0.0.1]
    };

    // Listens on `port`; with port 0 on a free port below the ephemeral
    // range. Throws std::runtime_error when it cannot.
    explicit ForeignListener(Address address, std::uint16_t port = 0);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t connections() const { return connections_.load(); }
    std::size_t bytes() const { return bytes_.load(); }

    static std::string name(Address address);

private:
    void serve();

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> bytes_{0};
    std::thread thread_;
};

}  // namespace orvel::test
