#pragma once
// The sound-server tools (pactl, pw-dump) as the device code sees them: run
// through the program's child-process helper with an argument vector, never
// a shell, and a time-out after which the child is killed and reaped.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace orvel::audio::detail {

struct ToolRun {
    enum class Outcome { Exited, Signalled, TimedOut, NotStarted };
    Outcome outcome = Outcome::NotStarted;
    int exit_code = -1;       // when Exited
    std::string start_error;  // when NotStarted: why it could not start
    std::string out;
    std::string err;

    bool succeeded() const { return outcome == Outcome::Exited && exit_code == 0; }
};

// Environment entries in `extra_env` replace variables of the same name;
// standard input is /dev/null.
ToolRun run_tool(const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& extra_env,
                 std::chrono::milliseconds timeout);

}  // namespace orvel::audio::detail
