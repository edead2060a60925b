// Stops the run time's pools before the test process exits, so no pool thread
// is still running when static objects are destroyed.
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace {

class RuntimeShutdown : public ::testing::Environment {
public:
    void TearDown() override { orvel::runtime::shutdown(); }
};

const auto* const kRuntimeShutdown = ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

}  // namespace
