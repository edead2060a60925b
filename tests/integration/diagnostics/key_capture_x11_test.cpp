// The key-capture and hotkey-match probes on a real X server: Xvfb with
// RECORD and XTEST, and xdotool pressing keys as a user would while the
// probe's window is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "diagnostics/key_capture.hpp"
#include "peers/env_vars.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::diagnostics {
namespace {

using namespace std::chrono_literals;

// Runs the key-capture and hotkey-match probes against a virtual X display, with xdotool supplying
// the key presses. Where keys are needed, a test starts the probe on another thread, keeps
// pressing from its own thread until the probe's future is ready, then checks the returned report.
// The environment and display are static and serve the whole suite, so a key left held by one test
// would reach the next; TearDown releases them after each. The last test takes DISPLAY away and
// presses nothing.
class KeyCaptureX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-diag-keys");
        display_ = new test::XvfbDisplay(*env_, {.window_manager = true});
    }
    static void TearDownTestSuite() {
        // The display was built on the environment, so it is deleted first.
        delete display_;
        delete env_;
    }
    void TearDown() override { xdotool({"keyup", "ctrl", "shift", "alt", "k", "a"}); }

    static void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto r = test::run_command(args, 10s);
        // A failed ASSERT leaves only this helper: the test is marked failed, but its caller goes
        // on.
        ASSERT_TRUE(r.ok()) << r.describe();
    }

    // Presses `keys` over and over until the probe's window has closed, so
    // some presses fall inside it however late its listener starts.
    template <class T>
    T press_until_done(std::future<T>& probe, const std::vector<std::string>& keys) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        // A zero wait only polls. The probes start with std::launch::async; a deferred one would
        // never report ready here.
        while (probe.wait_for(0ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < limit) {
            for (const auto& k : keys) xdotool({"key", k});
        }
        // The limit ends the pressing, not the wait: get() still blocks until the probe returns.
        return probe.get();
    }

    static test::IsolatedEnv* env_;
    static test::XvfbDisplay* display_;
};

test::IsolatedEnv* KeyCaptureX11::env_ = nullptr;
test::XvfbDisplay* KeyCaptureX11::display_ = nullptr;

TEST_F(KeyCaptureX11, CaptureCountsPressesAndReleasesAndNamesTheModifiers) {
    auto probe = std::async(std::launch::async, [] { return test_key_capture(3); });
    auto r = press_until_done(probe, {"ctrl+a", "Control_R", "shift+a"});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->duration_secs, 3u);
    // How many rounds of presses fall inside the window varies from run to run, so the count is
    // only bounded, not matched exactly.
    EXPECT_GE(r->keys_captured, 2u);
    EXPECT_LE(r->keys_captured, kMaxCapturedEvents);
    EXPECT_TRUE(r->errors.empty());
    auto seen = [&](const char* name) {
        return std::count(r->modifier_keys_seen.begin(), r->modifier_keys_seen.end(), name);
    };
    // Each modifier goes down many times in three seconds, yet its name must be listed once.
    EXPECT_EQ(seen("ControlLeft"), 1);
    EXPECT_EQ(seen("ControlRight"), 1);
    EXPECT_EQ(seen("ShiftLeft"), 1);
    for (const auto& name : r->modifier_keys_seen) EXPECT_NE(name, "KeyA");
}

TEST_F(KeyCaptureX11, MatchSeesTheWholeCombinationOrSaysWhatIsMissing) {
    auto full =
        std::async(std::launch::async, [] { return test_hotkey_matching("Ctrl+Shift+K", 3s); });
    auto hit = press_until_done(full, {"ctrl+shift+k"});
    ASSERT_TRUE(hit) << hit.error().to_string();
    EXPECT_TRUE(hit->parsed_successfully);
    EXPECT_TRUE(hit->would_trigger);
    EXPECT_TRUE(hit->success);
    EXPECT_TRUE(hit->errors.empty());
    ASSERT_FALSE(hit->test_events.empty());
    const auto& first = hit->test_events.front();
    // The listener may start between a press and its release, so the first event can be either.
    EXPECT_TRUE(first.event_type == "KeyDown" || first.event_type == "KeyUp");
    EXPECT_EQ(first.timestamp.size() >= 25, true) << first.timestamp;

    // A modifier-only chord counts when its keys were pressed one after the other.
    auto chord =
        std::async(std::launch::async, [] { return test_hotkey_matching("Ctrl+Alt", 3s); });
    auto chord_hit = press_until_done(chord, {"Control_L", "Alt_L"});
    ASSERT_TRUE(chord_hit);
    EXPECT_TRUE(chord_hit->would_trigger);

    auto partial =
        std::async(std::launch::async, [] { return test_hotkey_matching("Ctrl+Shift+K", 3s); });
    auto miss = press_until_done(partial, {"ctrl+k"});
    ASSERT_TRUE(miss);
    // Ctrl and K arrive without Shift. That is still a returned report, not an error result: the
    // miss shows in its flags and its one message.
    EXPECT_FALSE(miss->would_trigger);
    EXPECT_FALSE(miss->success);
    EXPECT_EQ(miss->errors, std::vector<std::string>{
                                "Expected combination was not detected in the capture window."});
}

TEST_F(KeyCaptureX11, WithoutADisplayTheCaptureIsEmptyNotAnError) {
    test::EnvVars vars;
    vars.set("DISPLAY", std::nullopt);
    auto r = test_key_capture(0);
    ASSERT_TRUE(r) << r.error().to_string();
    // A request for 0 seconds is raised to 1.
    EXPECT_EQ(r->duration_secs, 1u);
    EXPECT_EQ(r->keys_captured, 0u);
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->errors, (std::vector<std::string>{
                             "No keys were captured.",
                             "If you pressed keys, another app or policy may be blocking input "
                             "capture."}));
}

}  // namespace
}  // namespace orvel::diagnostics
