// The automation flag is honoured only with the environment's permission.
#include "app/automation.hpp"

#include <gtest/gtest.h>

namespace orvel::app {
namespace {

TEST(AutomationGate, FlagNeedsTheEnvironmentSetToOne) {
    const std::vector<std::string> with{"orvel-voice", "--automation"};
    const std::vector<std::string> without{"orvel-voice", "orvel://auth?code=1"};
    // "ok" false means an error is returned, which is different from a successful answer of
    // "false".
    struct Case {
        const std::vector<std::string>* args;
        const char* env;
        bool ok;
        bool automation;
    };
    // Without the flag the variable does not matter. With it only the exact text "1" will do: "1 "
    // is not trimmed, and a refused flag is an error rather than being ignored.
    const Case cases[] = {
        {&without, nullptr, true, false}, {&without, "1", true, false},  {&with, "1", true, true},
        {&with, nullptr, false, false},   {&with, "0", false, false},    {&with, "", false, false},
        {&with, "1 ", false, false},      {&with, "true", false, false},
    };
    for (const auto& c : cases) {
        auto r = automation_requested(*c.args, c.env);
        ASSERT_EQ(r.has_value(), c.ok) << (c.env ? c.env : "(unset)");
        if (r)
            EXPECT_EQ(*r, c.automation);
        else
            EXPECT_NE(r.error().to_string().find("ORVEL_ALLOW_AUTOMATION=1"), std::string::npos);
    }
}

// value_or(true) turns an error into true, so these comparisons fail on an error as well as on a
// wrongly found flag.
TEST(AutomationGate, ProgramNameAloneIsNotTheFlag) {
    // A program installed as "--automation" is not asked for automation.
    EXPECT_EQ(automation_requested({"--automation"}, nullptr).value_or(true), false);
    // An empty list has no program name to skip and must still give a plain "no".
    EXPECT_EQ(automation_requested({}, nullptr).value_or(true), false);
}

}  // namespace
}  // namespace orvel::app
