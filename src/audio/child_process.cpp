/*
 * Runs one external command through runtime::run_process and folds the result into a ToolRun. A
 * failed start keeps the default outcome NotStarted and fills start_error, so callers must look at
 * outcome before they read exit_code.
 */
#include "audio/child_process.hpp"

#include "runtime/process.hpp"

namespace orvel::audio::detail {
namespace {

// More than any source list; a runaway tool cannot fill our memory.
constexpr std::size_t kMaxOutput = 32 * 1024 * 1024;

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& extra_env,
                 std::chrono::milliseconds timeout) {
    ToolRun run;
    runtime::ProcessSpec spec;
    spec.argv = argv;
    for (const auto& [name, value] : extra_env) spec.env.push_back({name, value});
    spec.timeout = timeout;
    spec.max_output_bytes = kMaxOutput;
    auto out = runtime::run_process(spec);
    if (!out) {
        run.start_error = out.error().message();
        return run;
    }
    run.out = std::move(out->stdout_text);
    run.err = std::move(out->stderr_text);
    // The time-out is tested before the exit status, so a child that ran out of time counts as
    // TimedOut whatever its status holds.
    if (out->timed_out) {
        run.outcome = ToolRun::Outcome::TimedOut;
    } else if (out->status.code) {
        run.outcome = ToolRun::Outcome::Exited;
        run.exit_code = *out->status.code;
    } else {
        run.outcome = ToolRun::Outcome::Signalled;
    }
    return run;
}

}  // namespace orvel::audio::detail
