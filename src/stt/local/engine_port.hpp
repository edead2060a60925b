#pragma once
// Who holds the local engine's loopback port. The port is machine-wide, so
// another program (another user's engine, a second copy of this program, any
// server) may hold it; the audio must reach only the engine child this
// program started. The kernel lists the listening sockets on the port with
// their inodes (socket diagnostics over netlink, or /proc/net/tcp and tcp6,
// as this process's network namespace sees them); the child's open files
// (/proc/<pid>/fd) tell whether a socket is the child's.
//
//   auto held = engine_port_holders(pid, 10080);
//   if (held && held->holder == PortHolder::Engine) ...connect...
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvel::stt {

// How well a listening socket matches a connection to 127.0.0.1. The kernel
// hands the connection to the most specific listeners: those bound to
// 127.0.0.1 itself (IPv4 or IPv4-mapped IPv6), else to the IPv4 wildcard,
// else to the IPv6 wildcard (dual-stack; a v6-only one cannot be told
// apart and counts too).
enum class LoopbackMatch { Exact, AnyV4, AnyV6, None };

struct PortListener {
    std::uint64_t inode = 0;
    LoopbackMatch match = LoopbackMatch::None;
};

// The listening sockets on `port` in one table's text (/proc/net/tcp when
// `v6` is false, /proc/net/tcp6 when true), in table order. Lines that do
// not parse are skipped.
std::vector<PortListener> parse_port_listeners(std::string_view table, bool v6, std::uint16_t port);

// The inodes of the listeners that a connection to 127.0.0.1:port reaches:
// those of the most specific match found; empty when none does.
std::vector<std::uint64_t> reaching_listeners(const std::vector<PortListener>& listeners);

// Every listening TCP socket on `port` (IPv4 and IPv6) as this process's
// network namespace sees them. By the kernel's socket diagnostics (netlink);
// none when that interface is refused.
std::optional<std::vector<PortListener>> port_listeners_by_netlink(std::uint16_t port);
// The same read from /proc/net/tcp and tcp6; fails when the IPv4 table
// cannot be read. A missing IPv6 table means no IPv6.
Result<std::vector<PortListener>> port_listeners_by_proc(std::uint16_t port);

enum class PortHolder {
    Nobody,  // nothing takes a connection to 127.0.0.1:port
    Engine,  // every listener that would take it is the engine's
    Other,   // some listener that would take it belongs to another process
};

struct PortHolders {
    PortHolder holder = PortHolder::Nobody;
    // The engine holds a listening socket on the port, on any address.
    bool engine_listens = false;
};

// The listeners (by netlink, else from /proc) and the engine's open files.
// Fails only when neither source answers: then nobody can be vouched for.
// An engine that has gone holds nothing.
Result<PortHolders> engine_port_holders(pid_t engine, std::uint16_t port);

}  // namespace orvel::stt
