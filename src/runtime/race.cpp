/*
 * Races a timer against a token; an empty race result means the token ended the wait.
 */
#include "runtime/race.hpp"

namespace orvel::runtime {

Task<bool> sleep_unless_cancelled(std::chrono::steady_clock::duration duration,
                                  CancellationToken token) {
    if (token.is_cancelled()) co_return true;
    auto slept = co_await race_cancel(token, sleep_for(duration));
    co_return !slept.has_value();
}

}  // namespace orvel::runtime
