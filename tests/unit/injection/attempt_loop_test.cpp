// The attempt loop where no display exists: every attempt fails for real
// (no input simulator, no clipboard), so the retries, waits and log lines
// can be checked without a peer.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>

#include "injection/text_injector.hpp"
#include "peers/env_vars.hpp"
#include "peers/log_capture.hpp"

namespace orvel::injection {
namespace {

namespace asio = boost::asio;

// The run time's pools are joined before exit.
class RuntimeShutdown : public ::testing::Environment {
public:
    void TearDown() override { runtime::shutdown(); }
};
[[maybe_unused]] auto* const kRuntimeShutdown =
    ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

template <class T>
T run(runtime::Task<T> task) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return future.get();
}

class NoDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("DISPLAY", std::nullopt);
        env.set("WAYLAND_DISPLAY", std::nullopt);
        env.set("WAYLAND_SOCKET", std::nullopt);
        env.set("XDG_SESSION_TYPE", std::nullopt);
    }
    test::EnvVars env;
    test::LogCapture logs;
};

TEST_F(NoDisplay, ThreeFailingAttemptsWarnTwiceWaitTwiceAndReturnTheLastError) {
    InjectionSettings settings{InjectionMethod::Keystrokes, 0, 3, 60};
    const auto start = std::chrono::steady_clock::now();
    const InjectResult r =
        run(TextInjector::inject_with_config("hello", settings, platform::DesktopSession{}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("could not initialise the input simulator"), std::string::npos)
        << r.error().message;
    EXPECT_FALSE(r.error().maybe_inserted);
    EXPECT_EQ(logs.count(log::Level::Warn, "Injection attempt "), 2u) << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Warn, "Injection attempt 1 failed, retrying in 60ms: "));
    EXPECT_TRUE(logs.has(log::Level::Warn, "Injection attempt 2 failed, retrying in 60ms: "));
    EXPECT_TRUE(logs.has(log::Level::Debug, "Injecting 5 chars via Keystrokes"));
    // Two waits of 60 ms lie between the three attempts.
    EXPECT_GE(elapsed, std::chrono::milliseconds(120));
}

TEST_F(NoDisplay, OneAttemptMeansNoWarnLine) {
    const InjectResult r = run(TextInjector::inject_with_config(
        "x", {InjectionMethod::Keystrokes, 0, 1, 100}, platform::DesktopSession{}));
    ASSERT_FALSE(r);
    EXPECT_EQ(logs.count(log::Level::Warn, "Injection attempt"), 0u);
}

TEST_F(NoDisplay, ZeroAttemptsFailWithInjectionFailed) {
    const InjectResult r = run(TextInjector::inject_with_config(
        "x", {InjectionMethod::Clipboard, 0, 0, 100}, platform::DesktopSession{}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Injection failed");
}

TEST_F(NoDisplay, EmptyTextTypesNothingAndSucceeds) {
    EXPECT_TRUE(run(TextInjector::inject_via_keystrokes("", 10)));
    EXPECT_TRUE(run(TextInjector::inject_with_config("", {InjectionMethod::Keystrokes, 10, 3, 100},
                                                     platform::DesktopSession{})));
}

TEST_F(NoDisplay, AutoPastesAndReportsTheClipboardError) {
    const InjectResult r = run(TextInjector::inject_with_config(
        "abc", {InjectionMethod::Auto, 0, 1, 0}, platform::DesktopSession{}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Failed to open clipboard: ", 0), 0u) << r.error().message;
    EXPECT_TRUE(logs.has(log::Level::Debug, "Injecting 3 chars via Clipboard")) << logs.dump();
}

TEST_F(NoDisplay, SingleKeyOperationsNameTheSimulator) {
    for (const auto& r : {TextInjector::inject_return(), TextInjector::inject_undo(),
                          TextInjector::inject_backspaces(2)}) {
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find("input simulator"), std::string::npos)
            << r.error().to_string();
    }
    EXPECT_TRUE(TextInjector::inject_backspaces(0));
}

}  // namespace
}  // namespace orvel::injection
