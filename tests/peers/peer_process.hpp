#pragma once
// Child processes for test peers: spawned with an argument vector, in their own
// process group, ended together with every process they started, and reaped.
//
// The first spawn makes the test process a child subreaper, so the grandchildren
// of a peer (xterm's shell, services a bus activated) are re-parented to us when
// their parent dies and can be reaped here instead of staying zombies under PID 1.
// Peers get PR_SET_PDEATHSIG: they die when the thread that started them ends, so
// start long-lived peers from the test's main thread.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

using namespace std::chrono_literals;

struct SpawnOptions {
    // Working directory; empty keeps the test's.
    std::filesystem::path cwd;
    // Added to (or replacing in) the test's environment; a nullopt value removes the name.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // stdout and stderr are appended here; empty sends them to /dev/null.
    std::filesystem::path log;
    // Gives stdout to the parent through a pipe (read with PeerProcess::read_line).
    bool pipe_stdout = false;
    // Feeds stdin from the parent through a pipe (PeerProcess::write_line).
    bool pipe_stdin = false;
};

// How a finished child ended: exit code, or the negated signal number.
struct ExitStatus {
    int code = 0;
    bool ok() const { return code == 0; }
};

class PeerProcess {
public:
    PeerProcess() = default;
    // Throws std::runtime_error when the program cannot be run.
    explicit PeerProcess(std::vector<std::string> argv, SpawnOptions options = {});
    ~PeerProcess();
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }
    bool running();
    // Waits for the child to exit by itself; nullopt on time-out.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);
    // One line of the child's stdout (pipe_stdout), without the newline; nullopt on
    // time-out or end of file.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Writes one line to the child's stdin (pipe_stdin); false when the child
    // no longer reads it.
    bool write_line(const std::string& line);
    // Ends the child and every process below it: SIGTERM, then SIGKILL after the
    // grace time; reaps all of them that are ours to reap. Safe to call twice.
    void stop(std::chrono::milliseconds grace = 3s);
    // The child and its living descendants right now.
    std::vector<pid_t> tree() const;

private:
    pid_t pid_ = -1;
    std::string name_;
    int stdout_fd_ = -1;
    int stdin_fd_ = -1;
    std::string pending_;
    std::optional<ExitStatus> status_;
};

struct CommandResult {
    ExitStatus status;
    bool timed_out = false;
    std::string out;
    std::string err;
    bool ok() const { return !timed_out && status.ok(); }
    // "xdotool search: exit 1: <stderr>" for failure messages.
    std::string describe() const;
};

// Runs a command to its end, capturing stdout and stderr; a command still running
// at the time-out is ended (with its tree) and reported as timed out.
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = 10s, const SpawnOptions& options = {},
                          const std::string& input = {});

// Like run_command, but throws std::runtime_error unless the command succeeds.
std::string run_checked(const std::vector<std::string>& argv,
                        std::chrono::milliseconds timeout = 10s, const SpawnOptions& options = {});

// Polls until the predicate holds; false on time-out.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = 10ms);

// Ends processes this test started indirectly (found by PID, e.g. services a bus
// activated) and what they started: SIGTERM, SIGKILL after the grace time, and
// reaping those that were re-parented to the test process.
void end_processes(const std::vector<pid_t>& pids, std::chrono::milliseconds grace = 3s);
// Processes whose environment holds name=<value_prefix...>.
std::vector<pid_t> processes_with_env(const std::string& name, const std::string& value_prefix);

// True while a process with this PID exists and is not a zombie.
bool process_alive(pid_t pid);
// True when no trace of the PID is left in /proc (not even a zombie).
bool process_gone(pid_t pid);

// The last bytes of a log file, for failure messages.
std::string log_tail(const std::filesystem::path& log, std::size_t max_bytes = 2000);

}  // namespace orvel::test
