/*
 * Looks up a call's command and runs its body, inline for sync rows and as a spawned task for
 * async ones. Both paths turn a std::exception into a failure answer carrying its text. The call
 * is taken apart once the name is found: the body gets the Invocation, while the Responder stays
 * with the code that answers.
 */
#include "ipc/dispatcher.hpp"

#include <algorithm>
#include <exception>

#include "log/log.hpp"

namespace orvel::ipc {
namespace {

constexpr std::string_view kTarget = "orvel_voice::ipc";

// Parameters are taken by value so that the coroutine frame owns them across suspension.
runtime::Task<void> run_async(AsyncBody body, Invocation call, Responder responder) {
    std::string failure;
    try {
        auto answer = co_await body(std::move(call));
        responder.answer(std::move(answer));
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "command failed";
    }
    log::error(kTarget, "command body threw: {}", failure);
    responder.fail(std::move(failure));
}

}  // namespace

CommandTable::CommandTable(std::vector<CommandSpec> specs) : specs_(std::move(specs)) {
    // find() does a binary search and depends on this order.
    std::sort(specs_.begin(), specs_.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
}

const CommandSpec* CommandTable::find(std::string_view name) const {
    auto it = std::lower_bound(specs_.begin(), specs_.end(), name,
                               [](const CommandSpec& s, std::string_view n) { return s.name < n; });
    return it != specs_.end() && it->name == name ? &*it : nullptr;
}

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

bool dispatch_with(const CommandTable& table, IpcCall& call) {
    const CommandSpec* spec = table.find(call.command);
    // Leaves before anything is moved, so the caller still has the name and responder to answer
    // with.
    if (!spec) return false;
    Invocation inv{std::move(call.command), std::move(call.payload), std::move(call.window),
                   call.app};
    Responder responder = std::move(call.responder);
    if (spec->mode == RunMode::Sync) {
        Answer answer = [&]() -> Answer {
            try {
                return spec->sync(inv);
            } catch (const std::exception& e) {
                log::error(kTarget, "command {} threw: {}", inv.command, e.what());
                return std::unexpected(std::string(e.what()));
            }
        }();
        // Outside the try above, so an exception from delivery is not mistaken for one from the
        // body.
        responder.answer(std::move(answer));
        return true;
    }
    // Taken from the table because `inv` is moved away below. data() passes no length, so row
    // names must be null-terminated, as literals are.
    auto name = spec->name;
    runtime::spawn(run_async(spec->async, std::move(inv), std::move(responder)), name.data());
    return true;
}

}  // namespace orvel::ipc
