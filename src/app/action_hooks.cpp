#include "app/action_hooks.hpp"

#include "app_state/app_state.hpp"
#include "ipc/call.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

void emit_to_windows(app_state::AppState& state, std::string_view event,
                     const nlohmann::json& payload) {
    if (state.app) state.app->emit(event, payload);
}

}  // namespace orvel::app
