/*
 * Starts children with posix_spawnp and ends them by PID. The PID is the whole state of a
 * ChildProcess: -1 means there is nothing to signal or reap, and running(), stop() and moving from
 * an object reset it to that. A separate helper reads the line a child reports over a pipe.
 */
#include "peers/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace orvel::test {

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv,
                                 const std::filesystem::path& log, int pass_fd) {
    ChildProcess child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (pass_fd >= 0) {
        // Clearing close-on-exec: dup2 onto itself is a no-op, so go through a spare number.
        posix_spawn_file_actions_adddup2(&actions, pass_fd, 200);
        posix_spawn_file_actions_adddup2(&actions, 200, pass_fd);
        posix_spawn_file_actions_addclose(&actions, 200);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // A failed spawn is not thrown: pid_ stays -1, so running() gives false and stop() does
    // nothing.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) child.pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

ChildProcess::~ChildProcess() {
    stop();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must end first, or its PID would be lost and it would never be
        // reaped.
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG gives 0 while the child lives. Once it gives the PID the child is reaped and the
    // number may be reused, so pid_ is cleared at once.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // 50 checks 40 ms apart give about 2 seconds of grace.
    for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string read_line_from_fd(int fd, int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // At least 1 ms, since 0 would spin and a negative value would block without limit.
        if (poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
        char c;
        // One byte at a time, so that nothing after the newline is taken from the descriptor.
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

}  // namespace orvel::test
