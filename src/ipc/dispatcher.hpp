#pragma once
// The single handler of the windows' named commands: finds the command by its
// exact name, reads its arguments and runs its body either at once on the
// delivering (GUI) thread or as a detached task of the run time, and answers
// once with a JSON value or an error text.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ipc/args.hpp"
#include "ipc/call.hpp"
#include "runtime/runtime.hpp"

namespace orvel::ipc {

// What a body gets: the call without its answer channel. Sync bodies borrow
// it; async bodies own it for the life of their task.
struct Invocation {
    std::string command;
    Payload payload;
    std::string window;
    AppHandle* app = nullptr;

    ArgReader args() const { return ArgReader(command, payload); }
    std::shared_ptr<app_state::AppState> state() const { return app ? app->state() : nullptr; }
};

enum class RunMode { Sync, Async };

using SyncBody = Answer (*)(Invocation& call);
using AsyncBody = runtime::Task<Answer> (*)(Invocation call);

struct CommandSpec {
    std::string_view name;
    RunMode mode;
    SyncBody sync = nullptr;
    AsyncBody async = nullptr;
};

constexpr CommandSpec sync_command(std::string_view name, SyncBody body) {
    return {name, RunMode::Sync, body, nullptr};
}
constexpr CommandSpec async_command(std::string_view name, AsyncBody body) {
    return {name, RunMode::Async, nullptr, body};
}

// Names sorted once; lookups compare bytes exactly and allocate nothing.
class CommandTable {
public:
    explicit CommandTable(std::vector<CommandSpec> specs);
    const CommandSpec* find(std::string_view name) const;
    std::span<const CommandSpec> specs() const { return specs_; }

private:
    std::vector<CommandSpec> specs_;
};

// Returns false, answering nothing, when the name is not in the table; the
// bridge then answers "Command <name> not found". Otherwise the call is
// answered (or will be, by the task it started) and true is returned.
bool dispatch_with(const CommandTable& table, IpcCall& call);

// The bridge's answer to a name no table knows.
std::string command_not_found(std::string_view name);

}  // namespace orvel::ipc
