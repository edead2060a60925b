#pragma once
// Shared bits of the run-time tests.
#include <chrono>
#include <functional>

namespace orvel::runtime::support {

// Polls `condition` until it holds or `limit` passes; the result of the last poll.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace orvel::runtime::support
