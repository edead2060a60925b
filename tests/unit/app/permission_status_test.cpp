/*
 * Checks how permission states become what the user sees: the checklist steps with their buttons,
 * the start-up notice and the settings pages. The checklist tests feed a hand-made status through
 * build_checklist_steps and look at the steps and their JSON. The notice takes two stages, first
 * working out which permissions block dictation on the platform and then turning those blocks into
 * a sentence. All inputs are plain values, so no real permission is asked for.
 */
#include "app/permission_status.hpp"

#include <gtest/gtest.h>

namespace orvel::app {
namespace {

// Only the microphone and accessibility rows vary; the other two are fixed, so a changed step
// count comes from the row under test.
PermissionStatusView status(std::string mic, PermissionRow a11y) {
    PermissionStatusView s;
    s.microphone = {std::move(mic), ""};
    s.accessibility = std::move(a11y);
    s.input_monitoring = {"not_applicable", ""};
    s.notifications = {"granted", ""};
    return s;
}

TEST(PermissionChecklist, StepsFollowTheTextInsertionRow) {
    struct Case {
        const char* name;
        PermissionRow a11y;
        std::size_t steps;
        // Null where no second step is expected; it is compared only when there are two steps.
        const char* second_state;
        std::size_t buttons;
    };
    // The state alone does not decide on the second step. "needs_action" gives two steps with the
    // remote interaction text but one with "typing tool missing", and that same text under
    // "not_applicable" gives one.
    const Case cases[] = {
        {"portal consent missing",
         {"needs_action", "Allow Remote Interaction for Orvel"},
         2,
         "needs_action",
         1},
        {"portal consent given", {"granted", "remote interaction allowed"}, 2, "granted", 0},
        {"not applicable", {"not_applicable", "remote interaction"}, 1, nullptr, 0},
        {"another message", {"needs_action", "typing tool missing"}, 1, nullptr, 0},
    };
    for (const auto& c : cases) {
        auto steps = build_checklist_steps(status("granted", c.a11y));
        // Stops the test on a wrong count, as the lines below index into the steps.
        ASSERT_EQ(steps.size(), c.steps) << c.name;
        EXPECT_EQ(steps[0].id, "microphone");
        EXPECT_EQ(steps[0].number, 1u);
        EXPECT_EQ(steps[0].state, "granted");
        if (c.steps == 2) {
            EXPECT_EQ(steps[1].id, "accessibility") << c.name;
            EXPECT_EQ(steps[1].number, 2u);
            EXPECT_EQ(steps[1].state, c.second_state) << c.name;
            ASSERT_EQ(steps[1].actions.size(), c.buttons) << c.name;
            if (c.buttons) {
                // Compared as dumped text, so the order of the keys is checked along with their
                // values.
                auto json = to_json(steps[1].actions[0]).dump();
                EXPECT_EQ(
                    json,
                    R"({"kind":"request","permission":"accessibility","label":"Allow remote interaction"})");
            }
        }
    }
}

TEST(PermissionChecklist, MissingMicrophoneNeedsAction) {
    auto steps = build_checklist_steps(status("needs_action", {"not_applicable", ""}));
    steps[0].message = "No microphone found.";
    auto json = to_json(steps[0]);
    EXPECT_EQ(json["state"], "needs_action");
    // Pins the field order as well: "id" is written first.
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_TRUE(json["required"].get<bool>());
}

TEST(PermissionChecklist, StartupNoticeOnlyWhenDictationCouldRun) {
    // All three states need action, yet on Linux only the microphone counts as a block.
    const StartupPermissionBlocks blocked =
        startup_permission_blocks("linux", "needs_action", "needs_action", "needs_action");
    EXPECT_TRUE(blocked.microphone);
    EXPECT_FALSE(blocked.text_insertion);
    EXPECT_FALSE(blocked.input_monitoring);
    EXPECT_FALSE(startup_permission_blocks("linux", "granted", "needs_action", "x").any());

    struct Case {
        bool onboarding, dictation;
        bool shown;
    };
    // The notice needs both flags: with either one false, nothing is shown even though the
    // microphone is blocked.
    for (auto c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        auto notice = startup_permission_notice(c.onboarding, c.dictation, "Ctrl+Alt+Space",
                                                "linux", blocked);
        EXPECT_EQ(notice.has_value(), c.shown);
        if (notice) {
            EXPECT_EQ(*notice, "Orvel didn't find a microphone. Open Settings \u2192 Voice Input.");
        }
    }
    // With no blocks there is nothing to announce, even when both flags are true.
    EXPECT_FALSE(startup_permission_notice(true, true, "", "linux", {}).has_value());
}

// A known permission without a settings page is a success with nothing inside; only an unknown
// name is an error.
TEST(PermissionChecklist, SettingsPagesOfPermissions) {
    for (const char* id : {"microphone", "accessibility", "input_monitoring", "notifications"}) {
        auto r = system_permission_uri("linux", id);
        ASSERT_TRUE(r) << id;
        EXPECT_FALSE(r->has_value());
    }
    auto camera = system_permission_uri("linux", "camera");
    ASSERT_FALSE(camera);
    EXPECT_EQ(camera.error().message(), "Unknown permission: camera");
}

}  // namespace
}  // namespace orvel::app
