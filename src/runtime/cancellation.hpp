#pragma once
// A shared one-way cancel flag with callbacks. Copies are handles to the same
// flag; dropping a handle never cancels it.
#include <cstdint>
#include <functional>
#include <memory>

namespace orvel::runtime {

class CancellationToken {
public:
    CancellationToken();

    bool is_cancelled() const;
    // Sets the flag for good and runs every registered callback once.
    void cancel() const;

    // Runs `fn` once when the token is cancelled (at once, on this thread, when
    // it already is). The id removes a callback that is no longer wanted.
    std::uint64_t on_cancel(std::function<void()> fn) const;
    void remove_callback(std::uint64_t id) const;

    bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvel::runtime
