/*
 * Turns overlay events, each a kind with a JSON object of fields, into panel updates and checks
 * which fields come out filled, emptied or absent. The difference matters because an empty value
 * clears what an earlier event left behind, while an absent one keeps it. Fields that are missing
 * or null in the JSON are accepted and get a default or stay absent.
 */
#include "panel_bus/overlay_mirror.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvel::panel_bus {
namespace {

using nlohmann::json;

// The level is held to 0 to 1, so 1.7 gives 1.0 and -0.2 gives 0.0. With both flags set,
// is_voice_edit wins over is_command. The source list is present but empty, which drops the
// sources of the session before.
TEST(OverlayMirror, RecordingClampsLevelAndPicksTheSessionKind) {
    struct Case {
        json fields;
        double level;
        const char* kind;
    };
    const Case cases[] = {
        {{{"level", 1.7}}, 1.0, "dictation"},
        {{{"level", -0.2}, {"is_command", true}}, 0.0, "command"},
        {{{"level", 0.5}, {"is_command", true}, {"is_voice_edit", true}}, 0.5, "voice_edit"},
    };
    for (const auto& c : cases) {
        auto u = update_from_overlay_event("Recording", c.fields);
        EXPECT_EQ(u.state, "Recording");
        EXPECT_EQ(u.level, c.level) << c.fields.dump();
        EXPECT_EQ(u.session_kind, c.kind) << c.fields.dump();
        ASSERT_TRUE(u.context_sources);
        EXPECT_TRUE(u.context_sources->empty());
    }
    auto silent = update_from_overlay_event("Recording", {{"capture_silent", true}});
    EXPECT_EQ(silent.status_message, "No sound from the microphone");
}

// Attempts count from 1, so 0 is raised, and a null message becomes "". An empty source list is
// left out here, unlike in "Recording", so that sources already shown stay.
TEST(OverlayMirror, ProcessingRaisesAttemptAndKeepsEarlierSources) {
    auto u = update_from_overlay_event("Processing", {{"elapsed_secs", 3},
                                                      {"expected_secs", 40},
                                                      {"attempt", 0},
                                                      {"message", nullptr},
                                                      {"context_sources", json::array()}});
    EXPECT_EQ(u.attempt, 1u);
    EXPECT_EQ(u.expected_secs, 40u);
    EXPECT_EQ(u.status_message, "");
    EXPECT_FALSE(u.context_sources);
    EXPECT_FALSE(u.session_kind);
}

TEST(OverlayMirror, ResultsAndFallbacks) {
    auto success = update_from_overlay_event("Success", {{"copied", true}});
    EXPECT_EQ(success.word_count, 0u);
    EXPECT_EQ(success.copied, true);
    EXPECT_EQ(success.command_stage, "");
    EXPECT_FALSE(success.command_name);
    EXPECT_FALSE(success.session_kind);
    EXPECT_FALSE(success.status_message);

    struct Case {
        json fields;
        const char* error;
        const char* target;
    };
    // A null label is handled like an empty one. The events do not carry "copied"; the kind alone
    // sets it.
    const Case cases[] = {
        {{{"target_app_label", ""}}, "Copied to clipboard \u2014 paste manually", ""},
        {{{"target_app_label", nullptr}}, "Copied to clipboard \u2014 paste manually", ""},
        {{{"target_app_label", "Mail"}}, "Copied \u2014 paste in Mail", "Mail"},
    };
    for (const auto& c : cases) {
        auto u = update_from_overlay_event("ClipboardFallback", c.fields);
        EXPECT_EQ(u.error_message, c.error);
        EXPECT_EQ(u.command_target_app, c.target);
        EXPECT_EQ(u.copied, true);
    }

    // An empty mode id is treated as absent, so it cannot wipe the stored one.
    EXPECT_FALSE(update_from_overlay_event("NeedsFix", {{"mode_id", ""}}).mode_id);
    EXPECT_EQ(update_from_overlay_event("NeedsFix", {{"mode_id", "email"}}).mode_id, "email");
}

// The command texts are sent as "" and not left out, since otherwise the last command would stay
// visible while idle. Modes, shortcuts and options come from the settings, so these events leave
// them absent.
TEST(OverlayMirror, IdleStatesClearTheCommandTexts) {
    for (const char* kind : {"Hidden", "Dormant"}) {
        auto u = update_from_overlay_event(kind, {{"mode_name", "Email"}});
        EXPECT_EQ(u.state, kind);
        EXPECT_EQ(u.command_name, "");
        EXPECT_EQ(u.session_kind, "dictation");
        EXPECT_FALSE(u.modes || u.shortcuts || u.options || u.dictation_enabled);
    }
    EXPECT_EQ(update_from_overlay_event("Dormant", {{"mode_name", "Email"}}).mode_name, "Email");
}

}  // namespace
}  // namespace orvel::panel_bus
