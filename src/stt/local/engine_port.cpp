#include "stt/local/engine_port.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace orvel::stt {
namespace {

constexpr std::string_view kListenState = "0A";  // TCP_LISTEN

// The whole text must be digits that fit T: empty text, trailing characters and overflow all give
// none. "2760" as a 16-bit value is 10080, while "12760" does not fit.
template <class T>
std::optional<T> parse_hex(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// The next field of a table line, separated by spaces.
std::string_view next_field(std::string_view& line) {
    // Leading spaces are skipped, so columns padded with several spaces still count as one
    // separator. At the end of the line the field is empty and stays empty on further calls, which
    // lets callers skip fields without checking.
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto end = line.find(' ');
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// The kernel writes each 32-bit word of the address as the hex of its
// in-memory (network order) bytes read as a host integer: ntohl gives the
// word in address order on any machine.
std::optional<std::uint32_t> address_word(std::string_view hex) {
    auto raw = parse_hex<std::uint32_t>(hex);
    if (!raw) return std::nullopt;
    return ntohl(*raw);
}

LoopbackMatch match_v4(std::uint32_t address) {
    if (address == INADDR_LOOPBACK) return LoopbackMatch::Exact;
    if (address == INADDR_ANY) return LoopbackMatch::AnyV4;
    return LoopbackMatch::None;
}

// An IPv6 address as its four 32-bit words in address order.
LoopbackMatch match_v6(const std::array<std::uint32_t, 4>& words) {
    // The IPv6 loopback ::1 has the words 0, 0, 0, 1 and ends as None: an IPv4 connection does not
    // reach it.
    if (words[0] != 0 || words[1] != 0) return LoopbackMatch::None;
    if (words[2] == 0 && words[3] == 0) return LoopbackMatch::AnyV6;  // ::
    if (words[2] == 0xFFFF) return match_v4(words[3]);                // ::ffff:a.b.c.d
    return LoopbackMatch::None;
}

std::optional<LoopbackMatch> match_of(std::string_view address_hex, bool v6) {
    if (!v6) {
        if (address_hex.size() != 8) return std::nullopt;
        auto word = address_word(address_hex);
        if (!word) return std::nullopt;
        return match_v4(*word);
    }
    // The fixed length, four words of eight digits, keeps every substr below in range and each
    // word complete.
    if (address_hex.size() != 32) return std::nullopt;
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto word = address_word(address_hex.substr(8 * i, 8));
        if (!word) return std::nullopt;
        words[i] = *word;
    }
    return match_v6(words);
}

// A socket that closes itself.
class OwnedFd {
public:
    // Accepts a negative descriptor, so the result of a failed socket call can be wrapped first
    // and tested afterwards. Copying is deleted because two owners would close the same number
    // twice.
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One family's listening TCP sockets on the port, asked of the kernel's
// socket diagnostics; none when the kernel refuses the question.
std::optional<std::vector<PortListener>> netlink_listeners(int family, std::uint16_t port) {
    OwnedFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return std::nullopt;
    // The kernel answers at once; the limit only guards against a stuck one.
    timeval limit{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    // A dump request returns every matching socket of the family. The states field is a bit mask,
    // so shifting by TCP_LISTEN leaves out established connections; the port is not part of the
    // question and is compared on each answer below.
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = static_cast<std::uint8_t>(family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return std::nullopt;
    }

    std::vector<PortListener> out;
    alignas(nlmsghdr) std::array<char, 32768> buffer{};
    while (true) {
        const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        // A timeout, a receive error or an empty read gives up the whole answer: a partial list
        // could leave out the very listener that matters, and none sends the caller to another
        // source.
        if (got <= 0) return std::nullopt;
        auto left = static_cast<int>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            // The answer may span several datagrams, so the end marker is the only way to a
            // complete list, which may be empty.
            if (h->nlmsg_type == NLMSG_DONE) return out;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            // Messages too short for the diagnostic record are passed over before the cast reads
            // its fields.
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (ntohs(msg->id.idiag_sport) != port) continue;
            // Port and address arrive in network order. An IPv4 socket uses only the first of the
            // four words.
            std::array<std::uint32_t, 4> words{};
            for (std::size_t i = 0; i < 4; ++i) words[i] = ntohl(msg->id.idiag_src[i]);
            const LoopbackMatch match =
                msg->idiag_family == AF_INET ? match_v4(words[0]) : match_v6(words);
            out.push_back({msg->idiag_inode, match});
        }
    }
}

// The whole of a /proc file (its size is not known beforehand); none when it
// cannot be opened.
std::optional<std::string> read_proc_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 16384> buffer{};
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Marks the listeners whose sockets are among the process's open files.
void mark_owned(pid_t pid, const std::vector<PortListener>& listeners, std::vector<bool>& owned) {
    const std::string dir_path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir) return;  // gone, or not ours to look at: it holds nothing
    const int dir_fd = ::dirfd(dir);
    std::size_t found = 0;
    std::array<char, 64> target{};
    // Ends early once every listener is accounted for; a process may have many files open.
    while (found < listeners.size()) {
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(dir_fd, entry->d_name, target.data(), target.size());
        // readlinkat adds no terminator and cuts long targets silently, so a result that fills the
        // buffer may be incomplete and is skipped.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) continue;
        std::string_view link(target.data(), static_cast<std::size_t>(n));
        // "socket:[12345]"
        if (!link.starts_with("socket:[") || !link.ends_with(']')) continue;
        link.remove_prefix(8);
        link.remove_suffix(1);
        auto inode = parse_decimal(link);
        if (!inode) continue;
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            // Two descriptors can refer to one socket. Without the test for an unset flag the
            // second would raise `found` again and end the search before the other listeners were
            // seen.
            if (!owned[i] && listeners[i].inode == *inode) {
                owned[i] = true;
                ++found;
            }
        }
    }
    ::closedir(dir);
}

}  // namespace

std::vector<PortListener> parse_port_listeners(std::string_view table, bool v6,
                                               std::uint16_t port) {
    std::vector<PortListener> out;
    bool header = true;
    while (!table.empty()) {
        const auto eol = table.find('\n');
        std::string_view line = table.substr(0, eol);
        // A last line without a newline takes the rest of the text, so the loop ends with an empty
        // view.
        table.remove_prefix(eol == std::string_view::npos ? table.size() : eol + 1);
        if (std::exchange(header, false)) continue;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        next_field(line);
        const std::string_view local = next_field(line);
        next_field(line);
        const std::string_view state = next_field(line);
        if (state != kListenState) continue;
        // Passes over the queue, timer, retransmit, uid and timeout columns, which leaves the
        // inode as the next field.
        for (int skip = 0; skip < 5; ++skip) next_field(line);
        const std::string_view inode_text = next_field(line);

        const auto colon = local.find(':');
        if (colon == std::string_view::npos) continue;
        // For "0100007F:2760" the part after the colon is the port in plain hex, 10080, with no
        // byte swap; only the address words need one.
        auto local_port = parse_hex<std::uint16_t>(local.substr(colon + 1));
        if (!local_port || *local_port != port) continue;
        auto match = match_of(local.substr(0, colon), v6);
        auto inode = parse_decimal(inode_text);
        if (!match || !inode) continue;
        out.push_back({*inode, *match});
    }
    return out;
}

std::vector<std::uint64_t> reaching_listeners(const std::vector<PortListener>& listeners) {
    for (auto tier : {LoopbackMatch::Exact, LoopbackMatch::AnyV4, LoopbackMatch::AnyV6}) {
        std::vector<std::uint64_t> inodes;
        for (const auto& l : listeners) {
            if (l.match == tier) inodes.push_back(l.inode);
        }
        if (!inodes.empty()) return inodes;
    }
    return {};
}

std::optional<std::vector<PortListener>> port_listeners_by_netlink(std::uint16_t port) {
    // Without the IPv4 answer there is no result at all, so the caller falls back to the /proc
    // tables for both families.
    auto v4 = netlink_listeners(AF_INET, port);
    if (!v4) return std::nullopt;
    auto v6 = netlink_listeners(AF_INET6, port);
    if (!v6) {
        // IPv6 sockets the diagnostics do not list may still be in the
        // table; a kernel without IPv6 has neither.
        auto tcp6 = read_proc_file("/proc/net/tcp6");
        v6 = tcp6 ? parse_port_listeners(*tcp6, true, port) : std::vector<PortListener>{};
    }
    v4->insert(v4->end(), v6->begin(), v6->end());
    return v4;
}

Result<std::vector<PortListener>> port_listeners_by_proc(std::uint16_t port) {
    auto tcp = read_proc_file("/proc/net/tcp");
    if (!tcp) {
        return fail("Cannot read the system's socket table (/proc/net/tcp): " +
                    std::system_category().message(errno));
    }
    std::vector<PortListener> listeners = parse_port_listeners(*tcp, false, port);
    if (auto tcp6 = read_proc_file("/proc/net/tcp6")) {
        auto more = parse_port_listeners(*tcp6, true, port);
        listeners.insert(listeners.end(), more.begin(), more.end());
    }
    return listeners;
}

Result<PortHolders> engine_port_holders(pid_t engine, std::uint16_t port) {
    // The tables cost a millisecond or more to read (the kernel walks every
    // connection bucket); the diagnostics answer in tens of microseconds.
    std::vector<PortListener> listeners;
    if (auto asked = port_listeners_by_netlink(port)) {
        listeners = std::move(*asked);
    } else {
        auto read = port_listeners_by_proc(port);
        if (!read) return std::unexpected(std::move(read.error()));
        listeners = std::move(*read);
    }

    PortHolders out;
    // No listener at all leaves the default answer, Nobody, and saves the walk through the
    // process's files.
    if (listeners.empty()) return out;
    std::vector<bool> owned(listeners.size(), false);
    // A pid of zero or below names no engine, so nothing is marked as owned and any listener that
    // is reached counts as foreign.
    if (engine > 0) mark_owned(engine, listeners, owned);
    // Judged over all listeners, not only those loopback reaches: an engine bound to another
    // address alone gives engine_listens true with holder Nobody.
    out.engine_listens = std::find(owned.begin(), owned.end(), true) != owned.end();

    const auto reaching = reaching_listeners(listeners);
    if (reaching.empty()) return out;
    out.holder = PortHolder::Engine;
    for (const auto inode : reaching) {
        bool ours = false;
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            ours = ours || (listeners[i].inode == inode && owned[i]);
        }
        if (!ours) out.holder = PortHolder::Other;
    }
    return out;
}

}  // namespace orvel::stt
