#pragma once
// The program's local engine listens on a fixed loopback port, so two tests
// that start the real program at once would meet on it. A test that does
// enters a network namespace of its own first: the test process and all it
// starts from then on (display, bus, program, engine) get their own
// 127.0.0.1. Needs root, as the test machines run.

namespace orvel::test {

// Moves the calling process into a new network namespace with its loopback
// up; throws std::runtime_error when the kernel refuses.
void enter_private_network();

// As the first member of a fixture, so everything after it starts inside.
struct NetworkOfItsOwn {
    NetworkOfItsOwn() { enter_private_network(); }
};

}  // namespace orvel::test
