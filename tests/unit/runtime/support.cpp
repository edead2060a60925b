/*
 * Gives the run-time tests a polling wait and a global environment that starts the run time before
 * the first test and stops it after the last.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/runtime.hpp"

namespace orvel::runtime::support {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // One last poll, so a condition that came true since the loop's check still counts.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

// Several io threads, so the tests see the races a real program would.
class RuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { runtime::start({.io_threads = 4, .blocking_threads = 8}); }
    void TearDown() override { runtime::shutdown(); }
};

// Registered during static initialisation; GoogleTest owns and deletes the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

}  // namespace
}  // namespace orvel::runtime::support
