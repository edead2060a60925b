// The process core every fixture stands on: argv reaches the child unchanged, and
// stopping a peer ends its whole tree (also what left its process group or ignores
// SIGTERM) without leaving zombies.
#include <gtest/gtest.h>

#include <stdexcept>

#include "peers/peer_process.hpp"

namespace orvel::test {
namespace {

// The parameterised test runs a shell script as a peer, waits until its process tree is complete,
// stops it and checks that each recorded pid is gone. TreeCase supplies the script and the number
// of processes that must be up before the stop. The RunCommand tests use the one-shot helper
// instead and look at its arguments, output streams, exit code, stdin, time limit and environment.
// The last test expects a failed start to surface as an exception from the PeerProcess
// constructor.
struct TreeCase {
    const char* name;
    const char* script;
    std::size_t processes;  // the shell and what it starts
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be printed
// as raw bytes.
void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.name;
}

class PeerTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(PeerTreeTest, StopEndsEveryProcessAndReapsThem) {
    const auto& c = GetParam();
    PeerProcess peer({"sh", "-c", c.script});
    std::vector<pid_t> tree;
    // The children appear some time after the shell, so the tree is read again on each poll.
    // Stopping earlier could leave processes out of the list and so unchecked.
    ASSERT_TRUE(wait_until(
        [&] {
            tree = peer.tree();
            return tree.size() >= c.processes;
        },
        5s))
        << "only " << tree.size() << " processes came up";
    peer.stop(300ms);
    for (pid_t pid : tree) EXPECT_TRUE(process_gone(pid)) << "pid " << pid << " is left";
}

// An ignored signal stays ignored across fork and exec, so in "ignores_term" the sleep ignores
// SIGTERM just as its shell does. "grandchildren" counts 3: outer shell, inner shell and sleep.
INSTANTIATE_TEST_SUITE_P(
    Trees, PeerTreeTest,
    ::testing::Values(TreeCase{"children", "sleep 300 & sleep 300 & wait", 3},
                      // setsid leaves the group a group kill reaches
                      TreeCase{"own_session", "setsid sleep 300 & sleep 300 & wait", 3},
                      TreeCase{"ignores_term", "trap '' TERM; sleep 300 & wait; wait", 2},
                      TreeCase{"grandchildren", "sh -c 'sleep 300 & wait' & wait", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunCommand, PassesArgumentsUnchangedAndReportsTheExitCode) {
    // The "sh" after the script becomes $0, and the four strings after it become "$@". printf
    // repeats its format for each one, so the empty last argument still adds a "|" and the output
    // ends in "||".
    auto r = run_command({"sh", "-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh", "a b",
                          "it's", "\"q\"", ""});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status.code, 3);
    EXPECT_EQ(r.out, "a b|it's|\"q\"||");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(RunCommand, FeedsStdinAndEndsACommandThatOverstays) {
    // cat exits only at end of input, so success also shows that stdin is closed after the text.
    auto echoed = run_command({"cat"}, 5s, {}, "line one\nline two\n");
    EXPECT_TRUE(echoed.ok()) << echoed.describe();
    EXPECT_EQ(echoed.out, "line one\nline two\n");

    auto slow = run_command({"sleep", "30"}, 200ms);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_FALSE(slow.ok());
}

TEST(RunCommand, AppliesEnvironmentChanges) {
    SpawnOptions options;
    options.env = {{"ORVEL_PEER_SET", "yes"}, {"HOME", std::nullopt}};
    // ${HOME-unset} without a colon falls back only when HOME is unset; an empty HOME would print
    // nothing after the colon.
    auto r = run_command({"sh", "-c", "echo \"$ORVEL_PEER_SET:${HOME-unset}\""}, 5s, options);
    EXPECT_EQ(r.out, "yes:unset\n");
}

TEST(PeerProcess, RefusesAProgramThatDoesNotExist) {
    // The bare name needs a PATH search, while the next one is a direct path; both must fail in
    // the constructor.
    EXPECT_THROW(PeerProcess({"orvel-no-such-program"}), std::runtime_error);
    EXPECT_THROW(PeerProcess({"/nonexistent/bin/tool"}), std::runtime_error);
}

}  // namespace
}  // namespace orvel::test
