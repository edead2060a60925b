#pragma once
// A write into a pipe or FIFO whose reader went away must fail with EPIPE, not
// kill the test with SIGPIPE: block it on this thread for the guard's lifetime
// and swallow a pending one afterwards.
#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace orvel::test {

class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SigpipeGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_;
};

}  // namespace orvel::test
