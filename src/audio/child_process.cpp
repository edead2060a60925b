#include "audio/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvel::audio::detail {
namespace {

// More than any source list; a runaway tool cannot fill our memory.
constexpr std::size_t kMaxOutput = 32 * 1024 * 1024;

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& extra_env,
                 std::chrono::milliseconds timeout) {
    ToolRun run;
    if (argv.empty()) {
        run.start_error = "no program given";
        return run;
    }

    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [k, v] : extra_env) {
            if (entry.size() > k.size() && entry.starts_with(k) && entry[k.size()] == '=') {
                replaced = true;
                break;
            }
        }
        if (!replaced) env_store.emplace_back(entry);
    }
    for (const auto& [k, v] : extra_env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_store(argv);
    std::vector<char*> args;
    for (auto& a : arg_store) args.push_back(a.data());
    args.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        run.start_error = std::strerror(errno);
        return run;
    }
    Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        run.start_error = std::strerror(errno);
        return run;
    }
    Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    out_w.reset();
    err_w.reset();
    if (rc != 0) {
        run.start_error = std::strerror(rc);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    char buf[16384];
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        if (out_r.fd >= 0) fds[count++] = {out_r.fd, POLLIN, 0};
        if (err_r.fd >= 0) fds[count++] = {err_r.fd, POLLIN, 0};
        const int ready = ::poll(fds, count, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Fd& src = fds[i].fd == out_r.fd ? out_r : err_r;
            std::string& dst = &src == &out_r ? run.out : run.err;
            const ssize_t got = ::read(src.fd, buf, sizeof buf);
            if (got > 0) {
                if (dst.size() < kMaxOutput) dst.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                src.reset();
            }
        }
    }

    int status = 0;
    if (timed_out) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.outcome = ToolRun::Outcome::TimedOut;
        return run;
    }
    // Both pipes closed: the tool is exiting; wait for it, within the deadline.
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            run.outcome = ToolRun::Outcome::TimedOut;
            return run;
        }
        ::usleep(2000);
    }
    if (WIFEXITED(status)) {
        run.outcome = ToolRun::Outcome::Exited;
        run.exit_code = WEXITSTATUS(status);
    } else {
        run.outcome = ToolRun::Outcome::Signalled;
    }
    return run;
}

}  // namespace orvel::audio::detail
