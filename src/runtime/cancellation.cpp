/*
 * Keeps the cancel flag and the pending callbacks behind one mutex that all copies of a token
 * share. A callback still registered when cancel() comes is moved out and run there, and one that
 * arrives later is run at once by on_cancel().
 */
#include "runtime/cancellation.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace orvel::runtime {

struct CancellationToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    // Starts at 1, so the 0 that on_cancel() returns for a callback run at once matches no stored
    // entry.
    std::uint64_t next_id = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

bool CancellationToken::is_cancelled() const {
    return state_->cancelled.load();
}

void CancellationToken::cancel() const {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> run;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.exchange(true)) return;
        run = std::move(state_->callbacks);
        state_->callbacks.clear();
    }
    // Outside the lock: a callback may register or remove others.
    for (auto& [id, fn] : run) fn();
}

std::uint64_t CancellationToken::on_cancel(std::function<void()> fn) const {
    {
        std::lock_guard lock(state_->mutex);
        // Read under the lock that cancel() sets the flag in: a callback stored here is in the
        // list before cancel() moves it out, never added afterwards and forgotten.
        if (!state_->cancelled.load()) {
            auto id = state_->next_id++;
            state_->callbacks.emplace_back(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void CancellationToken::remove_callback(std::uint64_t id) const {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->callbacks, [id](const auto& p) { return p.first == id; });
}

}  // namespace orvel::runtime
