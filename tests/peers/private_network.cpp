/*
 * Moves the calling thread into a network of its own, makes every address there lead back to the
 * machine, and records what tries to get out. enter_private_network comes first, then
 * make_every_address_local, since the routes belong to the namespace the thread is in at that
 * time. OutsideCatcher then listens on the DNS and web ports, refuses lookups and notes
 * connections. Its sockets are served by one background thread, which shares only the
 * mutex-guarded list with caught().
 */
#include "peers/private_network.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvel::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

// Sends one request to the kernel's routing socket; 0 or the errno it answers.
int ask_kernel(nlmsghdr& request) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return errno;
    // Without the ACK flag the kernel stays silent on success and the recv below would block.
    request.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int result = 0;
    if (::sendto(fd, &request, request.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) < 0) {
        result = errno;
    } else {
        std::array<char, 4096> reply{};
        const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
        const auto* head = reinterpret_cast<const nlmsghdr*>(reply.data());
        // An acknowledgement is also of type NLMSG_ERROR, with error 0. Failures carry a negated
        // errno: -17 becomes 17, EEXIST.
        if (n < 0)
            result = errno;
        else if (!NLMSG_OK(head, static_cast<unsigned>(n)) || head->nlmsg_type != NLMSG_ERROR)
            result = EPROTO;
        else
            result = -static_cast<const nlmsgerr*>(NLMSG_DATA(head))->error;
    }
    ::close(fd);
    return result;
}

// Header, body and attributes lie in one block that is sent starting at head; nlmsg_len says how
// much of it is in use and must be set before the first add().
template <class Body>
struct Request {
    nlmsghdr head;
    Body body;
    char attrs[64];

    // Appends one attribute at the aligned end of the message and moves that end. In the route
    // request an int takes 4 bytes of header and 4 of data, so nlmsg_len goes from 28 to 36. All
    // attributes together must fit the 64 bytes of attrs; two IPv6 addresses need 40.
    void add(unsigned short type, const void* data, std::size_t size) {
        auto* attr =
            reinterpret_cast<rtattr*>(reinterpret_cast<char*>(this) + NLMSG_ALIGN(head.nlmsg_len));
        attr->rta_type = type;
        attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attr), data, size);
        head.nlmsg_len = NLMSG_ALIGN(head.nlmsg_len) + RTA_ALIGN(attr->rta_len);
    }
};

// A route of type "local" for the whole address family on the loopback:
// the kernel then takes every address as its own.
int add_local_default_route(int family) {
    // The zeroed body leaves the destination prefix length at 0, which is what makes the route
    // match every address.
    Request<rtmsg> req{};
    req.head.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.head.nlmsg_type = RTM_NEWROUTE;
    // With NLM_F_EXCL an existing route is an error, EEXIST, instead of being replaced.
    req.head.nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    req.body.rtm_family = static_cast<unsigned char>(family);
    req.body.rtm_table = RT_TABLE_LOCAL;
    req.body.rtm_protocol = RTPROT_BOOT;
    req.body.rtm_scope = RT_SCOPE_HOST;
    req.body.rtm_type = RTN_LOCAL;
    const int lo = static_cast<int>(::if_nametoindex("lo"));
    req.add(RTA_OIF, &lo, sizeof(lo));
    return ask_kernel(req.head);
}

// One address of the family on the loopback. The resolver asks for a
// family's addresses only when the machine has one of that family that is
// not loopback, so without it a lookup would fail unseen.
int add_loopback_address(int family, const void* address, std::size_t size) {
    Request<ifaddrmsg> req{};
    req.head.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    req.head.nlmsg_type = RTM_NEWADDR;
    req.head.nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    req.body.ifa_family = static_cast<unsigned char>(family);
    // The prefix covers the whole address: 4 bytes give /32, 16 bytes give /128.
    req.body.ifa_prefixlen = static_cast<unsigned char>(size * 8);
    req.body.ifa_scope = RT_SCOPE_UNIVERSE;
    req.body.ifa_index = ::if_nametoindex("lo");
    req.add(IFA_LOCAL, address, size);
    req.add(IFA_ADDRESS, address, size);
    return ask_kernel(req.head);
}

bool is_loopback(const asio::ip::address& a) {
    if (a.is_loopback()) return true;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
    return false;
}

std::string plain(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

// The first question's name of a DNS query, dotted.
std::string question_name(const unsigned char* data, std::size_t size) {
    std::string name;
    for (std::size_t at = 12; at < size && data[at] != 0;) {
        const std::size_t len = data[at++];
        // A label has at most 63 bytes; a larger value or one reaching past the packet ends the
        // parse, and the name read so far is returned.
        if (len > 63 || at + len > size) break;
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(data + at), len);
        at += len;
    }
    return name;
}

// Every address of the family at `port`: both families on one socket where
// the kernel has IPv6.
template <class Socket, class Protocol>
void open_on_every_address(Socket& socket, Protocol v4, Protocol v6, unsigned short port) {
    boost::system::error_code ec;
    socket.open(v6, ec);
    if (!ec) {
        socket.set_option(asio::ip::v6_only(false), ec);
        if (!ec) socket.bind({asio::ip::address_v6::any(), port}, ec);
        if (!ec) return;
        // An open socket cannot be opened again, so it is closed before the IPv4 attempt. That
        // attempt uses the throwing calls, so its failure reaches the caller.
        socket.close();
    }
    socket.open(v4);
    socket.bind({asio::ip::address_v4::any(), port});
}

}  // namespace

// unshare moves only the calling thread; threads started afterwards inherit the new network, those
// already running stay in the old one. It needs the right to create a network namespace and throws
// otherwise.
void enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0)
        throw std::runtime_error(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket for the loopback");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The loopback of a new namespace starts down. The flags are read first so that setting the
    // two bits keeps the others.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        up = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    ::close(fd);
    if (!up) throw std::runtime_error("cannot bring the loopback up");
}

void make_every_address_local() {
    // Documentation addresses (RFC 5737, RFC 3849): nothing real uses them.
    const auto v4 = asio::ip::make_address_v4("192.0.2.1").to_bytes();
    const auto v6 = asio::ip::make_address_v6("2001:db8::1").to_bytes();
    // Both requests are sent, in this order, before the first result is checked. A second call in
    // the same namespace throws, because the route already exists.
    for (const int err :
         {add_local_default_route(AF_INET), add_loopback_address(AF_INET, v4.data(), v4.size())}) {
        if (err != 0)
            throw std::runtime_error(std::string("every IPv4 address made local: ") +
                                     std::strerror(err));
    }
    // A kernel without IPv6 has no IPv6 address to reach either.
    if (add_local_default_route(AF_INET6) == 0)
        (void)add_loopback_address(AF_INET6, v6.data(), v6.size());
}

// ioc is declared first and so destroyed last, after the sockets that use it. packet and sender
// need no lock: one receive is pending at a time, and the next starts only after the reply is
// sent.
struct OutsideCatcher::State {
    asio::io_context ioc;
    udp::socket dns{ioc};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::array<unsigned char, 1500> packet{};
    udp::endpoint sender;
    mutable std::mutex mutex;
    std::vector<std::string> seen;
    std::thread thread;

    void record(std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    }

    void receive() {
        dns.async_receive_from(asio::buffer(packet), sender,
                               [this](boost::system::error_code ec, std::size_t n) {
                                   // A refused reply to a resolver that already left
                                   // comes back as an error here: go on listening.
                                   if (ec == asio::error::operation_aborted) return;
                                   // Anything shorter than a DNS header has no flags to answer
                                   // with; it is dropped and listening goes on.
                                   if (!ec && n >= 12) answer_refused(n);
                                   receive();
                               });
    }

    void answer_refused(std::size_t n) {
        record("lookup " + question_name(packet.data(), n));
        // The same message as an answer with the code "refused", so the
        // resolver gives up at once instead of waiting out its time.
        packet[2] |= 0x80;
        // Bit 0x80 of byte 2 marks a response and the low four bits of byte 3 hold the result
        // code: the flags 01 00 go back as 81 05.
        packet[3] = static_cast<unsigned char>((packet[3] & 0xF0) | 5);
        boost::system::error_code ec;
        dns.send_to(asio::buffer(packet.data(), n), sender, 0, ec);
    }

    // The reference stays valid while the vector grows, as each acceptor is held by pointer. The
    // accepted socket closes when the handler ends, so a client gets a connection that is closed
    // at once.
    void accept(tcp::acceptor& acceptor) {
        acceptor.async_accept([this, &acceptor](boost::system::error_code ec, tcp::socket s) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) return accept(acceptor);
            boost::system::error_code local_ec;
            const auto local = s.local_endpoint(local_ec);
            if (!local_ec && !is_loopback(local.address()))
                record("connect " + plain(local.address()) + ":" + std::to_string(local.port()));
            accept(acceptor);
        });
    }
};

OutsideCatcher::OutsideCatcher() : state_(std::make_unique<State>()) {
    auto& s = *state_;
    open_on_every_address(s.dns, udp::v4(), udp::v6(), 53);
    for (unsigned short port : {53, 80, 443}) {
        auto acceptor = std::make_unique<tcp::acceptor>(s.ioc);
        open_on_every_address(*acceptor, tcp::v4(), tcp::v6(), port);
        acceptor->listen();
        s.acceptors.push_back(std::move(acceptor));
    }
    // The first operations are queued before the thread starts, because run() returns at once when
    // it has no work. A port that cannot be bound throws earlier, while there is no thread to
    // join.
    s.receive();
    for (auto& acceptor : s.acceptors) s.accept(*acceptor);
    s.thread = std::thread([&s] { s.ioc.run(); });
}

OutsideCatcher::~OutsideCatcher() {
    // stop() makes run() return although operations are still pending; only after the join may the
    // state they refer to be destroyed.
    state_->ioc.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::vector<std::string> OutsideCatcher::caught() const {
    // Returns a copy taken under the lock, so it can be called while the thread is still
    // recording.
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

}  // namespace orvel::test
