// Choosing the next ready mode for the mode-cycle key.
#include <gtest/gtest.h>

#include <set>

#include "app/action_hooks.hpp"

namespace orvel::app {
namespace {

class ReadyModes : public ActionHooks {
public:
    explicit ReadyModes(std::set<std::string> ready) : ready_(std::move(ready)) {}
    std::optional<std::string> validate_mode_voice_issue(const config::AppConfig&,
                                                         const config::DictationMode& m) override {
        if (ready_.contains(m.id)) return std::nullopt;
        return std::string("not ready");
    }

private:
    std::set<std::string> ready_;
};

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
        std::string expect;  // new active id, "other" (none other ready) or "none"
        std::string name;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, "A", {"A", "C"}, "C", "C mode"},
        {{"A", "B", "C"}, "C", {"A", "B", "C"}, "A", "A mode"},
        {{"A", "B", "C"}, "gone", {"A", "B", "C"}, "B", "B mode"},
        {{"A", "B", "C"}, "gone", {"A"}, "none", ""},
        {{"A", "B"}, "A", {"A"}, "other", ""},
        {{"A", "B"}, "A", {}, "none", ""},
        {{"A", "default"}, "A", {"default"}, "default", "Plain"},
    };
    for (const auto& c : cases) {
        ReadyModes hooks(c.ready);
        auto s = with_modes(c.modes, c.active);
        auto outcome = hooks.cycle_to_next_voice_ready(s);
        if (c.expect == "other") {
            EXPECT_TRUE(std::holds_alternative<CycleNoOtherReady>(outcome)) << c.active;
            EXPECT_EQ(s.active_mode_id, c.active);
        } else if (c.expect == "none") {
            ASSERT_TRUE(std::holds_alternative<CycleNoneReady>(outcome)) << c.active;
            EXPECT_EQ(std::get<CycleNoneReady>(outcome).active_id, c.active);
            EXPECT_EQ(s.active_mode_id, c.active);
        } else {
            ASSERT_TRUE(std::holds_alternative<CycleSwitched>(outcome)) << c.active;
            EXPECT_EQ(std::get<CycleSwitched>(outcome).display_name, c.name);
            EXPECT_EQ(s.active_mode_id, c.expect);
            EXPECT_EQ(s.default_mode_id, c.expect);
        }
    }
}

}  // namespace
}  // namespace orvel::app
