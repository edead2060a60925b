#pragma once
// Starts a program the way another application's would run: outside the
// test's process tree, so the code under test does not take it for one of
// its own children.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvel::media_control {

// A player that is not below the test process: started through a parent that
// exits at once, with the test briefly not a subreaper, so the player belongs
// to some other process tree as another application's would. Ended by its
// PID when the object goes.
class DetachedPlayer {
public:
    explicit DetachedPlayer(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        int was_subreaper = 0;
        prctl(PR_GET_CHILD_SUBREAPER, &was_subreaper);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        const pid_t middle = fork();
        if (middle == 0) {
            setsid();
            const pid_t player = fork();
            if (player == 0) {
                execvp(args[0], args.data());
                _exit(127);
            }
            (void)!write(fds[1], &player, sizeof player);
            _exit(0);
        }
        close(fds[1]);
        int status = 0;
        waitpid(middle, &status, 0);
        prctl(PR_SET_CHILD_SUBREAPER, was_subreaper);
        if (read(fds[0], &pid_, sizeof pid_) != static_cast<ssize_t>(sizeof pid_)) pid_ = -1;
        close(fds[0]);
        if (pid_ <= 0) throw std::runtime_error("could not start " + argv[0]);
    }
    ~DetachedPlayer() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    DetachedPlayer(const DetachedPlayer&) = delete;
    DetachedPlayer& operator=(const DetachedPlayer&) = delete;
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    pid_t pid_ = -1;
};

}  // namespace orvel::media_control
