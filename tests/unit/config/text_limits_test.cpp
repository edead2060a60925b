#include "config/text_limits.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace orvel::config {
namespace {

VoiceCommandItem prompt_command(std::string id, std::string prompt) {
    VoiceCommandItem c;
    c.id = std::move(id);
    c.name = "Summarize";
    c.action.value = CommandActionSpec::AiPrompt{std::move(prompt)};
    return c;
}

TEST(TextLimits, EachEditedTextHasItsBound) {
    DictationMode mode;
    mode.name = "Email";
    mode.ai_instructions = std::string(kMaxPromptBytes, 'w');
    EXPECT_FALSE(oversized_text(mode));
    mode.ai_instructions += "w";
    ASSERT_TRUE(oversized_text(mode));
    EXPECT_EQ(*oversized_text(mode),
              "The instructions of mode \"Email\" are too long (65537 bytes; at most 65536).");

    EXPECT_FALSE(oversized_text(prompt_command("c", std::string(kMaxPromptBytes, 'p'))));
    EXPECT_TRUE(oversized_text(prompt_command("c", std::string(kMaxPromptBytes + 1, 'p'))));
    // Other actions carry no prompt.
    VoiceCommandItem hook;
    hook.action.value = CommandActionSpec::Webhook{"https://x.example", "POST", {}};
    EXPECT_FALSE(oversized_text(hook));
}

// A whole record from the settings window: only what changed is held to the
// bounds, so a file an older version wrote with a longer text still saves.
TEST(TextLimits, OnlyChangedTextsOfARecordAreHeldToTheBounds) {
    AppConfig live;
    DictationMode old_mode;
    old_mode.id = "m1";
    old_mode.ai_instructions = std::string(kMaxPromptBytes * 2, 'o');
    live.modes = {old_mode};
    live.commands = {prompt_command("c1", std::string(kMaxPromptBytes * 2, 'o'))};
    live.formatting.custom_rules = {FormattingRule{std::string(kMaxRuleTextBytes * 2, 'r'), "x"}};

    AppConfig incoming = live;
    EXPECT_FALSE(oversized_edit(incoming, live)) << "nothing changed";

    struct Case {
        const char* name;
        std::function<void(AppConfig&)> edit;
        bool refused;
    };
    const Case cases[] = {
        {"a changed long instruction", [](AppConfig& c) { c.modes[0].ai_instructions += "!"; },
         true},
        {"a new mode with a long instruction",
         [](AppConfig& c) {
             DictationMode m;
             m.id = "m2";
             m.ai_instructions = std::string(kMaxPromptBytes + 1, 'n');
             c.modes.push_back(m);
         },
         true},
        {"a new mode of a real length",
         [](AppConfig& c) {
             DictationMode m;
             m.id = "m2";
             m.ai_instructions = "Write formally.";
             c.modes.push_back(m);
         },
         false},
        {"a changed long prompt",
         [](AppConfig& c) { c.commands[0] = prompt_command("c1", std::string(70000, 'q')); }, true},
        {"a new long rule",
         [](AppConfig& c) {
             c.formatting.custom_rules.push_back(
                 FormattingRule{"a", std::string(kMaxRuleTextBytes + 1, 'x')});
         },
         true},
        {"a short rule",
         [](AppConfig& c) {
             c.formatting.custom_rules.push_back({"a", "b"});
         },
         false},
    };
    for (const auto& c : cases) {
        AppConfig next = live;
        c.edit(next);
        EXPECT_EQ(oversized_edit(next, live).has_value(), c.refused) << c.name;
    }
}

}  // namespace
}  // namespace orvel::config
