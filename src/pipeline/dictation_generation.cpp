#include "pipeline/dictation_generation.hpp"

#include <atomic>

#include "pipeline/session_hooks.hpp"
#include "runtime/runtime.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::pipeline {
namespace {

std::atomic<std::uint64_t> g_dictation_generation{0};

}  // namespace

std::uint64_t session_generation() {
    return g_dictation_generation.load();
}

std::uint64_t begin_session_generation() {
    return ++g_dictation_generation;
}

void spawn_overlay_reset(std::shared_ptr<SessionHooks> hooks, std::chrono::milliseconds delay,
                         std::uint64_t generation) {
    auto task = [](std::chrono::milliseconds d, std::uint64_t gen,
                   std::shared_ptr<SessionHooks> h) -> runtime::Task<void> {
        co_await runtime::sleep_for(d);
        if (session_generation() == gen) h->reset_overlay_state();
    };
    runtime::spawn(task(delay, generation, std::move(hooks)), "overlay reset");
}

}  // namespace orvel::pipeline
