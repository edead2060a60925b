#include "peers/peer_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "peers/sigpipe_guard.hpp"

extern char** environ;

namespace orvel::test {
namespace {

using Clock = std::chrono::steady_clock;

struct ProcInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    char state = '?';
    unsigned long long start = 0;  // start time in clock ticks: tells a reused PID apart
};

std::optional<ProcInfo> read_proc(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name may hold spaces and parentheses: fields start after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    ProcInfo info;
    info.pid = pid;
    fields >> info.state >> info.ppid;
    std::string skip;
    for (int i = 0; i < 17; ++i) fields >> skip;  // fields 5..21
    fields >> info.start;
    if (!fields) return std::nullopt;
    return info;
}

std::vector<ProcInfo> all_processes() {
    std::vector<ProcInfo> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto info = read_proc(static_cast<pid_t>(std::stol(name)))) out.push_back(*info);
    }
    return out;
}

// Every living process below root (not root itself), parents before children.
std::vector<ProcInfo> descendants_of(pid_t root) {
    std::multimap<pid_t, ProcInfo> by_parent;
    for (const auto& p : all_processes()) by_parent.emplace(p.ppid, p);
    std::vector<ProcInfo> out;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        const pid_t parent = queue.back();
        queue.pop_back();
        auto [begin, end] = by_parent.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            out.push_back(it->second);
            queue.push_back(it->second.pid);
        }
    }
    return out;
}

bool same_process(const ProcInfo& known) {
    auto now = read_proc(known.pid);
    return now && now->start == known.start;
}

ExitStatus decode(int raw) {
    if (WIFEXITED(raw)) return {WEXITSTATUS(raw)};
    if (WIFSIGNALED(raw)) return {-WTERMSIG(raw)};
    return {-1};
}

void become_subreaper() {
    static std::once_flag once;
    std::call_once(once, [] { prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

std::string resolve_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = getenv("PATH");
    const std::string_view dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string_view::npos) end = dirs.size();
        const auto dir = dirs.substr(start, end - start);
        start = end + 1;
        // An empty entry means the working directory.
        auto candidate = std::filesystem::path(dir.empty() ? std::string_view(".") : dir) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error(fmt::format("{}: not found on PATH", program));
}

std::vector<std::string> build_environment(const SpawnOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

struct Pipe {
    int read = -1;
    int write = -1;
    void open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void close_both() {
        close_fd(read);
        close_fd(write);
    }
};

struct Spawned {
    pid_t pid = -1;
    int in = -1;   // parent's write end of the child's stdin
    int out = -1;  // parent's read end of the child's stdout
    int err = -1;  // parent's read end of the child's stderr
};

[[noreturn]] void child_fail(int report_fd, int code) {
    int err = errno;
    (void)!::write(report_fd, &err, sizeof err);
    _exit(code);
}

// Forks and execs; only async-signal-safe calls happen in the child.
Spawned spawn(const std::vector<std::string>& argv, const SpawnOptions& options, bool pipe_in,
              bool pipe_out, bool pipe_err) {
    if (argv.empty()) throw std::runtime_error("spawn: empty argument vector");
    become_subreaper();

    const std::string program = resolve_program(argv[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto env_strings = build_environment(options);
    std::vector<char*> envp;
    for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string cwd = options.cwd.string();

    int log_fd = -1;
    if (!options.log.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.log.parent_path(), ec);
        log_fd = ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0)
            throw std::runtime_error(fmt::format("cannot open log {}", options.log.string()));
    }
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    Pipe in, out, err, report;
    if (pipe_in) in.open();
    if (pipe_out) out.open();
    if (pipe_err) err.open();
    report.open();

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        in.close_both();
        out.close_both();
        err.close_both();
        report.close_both();
        Pipe::close_fd(log_fd);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
        }
        const int sink = log_fd >= 0 ? log_fd : null_fd;
        if (dup2(pipe_in ? in.read : null_fd, 0) < 0) child_fail(report.write, 127);
        if (dup2(pipe_out ? out.write : sink, 1) < 0) child_fail(report.write, 127);
        if (dup2(pipe_err ? err.write : sink, 2) < 0) child_fail(report.write, 127);
        // Nothing of the test process (other peers' pipes, sockets) leaks into the peer.
        if (report.write > 3) close_range(3, static_cast<unsigned>(report.write - 1), 0);
        close_range(static_cast<unsigned>(report.write + 1), ~0U, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) child_fail(report.write, 127);
        execve(program.c_str(), args.data(), envp.data());
        child_fail(report.write, 127);
    }

    Pipe::close_fd(in.read);
    Pipe::close_fd(out.write);
    Pipe::close_fd(err.write);
    Pipe::close_fd(report.write);
    Pipe::close_fd(log_fd);
    if (null_fd >= 0) ::close(null_fd);

    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report.read, &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    Pipe::close_fd(report.read);
    if (n > 0) {
        int raw = 0;
        waitpid(pid, &raw, 0);
        Pipe::close_fd(in.write);
        Pipe::close_fd(out.read);
        Pipe::close_fd(err.read);
        throw std::runtime_error(
            fmt::format("cannot start {}: {}", argv[0], std::strerror(child_errno)));
    }
    return {pid, in.write, out.read, err.read};
}

// Reaps pid if it is our child and has ended; true once it has.
bool try_reap(pid_t pid, std::optional<ExitStatus>* status = nullptr) {
    int raw = 0;
    const pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == pid) {
        if (status) *status = decode(raw);
        return true;
    }
    return false;
}

// Ends processes known by identity (and whatever they started meanwhile):
// SIGTERM, SIGKILL after the grace time; reaps those that are ours.
void end_known(std::vector<ProcInfo> known, std::chrono::milliseconds grace) {
    // Their own descendants too: a terminal's shell, what a service started.
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (!same_process(known[i])) continue;
        for (const auto& d : descendants_of(known[i].pid)) {
            bool seen = false;
            for (const auto& k : known) seen = seen || (k.pid == d.pid && k.start == d.start);
            if (!seen) known.push_back(d);
        }
    }
    auto settle = [&](std::chrono::milliseconds wait) {
        const auto until = Clock::now() + wait;
        while (true) {
            bool pending = false;
            for (const auto& k : known) {
                auto now = read_proc(k.pid);
                if (!now || now->start != k.start) continue;
                if (try_reap(k.pid)) continue;
                // Another process's zombie is its parent's to reap, not ours.
                if (now->state == 'Z' && now->ppid != getpid()) continue;
                pending = true;
            }
            if (!pending || Clock::now() >= until) return !pending;
            std::this_thread::sleep_for(2ms);
        }
    };
    for (const auto& k : known) {
        if (auto now = read_proc(k.pid); now && now->start == k.start && now->state != 'Z')
            kill(k.pid, SIGTERM);
    }
    if (!settle(grace)) {
        for (const auto& k : known) {
            if (same_process(k)) kill(k.pid, SIGKILL);
        }
        settle(2s);
    }
}

// Ends the root child and everything below it, reaping all of them we can.
ExitStatus end_tree(pid_t root, std::chrono::milliseconds grace) {
    std::optional<ExitStatus> status;
    if (try_reap(root, &status)) {
        // It ended by itself; whatever it left behind is no longer known as its.
        return *status;
    }
    std::vector<ProcInfo> known = descendants_of(root);

    kill(-root, SIGTERM);  // the peer's own process group
    kill(root, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (!try_reap(root, &status)) {
        if (Clock::now() >= deadline) {
            kill(-root, SIGKILL);
            kill(root, SIGKILL);
            int raw = 0;
            while (waitpid(root, &raw, 0) < 0 && errno == EINTR) {
            }
            status = decode(raw);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }

    end_known(std::move(known), grace);
    return status.value_or(ExitStatus{-1});
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> argv, SpawnOptions options) {
    name_ = argv.empty() ? std::string() : std::filesystem::path(argv[0]).filename().string();
    auto s = spawn(argv, options, options.pipe_stdin, options.pipe_stdout, false);
    pid_ = s.pid;
    stdout_fd_ = s.out;
    stdin_fd_ = s.in;
}

PeerProcess::~PeerProcess() {
    stop();
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      name_(std::move(other.name_)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      pending_(std::move(other.pending_)),
      status_(std::move(other.status_)) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        name_ = std::move(other.name_);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        pending_ = std::move(other.pending_);
        status_ = std::move(other.status_);
    }
    return *this;
}

bool PeerProcess::running() {
    if (pid_ < 0 || status_) return false;
    return !try_reap(pid_, &status_);
}

std::optional<ExitStatus> PeerProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return status_;
    wait_until([&] { return !running(); }, timeout, 2ms);
    return status_;
}

std::optional<std::string> PeerProcess::read_line(std::chrono::milliseconds timeout) {
    if (stdout_fd_ < 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    bool looked_late = false;
    while (true) {
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        // Past the deadline the pipe is still looked at once, without
        // waiting: a zero time-out takes what has already arrived.
        const auto left = std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 0ms);
        if (left.count() == 0) {
            if (looked_late) return std::nullopt;
            looked_late = true;
        }
        pollfd p{stdout_fd_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

bool PeerProcess::write_line(const std::string& line) {
    if (stdin_fd_ < 0) return false;
    SigpipeGuard guard;
    const std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(stdin_fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void PeerProcess::stop(std::chrono::milliseconds grace) {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
    if (pid_ >= 0 && !status_) status_ = end_tree(pid_, grace);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    stdout_fd_ = -1;
}

std::vector<pid_t> PeerProcess::tree() const {
    std::vector<pid_t> out;
    if (pid_ < 0 || status_ || !process_alive(pid_)) return out;
    out.push_back(pid_);
    for (const auto& d : descendants_of(pid_)) out.push_back(d.pid);
    return out;
}

std::string CommandResult::describe() const {
    std::string what = timed_out ? "timed out" : fmt::format("exit {}", status.code);
    const std::string_view text = err.empty() ? out : err;
    const bool cut = text.size() > 2000;
    return fmt::format("{}: {}{}", what, text.substr(0, 2000), cut ? "..." : "");
}

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const SpawnOptions& options, const std::string& input) {
    CommandResult result;
    auto s = spawn(argv, options, true, true, true);
    for (int fd : {s.in, s.out, s.err}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    if (input.empty()) Pipe::close_fd(s.in);

    const auto deadline = Clock::now() + timeout;
    std::optional<ExitStatus> status;
    std::optional<Clock::time_point> exited_at;
    while (true) {
        if (!status && try_reap(s.pid, &status)) exited_at = Clock::now();
        // A daemon the command left behind may hold the pipes open: after the exit,
        // read what is there for a moment and stop.
        if (status && (s.out < 0 && s.err < 0)) break;
        if (exited_at && Clock::now() - *exited_at > 200ms) break;
        if (!status && Clock::now() >= deadline) {
            result.timed_out = true;
            status = end_tree(s.pid, 1s);
            break;
        }
        std::vector<pollfd> fds;
        if (s.in >= 0) fds.push_back({s.in, POLLOUT, 0});
        if (s.out >= 0) fds.push_back({s.out, POLLIN, 0});
        if (s.err >= 0) fds.push_back({s.err, POLLIN, 0});
        if (fds.empty()) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        if (poll(fds.data(), fds.size(), 10) <= 0) continue;
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == s.in) {
                const ssize_t n = ::write(s.in, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
                if (written >= input.size()) Pipe::close_fd(s.in);
                continue;
            }
            char buf[8192];
            const ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n > 0) {
                (p.fd == s.out ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                Pipe::close_fd(p.fd == s.out ? s.out : s.err);
            }
        }
    }
    Pipe::close_fd(s.in);
    Pipe::close_fd(s.out);
    Pipe::close_fd(s.err);
    result.status = status.value_or(ExitStatus{-1});
    return result;
}

std::string run_checked(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                        const SpawnOptions& options) {
    auto r = run_command(argv, timeout, options);
    if (!r.ok()) throw std::runtime_error(fmt::format("{}: {}", argv.at(0), r.describe()));
    return r.out;
}

bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (predicate()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

void end_processes(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
    std::vector<ProcInfo> known;
    for (pid_t pid : pids) {
        if (auto info = read_proc(pid)) known.push_back(*info);
    }
    end_known(std::move(known), grace);
}

std::vector<pid_t> processes_with_env(const std::string& name, const std::string& value_prefix) {
    const std::string wanted = name + "=" + value_prefix;
    std::vector<pid_t> out;
    for (const auto& p : all_processes()) {
        std::ifstream in(fmt::format("/proc/{}/environ", p.pid), std::ios::binary);
        std::string entry;
        while (std::getline(in, entry, '\0')) {
            if (entry.rfind(wanted, 0) == 0) {
                out.push_back(p.pid);
                break;
            }
        }
    }
    return out;
}

bool process_alive(pid_t pid) {
    auto info = read_proc(pid);
    return info && info->state != 'Z' && info->state != 'X';
}

bool process_gone(pid_t pid) {
    struct stat st {};
    return ::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0;
}

std::string log_tail(const std::filesystem::path& log, std::size_t max_bytes) {
    std::ifstream in(log, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    const auto from = size > max_bytes ? size - max_bytes : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string out(size - from, '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

}  // namespace orvel::test
