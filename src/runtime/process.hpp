#pragma once
// Child processes for the whole program (pactl, gsettings, xdg-mime, engine
// servers). A child always gets an argument vector, never a shell, so no
// argument is ever re-parsed. Every child runs in its own process group and
// is killed (with that group) and reaped when its handle goes away.
#include <sys/types.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace orvel::runtime {

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Where a child's stdout or stderr goes.
enum class Output {
    Capture,  // a pipe the parent reads
    Null,     // /dev/null
    Inherit,  // the program's own stream
};

// Sets (value) or removes (no value) one variable of the child's environment.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

// The allocator settings the program gives itself and its web views at start
// (app/environment.hpp). The programs it starts for the user (a browser, a
// file manager) and the local engine are not its own and must not inherit
// them: a browser started with them would show the web without WebKit's own
// allocator. A value the user had set goes too (rare; the program started
// then takes the defaults).
inline constexpr std::string_view kOwnAllocatorVariables[] = {"Malloc", "MALLOC_ARENA_MAX"};

// Removals of those variables, for a ProcessSpec's env.
inline std::vector<EnvChange> without_own_allocator_settings() {
    std::vector<EnvChange> out;
    for (auto name : kOwnAllocatorVariables) out.push_back({std::string(name), std::nullopt});
    return out;
}

struct ProcessSpec {
    // argv[0] is the program: a path when it holds a '/', otherwise looked up
    // in the child's PATH.
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
    // Start from an empty environment instead of the program's own.
    bool clear_env = false;
    std::vector<EnvChange> env;
    // Fed to the child's stdin, which is closed after it. Without it stdin is
    // /dev/null, unless keep_stdin_open leaves a pipe for write_stdin.
    // run_process feeds any amount while reading the output; ChildProcess::
    // spawn writes it before returning, so there it should fit a pipe (64 KiB)
    // unless the child reads all its input before it writes.
    std::optional<std::string> stdin_data;
    bool keep_stdin_open = false;
    Output stdout_mode = Output::Capture;
    Output stderr_mode = Output::Capture;
    // Signal the child gets when the spawning thread ends (PR_SET_PDEATHSIG);
    // spawn such children from a long-lived thread (an io or pool thread).
    std::optional<int> parent_death_signal;
    // Limit for run_process; on expiry the child's group is killed.
    std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(30);
    // Bytes kept per captured stream by run_process; the rest is read and dropped.
    std::size_t max_output_bytes = 16 * 1024 * 1024;
};

struct ExitStatus {
    std::optional<int> code;    // set when the child exited
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code && *code == 0; }
    // "exit code 3", "killed by signal 9", "exit status unknown"
    std::string describe() const;
};

struct ProcessOutput {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;
    bool truncated = false;  // a stream ran past max_output_bytes
    bool success() const { return !timed_out && status.success(); }
};

// A running child. Move-only; destroying it kills the child's process group
// with SIGKILL (when the child still runs) and reaps the child.
class ChildProcess {
public:
    static Result<ChildProcess> spawn(const ProcessSpec& spec);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool reaped() const { return status_.has_value(); }

    // Writes to the child's stdin pipe (keep_stdin_open), all of it.
    Result<void> write_stdin(std::string_view data);
    void close_stdin() { stdin_.reset(); }
    // Hands the captured streams to a reader; invalid when not captured.
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }
    UniqueFd take_stdin() { return std::move(stdin_); }

    // The exit status once the child has ended; reaps it.
    std::optional<ExitStatus> try_wait();
    // Waits up to `limit`; empty when the child still runs.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
    ExitStatus wait();
    // Waits for the end of the child on the current coroutine's executor
    // without holding a thread.
    Task<ExitStatus> async_wait();

    // Sends `signal` to the child's process group, else to the child alone
    // (no-op once reaped); the error when neither could be sent.
    Result<void> kill(int signal);
    // SIGTERM, up to `grace` to end, then SIGKILL; always reaps.
    ExitStatus terminate(std::chrono::milliseconds grace = std::chrono::seconds(2));

    // Turns readable when the child ends (a pidfd); -1 when the kernel has none.
    int exit_fd() const { return pidfd_.get(); }

private:
    ChildProcess() = default;
    // Records a status waitpid gave.
    void set_status(int wait_status);
    void reap_blocking();

    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
    std::optional<ExitStatus> status_;
};

// Runs a child to its end: feeds stdin_data, captures stdout and stderr
// (within max_output_bytes), and kills it when `timeout` passes (timed_out).
// A child that cannot be started is an error; a failing exit is not.
Result<ProcessOutput> run_process(const ProcessSpec& spec);
// The same; cancelling the token kills the child and gives an error.
Result<ProcessOutput> run_process(const ProcessSpec& spec, const CancellationToken& cancel);
// run_process on the blocking pool. Cancelling the awaiting coroutine kills
// the child and ends the await with operation_aborted.
Task<Result<ProcessOutput>> run_process_async(ProcessSpec spec);

// Reads a stream line by line with a time-out per line, blocking the thread.
class LineReader {
public:
    explicit LineReader(UniqueFd fd, std::size_t max_line = 1024 * 1024);
    // The next line without its "\n" (nor a "\r" before it); empty at the end
    // of the stream. A line longer than max_line comes in pieces. Error when
    // no full line came within `limit`.
    Result<std::optional<std::string>> next(std::chrono::milliseconds limit);

private:
    UniqueFd fd_;
    std::size_t max_line_;
    std::string buffer_;
    bool eof_ = false;
};

// Reads a stream line by line on an executor, without holding a thread.
class AsyncLineReader {
public:
    AsyncLineReader(asio::any_io_executor executor, UniqueFd fd,
                    std::size_t max_line = 1024 * 1024);
    // As LineReader::next, without a time-out (race it against a token or use
    // with_timeout); throws operation_aborted when cancelled.
    Task<std::optional<std::string>> next();

private:
    asio::posix::stream_descriptor stream_;
    std::size_t max_line_;
    std::string buffer_;
    bool eof_ = false;
};

}  // namespace orvel::runtime
