/*
 * Runs real programs and checks what reaches the child, what comes back, and that no child is left
 * behind. There are three ways in: a call that runs a command to its end, a handle to a spawned
 * child whose output is read line by line, and awaitable forms of both. After each test the
 * fixture asks the kernel whether this program still has a child, so every case tests reaping as
 * well. For that, a child handle must be waited for or destroyed before its test body ends.
 */
#include "runtime/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/test_env.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"

namespace orvel::runtime {
namespace {

using namespace std::chrono_literals;

// Splits output in which each item ends with a NUL. Empty items are kept and the final NUL adds
// none: the bytes a, NUL, NUL, b, NUL give "a", "" and "b". A last item without its NUL is still
// returned.
std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < s.size()) {
        auto end = s.find('\0', start);
        if (end == std::string::npos) end = s.size();
        parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Expects the run to work, not the program to succeed: a non-zero exit code or a signal still
// comes back in the result. On an error it records a failure and returns an empty output, so the
// caller goes on.
ProcessOutput run_ok(const ProcessSpec& spec) {
    auto out = run_process(spec);
    EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
    return out ? *out : ProcessOutput{};
}

// "R", "S", "Z"... of a process, or empty when it is gone.
std::string process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return "";
    // The program name stands in parentheses and may itself contain spaces or ")", so the search
    // starts from the end. In "12 (a) b) S 1" the last ")" is followed by a space and then the
    // state, two places on.
    auto close = line.rfind(')');
    return close == std::string::npos ? "" : line.substr(close + 2, 1);
}

// True when this test program has no child left, dead or alive.
bool no_children_left() {
    siginfo_t info{};
    // WNOHANG keeps the call from blocking, and WNOWAIT leaves a finished child unreaped, so the
    // check changes nothing. A running child or a zombie makes waitid return 0; ECHILD means there
    // is none.
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

class Process : public ::testing::Test {
protected:
    // Runs after the locals of the test body are destroyed, so a child owned by a local handle has
    // been dealt with by then.
    void TearDown() override { EXPECT_TRUE(no_children_left()); }
};

TEST_F(Process, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args = {
        "two words", "it's",        "\"quoted\"", "$HOME",       "a;b", "`id`", "$(id)", "*",
        "",          "back\\slash", "--",         "line\nbreak", "|",   "&&",   "<in",   "ünïcödé"};
    ProcessSpec spec;
    // printf repeats its format for each argument, so every one comes back followed by a NUL, a
    // byte no argument can contain. A shell in between would expand or split entries such as
    // $HOME, * or a;b.
    spec.argv = {"printf", "%s\\0"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    auto out = run_ok(spec);
    EXPECT_TRUE(out.success()) << out.status.describe();
    EXPECT_EQ(split_nul(out.stdout_text), args);
}

TEST_F(Process, EnvironmentChanges) {
    ::setenv("ORVEL_TEST_INHERITED", "from parent", 1);
    ::setenv("ORVEL_TEST_REMOVED", "gone", 1);
    ProcessSpec spec;
    spec.argv = {"/usr/bin/env", "-0"};
    // A value sets or replaces a variable; nullopt takes an inherited one away.
    spec.env = {{"ORVEL_TEST_NEW", "x y;$z"},
                {"ORVEL_TEST_REMOVED", std::nullopt},
                {"ORVEL_TEST_INHERITED", "overridden"}};
    auto vars = split_nul(run_ok(spec).stdout_text);
    auto has = [&](const std::string& entry) {
        return std::find(vars.begin(), vars.end(), entry) != vars.end();
    };
    EXPECT_TRUE(has("ORVEL_TEST_NEW=x y;$z"));
    EXPECT_TRUE(has("ORVEL_TEST_INHERITED=overridden"));
    EXPECT_FALSE(has("ORVEL_TEST_INHERITED=from parent"));
    EXPECT_TRUE(std::none_of(vars.begin(), vars.end(),
                             [](const auto& v) { return v.starts_with("ORVEL_TEST_REMOVED="); }));

    ProcessSpec clean;
    clean.argv = {"/usr/bin/env", "-0"};
    // Nothing is inherited now, not even PATH, but the program is named by its full path.
    clean.clear_env = true;
    clean.env = {{"ONLY", "this"}};
    EXPECT_EQ(split_nul(run_ok(clean).stdout_text), std::vector<std::string>{"ONLY=this"});

    ::unsetenv("ORVEL_TEST_INHERITED");
    ::unsetenv("ORVEL_TEST_REMOVED");
}

TEST_F(Process, WorkingDirectoryAndStdin) {
    orvel::test::TempDir dir("orvel-proc");
    ProcessSpec pwd;
    pwd.argv = {"pwd"};
    pwd.cwd = dir.path();
    // pwd may print the folder with symlinks resolved, so the expected path is made canonical
    // first.
    EXPECT_EQ(run_ok(pwd).stdout_text, std::filesystem::canonical(dir.path()).string() + "\n");

    // More input than a pipe holds, while the child answers with all of it:
    // feeding and reading have to go on together.
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = '\n';
    ProcessSpec cat;
    cat.argv = {"cat"};
    // 1 MiB is far above the default pipe size on Linux. Written in full before any read, it would
    // leave cat blocked on its own output, no longer reading, and the writer blocked in turn.
    cat.stdin_data = big;
    EXPECT_EQ(run_ok(cat).stdout_text, big);

    ProcessSpec no_input;
    no_input.argv = {"cat"};
    EXPECT_EQ(run_ok(no_input).stdout_text, "");  // /dev/null: ends at once
}

TEST_F(Process, ExitCodesSignalsAndDiscardedStreams) {
    ProcessSpec code;
    code.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"};
    auto coded = run_ok(code);
    EXPECT_EQ(coded.status.code, 3);
    EXPECT_FALSE(coded.success());
    EXPECT_EQ(coded.stdout_text, "out\n");
    EXPECT_EQ(coded.stderr_text, "err\n");
    EXPECT_EQ(coded.status.describe(), "exit code 3");

    code.stdout_mode = Output::Null;
    code.stderr_mode = Output::Null;
    auto silent = run_ok(code);
    EXPECT_EQ(silent.stdout_text, "");
    EXPECT_EQ(silent.stderr_text, "");

    ProcessSpec killed;
    // $$ is the shell's own pid, so the shell dies by SIGTERM and the status holds a signal
    // instead of an exit code.
    killed.argv = {"sh", "-c", "kill -TERM $$"};
    auto signalled = run_ok(killed);
    EXPECT_EQ(signalled.status.signal, SIGTERM);
    EXPECT_EQ(signalled.status.describe(), "killed by signal 15");
}

TEST_F(Process, StartFailuresAreErrors) {
    orvel::test::TempDir dir("orvel-proc");
    orvel::test::write_file(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        ProcessSpec spec;
        // Only a part of the message, which may also carry paths or system error text.
        std::string expected;
    };
    std::vector<Case> cases(5);
    cases[0].spec.argv = {};
    cases[0].expected = "empty command";
    cases[1].spec.argv = {"orvel-no-such-program"};
    cases[1].expected = "program not found in PATH";
    cases[2].spec.argv = {(dir / "not-executable").string()};
    cases[2].expected = "cannot run";
    cases[3].spec.argv = {"true"};
    // The program exists, so the missing folder is what makes this start fail.
    cases[3].spec.cwd = dir / "missing";
    cases[3].expected = "cannot change to folder";
    cases[4].spec.argv = {"true"};
    // "=" separates name and value in an environment entry: this one would read as BAD with the
    // value "NAME=x".
    cases[4].spec.env = {{"BAD=NAME", "x"}};
    cases[4].expected = "invalid environment variable name";
    for (const auto& c : cases) {
        auto r = run_process(c.spec);
        ASSERT_FALSE(r) << c.expected;
        EXPECT_NE(r.error().to_string().find(c.expected), std::string::npos)
            << r.error().to_string();
    }
}

TEST_F(Process, TimeOutKillsTheChildAndItsGroup) {
    orvel::test::TempDir dir("orvel-proc");
    const auto pid_file = dir / "grandchild";
    ProcessSpec spec;
    // The shell starts a background sleep, writes its pid ($!) to the file and waits. The second
    // "sh" fills $0, so the path arrives as $1 and needs no quoting in the script.
    spec.argv = {"sh", "-c", "sleep 60 & echo $! > \"$1\"; wait", "sh", pid_file.string()};
    spec.timeout = 300ms;
    auto out = run_ok(spec);
    EXPECT_TRUE(out.timed_out);
    EXPECT_EQ(out.status.signal, SIGKILL);
    EXPECT_FALSE(out.success());
    // The sleep is a child of the shell, not of this program, so it dies early only if the kill
    // reaches the whole process group.
    const pid_t grandchild = std::stoi(orvel::test::read_file(pid_file));
    // Reparented to init, which may never reap it: dead or a zombie is fine.
    EXPECT_TRUE(support::eventually([&] {
        auto state = process_state(grandchild);
        return state.empty() || state == "Z";
    }));
}

TEST_F(Process, OutputBeyondTheCapIsDropped) {
    ProcessSpec spec;
    spec.argv = {"head", "-c", "100000", "/dev/zero"};
    // Of 100000 bytes 1000 are kept, yet head must still succeed. The rest therefore has to be
    // read and thrown away: a closed pipe would end head with an error, a full one would block it.
    spec.max_output_bytes = 1000;
    auto out = run_ok(spec);
    EXPECT_EQ(out.stdout_text.size(), 1000u);
    EXPECT_TRUE(out.truncated);
    EXPECT_TRUE(out.success());
}

TEST_F(Process, DestroyingTheHandleKillsAndReaps) {
    ProcessSpec spec;
    spec.argv = {"sleep", "60"};
    pid_t pid = 0;
    {
        auto child = ChildProcess::spawn(spec);
        ASSERT_TRUE(child) << child.error().to_string();
        pid = child->pid();
        // Shows that the child is alive before the handle goes; without this the check after the
        // scope would prove little.
        EXPECT_FALSE(child->try_wait().has_value());
        EXPECT_FALSE(process_state(pid).empty());
    }
    // An empty state means the process entry is gone, so the child was reaped too; killed but not
    // reaped, it would show "Z".
    EXPECT_EQ(process_state(pid), "");
}

TEST_F(Process, TerminateAsksFirstThenForces) {
    ProcessSpec polite;
    // The shell runs its trap between the short sleeps, so it answers SIGTERM quickly with exit
    // code 7.
    polite.argv = {"sh", "-c", "trap 'exit 7' TERM; echo ready; while :; do sleep 0.02; done"};
    auto child = ChildProcess::spawn(polite);
    ASSERT_TRUE(child);
    LineReader lines(child->take_stdout());
    ASSERT_EQ(*lines.next(10s).value(), "ready");  // the trap is set
    EXPECT_EQ(child->terminate(5s).code, 7);

    ProcessSpec stubborn;
    // An empty trap makes the shell ignore SIGTERM; the 100 ms run out and SIGKILL, which cannot
    // be ignored, has to end it.
    stubborn.argv = {"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.02; done"};
    auto deaf = ChildProcess::spawn(stubborn);
    ASSERT_TRUE(deaf);
    LineReader deaf_lines(deaf->take_stdout());
    ASSERT_EQ(*deaf_lines.next(10s).value(), "ready");
    EXPECT_EQ(deaf->terminate(100ms).signal, SIGKILL);
}

TEST_F(Process, ParentDeathSignalEndsTheChildWithTheSpawningThread) {
    ProcessSpec spec;
    spec.argv = {"sleep", "60"};
    spec.parent_death_signal = SIGKILL;
    std::optional<ChildProcess> child;
    // Linux sends this signal when the thread that started the child ends, not only when the whole
    // process does. Joining the thread is therefore enough to end the sleep, while the handle
    // moved into child stays usable here.
    std::thread([&] {
        auto spawned = ChildProcess::spawn(spec);
        if (spawned) child.emplace(std::move(*spawned));
    }).join();
    ASSERT_TRUE(child.has_value());
    auto status = child->wait_for(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(Process, LinesOfALongRunningChild) {
    ProcessSpec spec;
    // Covers a plain newline, a carriage return before the newline, and a last line with no
    // newline; all three must come out bare.
    spec.argv = {"sh", "-c", "printf 'one\\ntwo\\r\\n'; sleep 0.05; printf 'three'"};
    spec.stderr_mode = Output::Null;
    auto child = ChildProcess::spawn(spec);
    ASSERT_TRUE(child);
    LineReader lines(child->take_stdout());
    std::vector<std::string> got;
    while (true) {
        auto line = lines.next(10s);
        ASSERT_TRUE(line) << line.error().to_string();
        // A successful result holding no line marks the end of the output, which is different from
        // an error.
        if (!*line) break;
        got.push_back(**line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(child->wait().success());

    ProcessSpec quiet;
    quiet.argv = {"sleep", "60"};
    auto silent = ChildProcess::spawn(quiet);
    ASSERT_TRUE(silent);
    // sleep writes nothing and stays alive, so only the 50 ms limit can end the read, and it does
    // so as an error.
    LineReader nothing(silent->take_stdout());
    auto timed_out = nothing.next(50ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message(), "timed out waiting for a line");
}

TEST_F(Process, AsyncLinesAndExit) {
    ProcessSpec spec;
    spec.argv = {"sh", "-c", "echo first; sleep 0.05; echo second; exit 4"};
    auto child = ChildProcess::spawn(spec);
    ASSERT_TRUE(child);
    auto result = block_on([](ChildProcess& c) -> Task<std::pair<std::vector<std::string>, int>> {
        AsyncLineReader lines(co_await asio::this_coro::executor, c.take_stdout());
        std::vector<std::string> got;
        while (auto line = co_await lines.next()) got.push_back(*line);
        // Awaited after the output has ended; the other way round, a child with more output than
        // the pipe holds could block and never exit.
        auto status = co_await c.async_wait();
        // A child ended by a signal has no exit code; -1 then fails the comparison with 4.
        co_return std::pair{got, status.code.value_or(-1)};
    }(*child));
    EXPECT_EQ(result.first, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(result.second, 4);
}

TEST_F(Process, AwaitableRunAndItsCancellation) {
    ProcessSpec echo;
    echo.argv = {"echo", "hi"};
    auto out = block_on(run_process_async(echo));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "hi\n");

    // Cancelled half way, the child is killed and reaped (checked on tear-down).
    ProcessSpec slow;
    slow.argv = {"sleep", "60"};
    CancellationToken token;
    std::jthread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    // The child must be reaped by the time the race returns, because tear-down looks for children
    // soon afterwards.
    auto raced = block_on(race_cancel(token, run_process_async(slow)));
    EXPECT_FALSE(raced.has_value());
}

}  // namespace
}  // namespace orvel::runtime
