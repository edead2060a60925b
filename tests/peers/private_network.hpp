#pragma once
// The program's local engine listens on a fixed loopback port, so two tests
// that start the real program at once would meet on it. A test that does
// enters a network namespace of its own first: the test process and all it
// starts from then on (display, bus, program, engine) get their own
// 127.0.0.1. Needs root, as the test machines run.
#include <memory>
#include <string>
#include <vector>

namespace orvel::test {

// Moves the calling process into a new network namespace with its loopback
// up; throws std::runtime_error when the kernel refuses.
void enter_private_network();

// As the first member of a fixture, so everything after it starts inside.
struct NetworkOfItsOwn {
    NetworkOfItsOwn() { enter_private_network(); }
};

// Inside a private network: makes every IPv4 (and, where the kernel has it,
// IPv6) address this namespace's own, so a request to any host lands on the
// loopback instead of failing unseen. Throws when the kernel refuses.
void make_every_address_local();

// Once every address is local: records what tries to leave the machine, the
// names looked up through the resolver (its queries to port 53 of any
// address are answered "refused") and the connections to ports 53, 80 and
// 443 of an address that is not loopback.
class OutsideCatcher {
public:
    OutsideCatcher();
    ~OutsideCatcher();
    OutsideCatcher(const OutsideCatcher&) = delete;
    OutsideCatcher& operator=(const OutsideCatcher&) = delete;

    // "lookup <name>" and "connect <address>:<port>", in the order seen.
    std::vector<std::string> caught() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvel::test
