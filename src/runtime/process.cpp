/*
 * Starts child processes with fork and execve, moves data through their standard streams and
 * collects their exit status. spawn() prepares everything before the fork, then learns through a
 * close-on-exec report pipe whether the program really started, and returns a handle that owns the
 * pid and the pipe ends. run_to_end() takes the pipes out of that handle and serves input, output,
 * exit, time-out and cancellation from one poll loop. The handle's status_ is the shared mark that
 * the pid has been given up: waiting fills it, and signalling and waiting check it first. The two
 * line readers cut lines with the same take_line(), one blocking on poll and one awaiting Asio.
 */
#include "runtime/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

extern char** environ;

namespace orvel::runtime {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

// Pipe ends live above 0–2 so that placing them on the child's standard
// streams can never overwrite one another.
Result<UniqueFd> lift_fd(int fd) {
    // pipe2 and open return the lowest free number, so they give 0, 1 or 2 when this program runs
    // with a standard stream closed. If 1 comes back, it is duplicated to 3 or above and the low
    // one is closed.
    if (fd >= 3) return UniqueFd(fd);
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Saved before close(), which may overwrite errno.
    int err = errno;
    close(fd);
    if (high < 0) return fail("dup: " + errno_text(err));
    return UniqueFd(high);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // O_CLOEXEC is set as the pipe is made, so a child started by another thread at this moment
    // cannot carry the ends through its exec and hold the stream open.
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + errno_text(errno));
    auto r = lift_fd(fds[0]);
    // Both ends are wrapped before either result is checked, so when one fails the other is still
    // closed by its owner.
    auto w = lift_fd(fds[1]);
    if (!r) return fail(r.error());
    if (!w) return fail(w.error());
    return Pipe{std::move(*r), std::move(*w)};
}

Result<UniqueFd> open_dev_null(int flags) {
    int fd = open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return fail("/dev/null: " + errno_text(errno));
    return lift_fd(fd);
}

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

std::string_view env_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Builds the child's variables by applying the changes in order to the inherited list, so a later
// change of the same name wins. A change with an empty string leaves "NAME=" in place, while one
// with no value removes the variable.
Result<std::vector<std::string>> build_env(const ProcessSpec& spec) {
    std::vector<std::string> env;
    if (!spec.clear_env) {
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    }
    for (const auto& change : spec.env) {
        if (change.name.empty() || change.name.find('=') != std::string::npos ||
            has_nul(change.name)) {
            return fail("invalid environment variable name \"" + change.name + "\"");
        }
        if (change.value && has_nul(*change.value)) {
            return fail("environment variable " + change.name + " holds a NUL byte");
        }
        // Old entries go first, even when a value follows, so a changed name appears once: with
        // PATH=/a inherited and a change to /b, the result holds only PATH=/b.
        std::erase_if(env, [&](const std::string& e) { return env_name(e) == change.name; });
        if (change.value) env.push_back(change.name + "=" + *change.value);
    }
    return env;
}

// Looks the program up in the environment the child will get, so a PATH changed by the spec also
// decides which file runs. Without a PATH entry the built-in folders are used.
Result<std::string> resolve_program(const std::string& name, const std::vector<std::string>& env) {
    // Returned unchecked. A relative path such as ./tool is opened by execve after the child's
    // chdir, so it counts from spec.cwd when that is set.
    if (name.find('/') != std::string::npos) return name;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& e : env) {
        if (env_name(e) == "PATH") path = e.substr(5);
    }
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        // The last entry has no colon, and substr(0, npos) then takes all that is left. For
        // "/a::/b" the turns see "/a", an empty entry that is skipped, and "/b".
        std::string_view dir = rest.substr(0, colon);
        // An empty entry would mean the current folder; it is never searched.
        if (!dir.empty()) {
            std::string candidate = std::string(dir) + "/" + name;
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return fail("program not found in PATH");
}

enum class ChildStage : int { Setup = 1, Chdir = 2, Exec = 3 };
// Travels as raw bytes through the report pipe. Both sides are the same program image, so the
// layout agrees, and a write this small to a pipe arrives whole.
struct ChildFailure {
    ChildStage stage;
    int error;
};

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void child_fail(int report_fd, ChildStage stage) {
    // errno is taken first, before the write can change it; call this straight after the call that
    // failed.
    ChildFailure f{stage, errno};
    ssize_t ignored = write(report_fd, &f, sizeof f);
    (void)ignored;
    // _exit skips the exit handlers and the stdio flush, which would otherwise act on the parent's
    // copied state, such as printing its buffered text a second time.
    _exit(127);
}

// The copy dup2 makes has no close-on-exec flag, so it survives execve while src is closed there.
// When both numbers are equal dup2 changes nothing, so the flag has to be cleared by hand.
void place_fd(int src, int target, int report_fd) {
    if (src == target) {
        int flags = fcntl(src, F_GETFD);
        if (flags < 0 || fcntl(src, F_SETFD, flags & ~FD_CLOEXEC) < 0) {
            child_fail(report_fd, ChildStage::Setup);
        }
    } else if (dup2(src, target) < 0) {
        child_fail(report_fd, ChildStage::Setup);
    }
}

// Sets O_NONBLOCK so the parent's poll loop never stalls on one stream.
void set_nonblocking(const UniqueFd& fd) {
    if (!fd.valid()) return;
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

// A write that cannot raise SIGPIPE in this process when the reader is gone:
// the signal is held back for this thread and a pending one is consumed.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set;
    sigset_t old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = write(fd, data, size);
    // The signal calls below may change errno, so the error of write is kept and put back for the
    // caller, who tells EAGAIN, EINTR and EPIPE apart.
    int err = errno;
    if (n < 0 && err == EPIPE) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

// Rounds up so that 0.4 ms left gives 1 and not 0, which would make the callers spin until the
// deadline. A passed deadline gives 0. The cap of 60 seconds keeps the value within an int even
// for time_point::max(); callers loop, so a shorter sleep only costs one more turn.
int poll_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Cuts the next line off the front of buffer, or returns nothing when more input is needed. With
// max_line 4 and "abcdefg\n" the newline at 7 is too far, so "abcd" comes out as a piece; the next
// call finds the newline at 3 and returns "efg".
std::optional<std::string> take_line(std::string& buffer, std::size_t max_line, bool at_end) {
    auto nl = buffer.find('\n');
    if (nl != std::string::npos && nl <= max_line) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    if (buffer.size() >= max_line && max_line > 0) {
        std::string piece = buffer.substr(0, max_line);
        buffer.erase(0, max_line);
        return piece;
    }
    // At the end of the stream the unfinished rest counts as a line, so a last line without "\n"
    // is not lost.
    if (at_end && !buffer.empty()) {
        std::string line = std::move(buffer);
        buffer.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    return std::nullopt;
}

struct SpawnedPipes {
    UniqueFd stdin_write;
    UniqueFd stdout_read;
    UniqueFd stderr_read;
};

}  // namespace

// Closes the descriptor held and takes over fd. The new one must not be the one already held,
// since that is closed first.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

std::string ExitStatus::describe() const {
    if (code) return fmt::format("exit code {}", *code);
    if (signal) return fmt::format("killed by signal {}", *signal);
    return "exit status unknown";
}

// The source is left with pid_ -1 and no status, so its destructor neither kills nor waits. The
// status is exchanged because moving an optional would leave the source still holding a value.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child this handle held so far is killed and reaped before its pid is overwritten;
        // after that nothing here could wait for it and it would stay a zombie.
        if (pid_ > 0 && !status_) {
            kill(SIGKILL);
            reap_blocking();
        }
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        kill(SIGKILL);
        reap_blocking();
    }
}

// Runs once waitpid has reaped the child. From then on the kernel may reuse the pid, so filling
// status_ is what stops later kill() and waitpid calls. The pidfd is closed too, which turns
// exit_fd() to -1.
void ChildProcess::set_status(int wait_status) {
    ExitStatus st;
    if (WIFEXITED(wait_status)) st.code = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) st.signal = WTERMSIG(wait_status);
    status_ = st;
    pidfd_.reset();
}

void ChildProcess::reap_blocking() {
    if (pid_ <= 0 || status_) return;
    int st = 0;
    while (true) {
        pid_t r = waitpid(pid_, &st, 0);
        if (r == pid_) {
            set_status(st);
            return;
        }
        if (r < 0 && errno == EINTR) continue;
        // Someone else reaped it (SIGCHLD ignored): the status is lost.
        status_ = ExitStatus{};
        return;
    }
}

// Asks without blocking. A status already recorded is returned again, so repeated calls are fine;
// no value means the child still runs or the handle holds none.
std::optional<ExitStatus> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int st = 0;
    while (true) {
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            set_status(st);
            return status_;
        }
        if (r == 0) return std::nullopt;
        if (errno == EINTR) continue;
        // waitpid failed for good, so the child cannot be waited for any more. An empty status
        // ends the waiting loops and describes itself as "exit status unknown".
        status_ = ExitStatus{};
        return status_;
    }
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
        // Asked before the deadline is looked at, so a limit of zero still reports a child that
        // has already ended.
        if (auto st = try_wait()) return st;
        if (Clock::now() >= deadline) return std::nullopt;
        if (pidfd_.valid()) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            // The result is not needed: whether the child ended, the time ran out or a signal
            // came, the next turn asks try_wait() and the clock again.
            poll(&p, 1, poll_ms(deadline));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

ExitStatus ChildProcess::wait() {
    reap_blocking();
    return status_.value_or(ExitStatus{});
}

// Works on this object's members across its awaits, so the handle must stay alive and must not be
// moved until the task has finished.
Task<ExitStatus> ChildProcess::async_wait() {
    if (auto st = try_wait()) co_return *st;
    auto executor = co_await asio::this_coro::executor;
    if (pidfd_.valid()) {
        // A pidfd turns readable when the child ends; a copy is handed to the
        // reactor so closing it there leaves ours alone.
        int copy = fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 3);
        if (copy >= 0) {
            std::optional<asio::posix::stream_descriptor> sd;
            try {
                sd.emplace(executor, copy);
            } catch (const boost::system::system_error&) {
                // The descriptor did not take the copy over when its constructor threw, so it is
                // closed here and the timed loop below does the waiting.
                close(copy);
            }
            if (sd) {
                co_await sd->async_wait(asio::posix::stream_descriptor::wait_read,
                                        asio::use_awaitable);
                sd->close();
            }
        }
    }
    // Reaps the child after the pidfd turned readable, usually on the first turn. Where there was
    // no pidfd or no reactor entry, it is the whole wait, asking every 20 ms.
    while (true) {
        if (auto st = try_wait()) co_return *st;
        co_await sleep_for(std::chrono::milliseconds(20));
    }
}

Result<void> ChildProcess::kill(int signal) {
    if (pid_ <= 0 || status_) return {};
    // The child leads its own group; the group id stays reserved while the
    // child is unreaped, so this never reaches a stranger.
    if (::kill(-pid_, signal) == 0 || ::kill(pid_, signal) == 0) return {};
    return fail(std::error_code(errno, std::generic_category()).message());
}

// wait_for() returns as soon as the child ends, so the full grace is spent only on one that
// ignores SIGTERM. SIGKILL cannot be ignored, which is why the last wait() has no limit.
ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
    kill(SIGTERM);
    if (auto st = wait_for(grace)) return *st;
    kill(SIGKILL);
    return wait();
}

// Loops because a pipe may take only part of the data. EAGAIN appears when the pipe is
// non-blocking and full; the write is then tried again after room appears or 100 ms pass. There is
// no overall limit, so a child that neither reads nor ends holds the caller here.
Result<void> ChildProcess::write_stdin(std::string_view data) {
    if (!stdin_.valid()) return fail("the child's stdin is not a pipe");
    while (!data.empty()) {
        ssize_t n = write_no_sigpipe(stdin_.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{stdin_.get(), POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return fail("writing to the child's stdin: " + errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Returns a handle only once the child has got past its setup; a missing folder or a program that
// cannot be run comes back as an error, with the failed child already reaped.
Result<ChildProcess> ChildProcess::spawn(const ProcessSpec& spec) {
    const bool stdin_pipe = spec.stdin_data.has_value() || spec.keep_stdin_open;
    if (spec.argv.empty() || spec.argv.front().empty()) return fail("empty command");
    for (const auto& a : spec.argv) {
        if (has_nul(a)) return fail("an argument holds a NUL byte");
    }
    if (spec.cwd && has_nul(spec.cwd->native())) return fail("the folder holds a NUL byte");

    auto env = build_env(spec);
    if (!env) return fail(env.error());
    auto program = resolve_program(spec.argv.front(), *env);
    if (!program) return fail(program.error());

    // Everything the child needs is prepared here: after fork it may only
    // make async-signal-safe calls.
    std::vector<char*> argv;
    // These are pointers into the strings of spec.argv and *env, so neither may change until the
    // fork. execve takes char* but does not write to the strings, hence the const_cast.
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

    // An end that stays invalid stands for Output::Inherit: its number is -1, the child skips the
    // placing step, and the program's own stream remains.
    UniqueFd child_in, child_out, child_err;
    SpawnedPipes pipes;
    if (stdin_pipe) {
        auto p = make_pipe();
        if (!p) return fail(p.error());
        child_in = std::move(p->read);
        pipes.stdin_write = std::move(p->write);
    } else {
        auto null_in = open_dev_null(O_RDONLY);
        if (!null_in) return fail(null_in.error());
        child_in = std::move(*null_in);
    }
    auto prepare_out = [](Output mode, UniqueFd& child_end, UniqueFd& parent_end) -> Result<void> {
        if (mode == Output::Capture) {
            auto p = make_pipe();
            if (!p) return fail(p.error());
            child_end = std::move(p->write);
            parent_end = std::move(p->read);
        } else if (mode == Output::Null) {
            auto n = open_dev_null(O_WRONLY);
            if (!n) return fail(n.error());
            child_end = std::move(*n);
        }
        return {};
    };
    if (auto r = prepare_out(spec.stdout_mode, child_out, pipes.stdout_read); !r) {
        return fail(r.error());
    }
    if (auto r = prepare_out(spec.stderr_mode, child_err, pipes.stderr_read); !r) {
        return fail(r.error());
    }
    auto report = make_pipe();
    if (!report) return fail(report.error());

    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    const pid_t parent = getpid();
    const int death_signal = spec.parent_death_signal.value_or(0);
    const int in_fd = child_in.get();
    const int out_fd = child_out.get();
    const int err_fd = child_err.get();
    const int report_fd = report->write.get();
    const char* cwd_c = spec.cwd ? cwd.c_str() : nullptr;
    const char* path_c = program->c_str();

    pid_t pid = fork();
    if (pid < 0) return fail("fork: " + errno_text(errno));
    if (pid == 0) {
        // Handlers and masks of this program are no business of the child.
        sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        // execve resets handlers by itself but keeps ignored signals ignored, so each one is set
        // to its default. SIGKILL and SIGSTOP cannot be changed.
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) sigaction(s, &default_action, nullptr);
        }
        setpgid(0, 0);
        if (death_signal != 0) {
            if (prctl(PR_SET_PDEATHSIG, death_signal) != 0)
                child_fail(report_fd, ChildStage::Setup);
            // If the parent ended before prctl took effect, no death signal would ever come. The
            // child has a new parent by then, which shows here, and it leaves by itself.
            if (getppid() != parent) _exit(127);
        }
        place_fd(in_fd, 0, report_fd);
        if (out_fd >= 0) place_fd(out_fd, 1, report_fd);
        if (err_fd >= 0) place_fd(err_fd, 2, report_fd);
        // Descriptors other code opened without O_CLOEXEC stay with us.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        if (cwd_c && chdir(cwd_c) != 0) child_fail(report_fd, ChildStage::Chdir);
        execve(path_c, argv.data(), envp.data());
        child_fail(report_fd, ChildStage::Exec);
    }

    // Also set from this side, so a kill right after spawn reaches the group.
    setpgid(pid, pid);
    // The parent's copies of the child's ends must go: a write end left open here would keep the
    // captured output from ever reaching its end, and the read of the report below would never
    // return.
    child_in.reset();
    child_out.reset();
    child_err.reset();
    report->write.reset();

    ChildFailure failure{};
    ssize_t n;
    // Blocks until the child has either run execve, which closes the report pipe and gives 0
    // bytes, or sent a complete ChildFailure.
    do {
        n = read(report->read.get(), &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        int st = 0;
        // The child has failed and no handle owns it yet, so it is reaped here to leave no zombie.
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        switch (failure.stage) {
            case ChildStage::Chdir:
                return fail("cannot change to folder " + cwd + ": " + errno_text(failure.error));
            case ChildStage::Exec:
                return fail("cannot run " + *program + ": " + errno_text(failure.error));
            case ChildStage::Setup: break;
        }
        return fail("cannot prepare the child: " + errno_text(failure.error));
    }

    ChildProcess child;
    child.pid_ = pid;
    child.stdin_ = std::move(pipes.stdin_write);
    child.stdout_ = std::move(pipes.stdout_read);
    child.stderr_ = std::move(pipes.stderr_read);
    // Called by number. On a kernel without it the result is negative, the pidfd stays invalid,
    // and the waiting methods fall back to asking at short intervals.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) child.pidfd_ = UniqueFd(pidfd);

    if (spec.stdin_data) {
        // A child that does not read its input is its own business.
        (void)child.write_stdin(*spec.stdin_data);
        if (!spec.keep_stdin_open) child.close_stdin();
    }
    return child;
}

namespace {

// Reads what a stream has now into `sink` (up to `cap`, dropping the rest);
// closes the stream at its end or on an error.
void drain(UniqueFd& fd, std::string& sink, std::size_t cap, bool& truncated) {
    // Expects a non-blocking descriptor: the loop reads until EAGAIN, and on a blocking one it
    // would hold the caller until more data or the end came.
    char chunk[65536];
    while (fd.valid()) {
        ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            // Reading goes on past the cap so the child never stalls on a full pipe. With cap 10,
            // 8 bytes in sink and 5 just read, room is 2: two bytes are kept, three dropped, and
            // truncated is set.
            std::size_t room = sink.size() < cap ? cap - sink.size() : 0;
            std::size_t keep = std::min(room, static_cast<std::size_t>(n));
            sink.append(chunk, keep);
            if (keep < static_cast<std::size_t>(n)) truncated = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        fd.reset();
    }
}

// Feeds input and reads both outputs in turn from one thread, so neither side can block the other
// on a full pipe. A null cancel means the run cannot be cancelled.
Result<ProcessOutput> run_to_end(const ProcessSpec& spec, const CancellationToken* cancel) {
    ProcessSpec launch = spec;
    std::string input = std::move(launch.stdin_data).value_or(std::string());
    const bool feed = spec.stdin_data.has_value();
    // The input is taken out of the spec so that spawn() does not write it itself: a large one
    // would block there while the child waits for someone to read its output.
    launch.stdin_data.reset();
    launch.keep_stdin_open = feed;

    auto spawned = ChildProcess::spawn(launch);
    if (!spawned) return fail(spawned.error());
    ChildProcess& child = *spawned;
    UniqueFd in = child.take_stdin();
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();
    set_nonblocking(in);
    set_nonblocking(out);
    set_nonblocking(err);
    std::string_view pending = input;
    // With nothing to send, the pipe is closed at once so the child sees the end of its input.
    if (pending.empty()) in.reset();

    // Cancelling wakes the poll through an eventfd the callback co-owns, so a
    // late callback never writes into a descriptor that was closed and reused.
    std::shared_ptr<UniqueFd> wake;
    std::uint64_t callback = 0;
    if (cancel) {
        wake = std::make_shared<UniqueFd>(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        callback = cancel->on_cancel([wake] {
            std::uint64_t one = 1;
            ssize_t ignored = write(wake->get(), &one, sizeof one);
            (void)ignored;
        });
    }
    // Takes the callback off the token on every way out of this function, so a long-lived token
    // does not gather one entry per run. An id of 0, from a token already cancelled, removes
    // nothing.
    struct Unregister {
        const CancellationToken* token;
        std::uint64_t id;
        ~Unregister() {
            if (token) token->remove_callback(id);
        }
    } unregister{cancel, callback};

    ProcessOutput result;
    const bool has_deadline = spec.timeout.has_value();
    const auto deadline = has_deadline ? Clock::now() + *spec.timeout : Clock::time_point::max();
    const std::size_t cap = spec.max_output_bytes;
    bool exited = false;

    while (!exited) {
        // The token sets its flag before it runs its callbacks, so a poll woken through the
        // eventfd finds it set here. That is why the eventfd's own result is never looked at.
        if (cancel && cancel->is_cancelled()) {
            child.kill(SIGKILL);
            child.wait();
            return fail("cancelled");
        }
        if (has_deadline && Clock::now() >= deadline) {
            child.kill(SIGKILL);
            child.wait();
            result.timed_out = true;
            break;
        }
        // Rebuilt each turn because streams close along the way. watch() gives the position in
        // this list, or -1 for a closed stream, and the checks after poll rely on those positions.
        std::vector<pollfd> fds;
        auto watch = [&](const UniqueFd& fd, short events) -> int {
            if (!fd.valid()) return -1;
            fds.push_back(pollfd{fd.get(), events, 0});
            return static_cast<int>(fds.size()) - 1;
        };
        const int i_in = watch(in, POLLOUT);
        const int i_out = watch(out, POLLIN);
        const int i_err = watch(err, POLLIN);
        const int i_exit = child.exit_fd() >= 0 ? static_cast<int>(fds.size()) : -1;
        if (i_exit >= 0) fds.push_back(pollfd{child.exit_fd(), POLLIN, 0});
        if (wake && wake->valid()) fds.push_back(pollfd{wake->get(), POLLIN, 0});

        int wait_ms = poll_ms(deadline);
        // Without a pidfd the end of the child is noticed by asking often.
        if (i_exit < 0) wait_ms = std::min(wait_ms, 10);
        int ready = poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            child.kill(SIGKILL);
            child.wait();
            return fail("poll: " + errno_text(e));
        }
        // Any event counts, not just POLLOUT: when the reader is gone poll reports an error, and
        // the failing write is what closes the pipe. Left open, it would wake every poll at once.
        if (i_in >= 0 && fds[i_in].revents != 0) {
            ssize_t n = write_no_sigpipe(in.get(), pending.data(), pending.size());
            if (n > 0) {
                pending.remove_prefix(static_cast<std::size_t>(n));
                if (pending.empty()) in.reset();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                in.reset();  // the child closed its stdin: it wants no more
            }
        }
        // A hang-up may come without POLLIN; drain() then reads the end and closes the stream, so
        // it drops out of the next list.
        if (i_out >= 0 && fds[i_out].revents != 0)
            drain(out, result.stdout_text, cap, result.truncated);
        if (i_err >= 0 && fds[i_err].revents != 0)
            drain(err, result.stderr_text, cap, result.truncated);
        if (i_exit < 0 || fds[i_exit].revents != 0) {
            if (child.try_wait()) exited = true;
        }
    }

    // Everything the child wrote before it ended is in the pipes now; a
    // grandchild that keeps them open is not waited for.
    drain(out, result.stdout_text, cap, result.truncated);
    drain(err, result.stderr_text, cap, result.truncated);
    // Returns the status already recorded on both ways out of the loop, since the child was reaped
    // before either.
    result.status = child.wait();
    return result;
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
    return with_context(run_to_end(spec, nullptr),
                        "running " + (spec.argv.empty() ? std::string("?") : spec.argv.front()));
}

Result<ProcessOutput> run_process(const ProcessSpec& spec, const CancellationToken& cancel) {
    return with_context(run_to_end(spec, &cancel),
                        "running " + (spec.argv.empty() ? std::string("?") : spec.argv.front()));
}

Task<Result<ProcessOutput>> run_process_async(ProcessSpec spec) {
    // Named before the await: g++ 12 miscompiles capturing lambdas (and other
    // aggregates) created inside a co_await expression.
    auto work = [spec = std::move(spec)](const CancellationToken& cancel) {
        return run_process(spec, cancel);
    };
    co_return co_await blocking_cancellable(std::move(work));
}

LineReader::LineReader(UniqueFd fd, std::size_t max_line)
    : fd_(std::move(fd)), max_line_(max_line) {
    // Makes next() keep its time limit: if poll reports data that is then not there, read returns
    // EAGAIN and does not block.
    set_nonblocking(fd_);
}

Result<std::optional<std::string>> LineReader::next(std::chrono::milliseconds limit) {
    // One deadline covers the whole call, so a stream that trickles single bytes cannot stretch
    // it. After a time-out the partial line stays in buffer_ and the next call goes on from there.
    const auto deadline = Clock::now() + limit;
    while (true) {
        // Looked at before the clock and the descriptor: one read may bring several lines, and
        // those are handed out without waiting, even with a limit of zero.
        if (auto line = take_line(buffer_, max_line_, eof_)) return line;
        if (eof_ || !fd_.valid()) return std::optional<std::string>();
        if (Clock::now() >= deadline) return fail("timed out waiting for a line");
        pollfd p{fd_.get(), POLLIN, 0};
        int ready = poll(&p, 1, poll_ms(deadline));
        if (ready < 0 && errno != EINTR) return fail("poll: " + errno_text(errno));
        if (ready <= 0) continue;
        char chunk[4096];
        ssize_t n = read(fd_.get(), chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            eof_ = true;
        } else if (errno != EAGAIN && errno != EINTR) {
            return fail("reading: " + errno_text(errno));
        }
    }
}

// release() hands the descriptor to stream_, which closes it from now on; fd must not close it as
// well.
AsyncLineReader::AsyncLineReader(asio::any_io_executor executor, UniqueFd fd, std::size_t max_line)
    : stream_(executor, fd.release()), max_line_(max_line) {}

Task<std::optional<std::string>> AsyncLineReader::next() {
    char chunk[4096];
    while (true) {
        if (auto line = take_line(buffer_, max_line_, eof_)) co_return line;
        if (eof_) co_return std::nullopt;
        auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk),
                                                        asio::as_tuple(asio::use_awaitable));
        // Cancelling is not the end of the stream: eof_ stays false and the buffered text is kept,
        // so a later next() can carry on.
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        if (ec) {
            eof_ = true;  // the end of the stream, or it broke: no more lines either way
        } else {
            buffer_.append(chunk, n);
        }
    }
}

}  // namespace orvel::runtime
