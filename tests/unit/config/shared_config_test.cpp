// The manager behind the application state's asynchronous mutex.
#include "config/shared_config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "peers/isolated_env.hpp"
#include "runtime/runtime.hpp"

namespace orvel::config {
namespace {

namespace fs = std::filesystem;
ConfigManagerOptions frozen_shared() {
    ConfigManagerOptions o;
    o.pre_release = false;
    o.clock = [] { return std::string("2025-06-01T12:00:00+00:00"); };
    return o;
}

class SharedConfig : public ::testing::Test {
protected:
    // The run time's threads must be joined before the process exits.
    static void TearDownTestSuite() { runtime::shutdown(); }
};

TEST_F(SharedConfig, ConcurrentWritersNeverLoseAChange) {
    test::TempDir tmp("orvel-shared-config");
    test::ScopedEnv env;
    env.set("ORVEL_CONFIG_DIR", tmp.path().string());
    auto loaded = ConfigManager::load(frozen_shared());
    ASSERT_TRUE(loaded);
    SharedConfigManager shared(std::move(*loaded));

    constexpr int kWriters = 24;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&] {
            auto edit = [](AppConfig& c) { c.min_hold_ms += 1; };
            if (!runtime::block_on(update_config(shared, edit))) ++failures;
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    const AppConfig live = runtime::block_on(current_config(shared));
    EXPECT_EQ(live.min_hold_ms, 300u + kWriters);
    auto stored = read_app_config(test::read_file(tmp.path() / "config.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->min_hold_ms, live.min_hold_ms);
}

// A write that fails is reported; the record is live all the same.
TEST_F(SharedConfig, AFailedWriteIsReportedWithTheRecordLive) {
    test::TempDir tmp("orvel-shared-config");
    test::ScopedEnv env;
    env.set("ORVEL_CONFIG_DIR", tmp.path().string());
    auto loaded = ConfigManager::load(frozen_shared());
    ASSERT_TRUE(loaded);
    SharedConfigManager shared(std::move(*loaded));
    fs::create_directory(tmp.path() / "config.json.tmp");
    AppConfig next = runtime::block_on(current_config(shared));
    next.onboarding_complete = true;
    auto saved = runtime::block_on(save_config(shared, next));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().to_string().starts_with("Failed to write temp config: "));
    EXPECT_TRUE(runtime::block_on(current_config(shared)).onboarding_complete);
}

}  // namespace
}  // namespace orvel::config
