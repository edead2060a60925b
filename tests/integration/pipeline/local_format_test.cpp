// The plain road's local formatting with the previous insertion as the
// program's state keeps it: a quick edit reaches only the text typed last,
// in the same window.
#include "pipeline/local_format.hpp"

#include <gtest/gtest.h>

#include "app/program_state.hpp"
#include "app_state/app_state.hpp"
#include "peers/db_env.hpp"
#include "pipeline/insert_result.hpp"

namespace orvel::pipeline {
namespace {

using EA = injection::EditAction;

class LocalFormat : public ::testing::Test {
protected:
    void SetUp() override {
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        auto created = app::make_app_state(nullptr, std::move(parts));
        ASSERT_TRUE(created) << created.error().to_string();
        state = *created;
        settings.snippets = {{"my address", "221B Baker Street, $5 floor"}};
    }

    void typed(const std::string& text, const std::optional<focus::LinuxFocusTarget>& where) {
        runtime::block_on(remember_inserted_text(*state, text, where));
    }
    void copied(const std::string& text) {
        runtime::block_on(remember_inserted_text(*state, text));
    }
    LocalFormatResult format(const std::string& text,
                             const std::optional<focus::LinuxFocusTarget>& target,
                             bool insert_result = true) {
        return runtime::block_on(
            format_for_insertion(*state, text, settings, target, insert_result, false));
    }

    test::DataDirEnv data;
    std::shared_ptr<app_state::AppState> state;
    config::AppConfig settings;
    const focus::LinuxFocusTarget a = focus::X11Target{0x400001, 7};
    const focus::LinuxFocusTarget b = focus::X11Target{0x500001, 8};
};

TEST_F(LocalFormat, SnippetIsExpandedLiterally) {
    const auto out = format("  my address ", a);
    EXPECT_EQ(out.text, "221B Baker Street, $5 floor");
    EXPECT_TRUE(out.edit_actions.empty());
}

TEST_F(LocalFormat, QuickEditReachesOnlyThePreviousTextInItsWindow) {
    // Nothing typed yet: not even an undo goes out.
    EXPECT_TRUE(format("undo", a).edit_actions.empty());

    typed("Hello there. How are you?", a);
    EXPECT_EQ(format("scratch that", a).edit_actions, (std::vector<EA>{EA::backspace(13)}));
    EXPECT_EQ(format("delete that", a).edit_actions, (std::vector<EA>{EA::backspace(25)}));
    EXPECT_EQ(format("undo", a).edit_actions, (std::vector<EA>{EA::undo()}));

    // Another window, no known window, or a re-transcription: nothing.
    for (const auto& out : {format("delete that", b), format("delete that", std::nullopt),
                            format("delete that", a, false)}) {
        EXPECT_EQ(out.text, "");
        EXPECT_TRUE(out.edit_actions.empty());
    }

    // A text that was only copied leaves nothing to take back.
    copied("on the clipboard");
    EXPECT_TRUE(format("delete that", a).edit_actions.empty());

    // A typed text without a known window neither.
    typed("somewhere", std::nullopt);
    EXPECT_TRUE(format("delete that", a).edit_actions.empty());
}

TEST_F(LocalFormat, QuickEditsOffLeaveThePhraseAsText) {
    typed("Hello.", a);
    for (auto& c : settings.commands)
        if (c.id == "builtin-quick-edits") c.enabled = false;
    settings.formatting.voice_commands = false;
    const auto out = format("delete that", a);
    EXPECT_EQ(out.text, "delete that");
    EXPECT_TRUE(out.edit_actions.empty());
}

}  // namespace
}  // namespace orvel::pipeline
