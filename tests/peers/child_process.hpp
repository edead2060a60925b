#pragma once
// A child process a test starts itself: argument vector, output to a log
// file, ended by its own PID (never by name) when the object goes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvel::test {

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts argv[0] (searched on PATH); stdout and stderr go to `log`. When
    // pass_fd >= 0 that descriptor stays open in the child under the same number.
    static ChildProcess spawn(const std::vector<std::string>& argv,
                              const std::filesystem::path& log, int pass_fd = -1);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL after a grace period; always reaps.
    void stop();

private:
    pid_t pid_ = -1;
};

// Reads one line from a descriptor, waiting at most timeout_ms.
std::string read_line_from_fd(int fd, int timeout_ms);

}  // namespace orvel::test
