#include "app/action_hooks.hpp"

#include <mutex>

#include "app/app_state.hpp"
#include "ipc/call.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

namespace {

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ActionHooks>& hooks_slot() {
    static std::shared_ptr<ActionHooks> hooks = make_session_action_hooks();
    return hooks;
}

}  // namespace

std::shared_ptr<ActionHooks> action_hooks() {
    std::lock_guard lock(hooks_mutex());
    return hooks_slot();
}

void set_action_hooks(std::shared_ptr<ActionHooks> hooks) {
    std::lock_guard lock(hooks_mutex());
    hooks_slot() = hooks ? std::move(hooks) : make_session_action_hooks();
}

void emit_to_windows(AppState& state, std::string_view event, const nlohmann::json& payload) {
    if (state.app) state.app->emit(event, payload);
}

}  // namespace orvel::app
