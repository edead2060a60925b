// Choosing the next ready mode: the one rule of the mode-cycle command and
// the mode-cycle key.
#include <gtest/gtest.h>

#include <set>

#include "voice/mode_health.hpp"

namespace orvel::voice {
namespace {

config::AppConfig with_modes(std::vector<std::string> ids, std::string active) {
    config::AppConfig s;
    for (auto& id : ids) {
        config::DictationMode m;
        m.id = id;
        m.name = id == "default" ? "Base" : id + " mode";
        s.modes.push_back(m);
    }
    s.active_mode_id = std::move(active);
    s.default_mode_id = "default";
    return s;
}

TEST(ModeCycle, NextReadyModeAfterTheActiveOne) {
    struct Case {
        std::vector<std::string> modes;
        std::string active;
        std::set<std::string> ready;
        std::string expect;  // new active id, "unchanged" or "none"
        std::string name;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, "A", {"A", "C"}, "C", "C mode"},
        {{"A", "B", "C"}, "C", {"A", "B", "C"}, "A", "A mode"},
        {{"A", "B", "C"}, "gone", {"A", "B", "C"}, "B", "B mode"},
        // The first mode is no candidate when the active id names no mode;
        // being ready, it still makes the outcome Unchanged, not "none ready".
        {{"A", "B", "C"}, "gone", {"A"}, "unchanged", ""},
        {{"A", "B"}, "A", {"A"}, "unchanged", ""},
        {{"A", "B"}, "A", {}, "none", ""},
        {{}, "A", {}, "none", ""},
        {{"A", "default"}, "A", {"default"}, "default", "Plain"},
    };
    for (const auto& c : cases) {
        auto s = with_modes(c.modes, c.active);
        auto outcome = cycle_to_next_voice_ready(
            s, [&](const config::AppConfig&, const config::DictationMode& m) {
                return c.ready.contains(m.id);
            });
        if (c.expect == "unchanged") {
            EXPECT_TRUE(std::holds_alternative<ModeUnchanged>(outcome)) << c.active;
            EXPECT_EQ(s.active_mode_id, c.active);
        } else if (c.expect == "none") {
            ASSERT_TRUE(std::holds_alternative<NoReadyMode>(outcome)) << c.active;
            EXPECT_EQ(std::get<NoReadyMode>(outcome).active_mode_id, c.active);
            EXPECT_EQ(s.active_mode_id, c.active);
        } else {
            ASSERT_TRUE(std::holds_alternative<ModeSwitched>(outcome)) << c.active;
            EXPECT_EQ(std::get<ModeSwitched>(outcome).display_name, c.name);
            EXPECT_EQ(s.active_mode_id, c.expect);
            EXPECT_EQ(s.default_mode_id, c.expect);
        }
    }
}

// Without a caller's answer the rule asks the modes' own speech set-up: a
// cloud provider is ready with its key stored.
TEST(ModeCycle, ReadinessIsTheModesSpeechSetUp) {
    auto s = with_modes({"A", "B", "C"}, "A");
    s.provider_keys["groq"] = "gsk-test-key";
    s.modes[0].voice_model = config::ModeModelRef{"groq", "whisper-large-v3"};
    s.modes[1].voice_model = config::ModeModelRef{"deepgram", "nova-2"};
    s.modes[2].voice_model = config::ModeModelRef{"groq", "whisper-large-v3"};
    auto outcome = cycle_to_next_voice_ready(s);
    ASSERT_TRUE(std::holds_alternative<ModeSwitched>(outcome));
    EXPECT_EQ(s.active_mode_id, "C");
}

}  // namespace
}  // namespace orvel::voice
