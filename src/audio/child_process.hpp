#pragma once
// Runs the sound-server tools (pactl, pw-dump) with an argument vector, never
// a shell, and a time-out; the child is killed and reaped when it overruns.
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
    std::string start_error;  // when NotStarted: the system's text
    std::string out;
    std::string err;

    bool succeeded() const { return outcome == Outcome::Exited && exit_code == 0; }
};

// Environment entries in `extra_env` replace variables of the same name.
ToolRun run_tool(const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& extra_env,
                 std::chrono::milliseconds timeout);

}  // namespace orvel::audio::detail
