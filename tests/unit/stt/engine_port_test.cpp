// Reading the kernel's socket tables for the local engine's port: which
// listening sockets a connection to 127.0.0.1 reaches, by address form.
#include "stt/local/engine_port.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orvel::stt {
namespace {

// An address as the kernel writes it: each 32-bit word of the address in
// network order, read as a host integer, in upper-case hex.
std::string kernel_hex(const void* bytes, std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t w = 0;
        std::memcpy(&w, static_cast<const char*>(bytes) + 4 * i, 4);
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08X", w);
        out += buf;
    }
    return out;
}

// A single word, so eight digits. The EXPECT catches a mistyped literal, which would otherwise
// leave the address all zeros and look like the wildcard.
std::string v4(const char* address) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, address, &a), 1) << address;
    return kernel_hex(&a, 1);
}

// Four words, so 32 digits. The byte swap happens inside each word and the words keep their order:
// on a little-endian machine ::1 ends in 01000000.
std::string v6(const char* address) {
    in6_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET6, address, &a), 1) << address;
    return kernel_hex(&a, 4);
}

// Builds one table line in which the inode is the tenth blank-separated field. `wide` only picks
// the width of the remote address, so the caller has to pass a local address of the same width.
// The port is printed as a plain number in hex, not swapped like the address: 10080 becomes 2760.
std::string row(int sl, const std::string& address, std::uint16_t port, const char* state,
                std::uint64_t inode, bool wide) {
    char head[32];
    std::snprintf(head, sizeof head, "  %d: ", sl);
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, ":%04X ", port);
    std::string out = head;
    out += address;
    out += port_hex;
    out += wide ? "00000000000000000000000000000000:0000 " : "00000000:0000 ";
    out += state;
    out += " 00000000:00000000 00:00000000 00000000  1000        0 ";
    out += std::to_string(inode);
    out += " 1 0000000000000000 100 0 0 10 0\n";
    return out;
}

const std::string kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

TEST(EnginePortTable, ListenersOnThePortByAddressForm) {
    const std::string tcp = kHeader + row(0, v4("127.0.0.1"), 10080, "0A", 101, false) +
                            row(1, v4("0.0.0.0"), 10080, "0A", 102, false) +
                            row(2, v4("127.0.0.2"), 10080, "0A", 103, false) +
                            row(3, v4("127.0.0.1"), 10081, "0A", 104, false) +
                            // An established connection on the port is no listener.
                            row(4, v4("127.0.0.1"), 10080, "01", 105, false) +
                            "   5: garbage line\n";
    const auto got = parse_port_listeners(tcp, false, 10080);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].inode, 101u);
    EXPECT_EQ(got[0].match, LoopbackMatch::Exact);
    EXPECT_EQ(got[1].inode, 102u);
    EXPECT_EQ(got[1].match, LoopbackMatch::AnyV4);
    EXPECT_EQ(got[2].inode, 103u);
    EXPECT_EQ(got[2].match, LoopbackMatch::None);

    struct Case {
        const char* address;
        LoopbackMatch match;
    };
    const Case cases[] = {
        {"::", LoopbackMatch::AnyV6},
        {"::ffff:127.0.0.1", LoopbackMatch::Exact},
        {"::ffff:0.0.0.0", LoopbackMatch::AnyV4},
        {"::1", LoopbackMatch::None},
        {"::ffff:127.0.0.2", LoopbackMatch::None},
        {"fe80::1", LoopbackMatch::None},
    };
    for (const auto& c : cases) {
        const std::string tcp6 = kHeader + row(0, v6(c.address), 10080, "0A", 7, true);
        const auto l = parse_port_listeners(tcp6, true, 10080);
        ASSERT_EQ(l.size(), 1u) << c.address;
        EXPECT_EQ(l[0].match, c.match) << c.address;
    }
    // A table of the wrong width is not misread.
    EXPECT_TRUE(parse_port_listeners(tcp, true, 10080).empty());
    EXPECT_TRUE(parse_port_listeners("", false, 10080).empty());
}

TEST(EnginePortTable, TheMostSpecificListenersTakeTheConnection) {
    using M = LoopbackMatch;
    // The number in each listener is its inode, and `reaching` lists the inodes expected back, in
    // input order. Only the best form present counts, so in the third case inode 2 wins although
    // it stands between two wildcards.
    struct Case {
        const char* what;
        std::vector<PortListener> listeners;
        std::vector<std::uint64_t> reaching;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"only unrelated addresses", {{1, M::None}}, {}},
        {"exact beats the wildcards", {{1, M::AnyV6}, {2, M::Exact}, {3, M::AnyV4}}, {2}},
        {"IPv4 wildcard beats IPv6", {{1, M::AnyV6}, {2, M::AnyV4}}, {2}},
        {"IPv6 wildcard alone", {{1, M::AnyV6}, {2, M::None}}, {1}},
        {"a shared port: every exact one", {{1, M::Exact}, {2, M::Exact}}, {1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reaching_listeners(c.listeners), c.reaching) << c.what;
    }
}

}  // namespace
}  // namespace orvel::stt
