/*
 * Exercises the state that the panel shows and the updates that change it. A PanelUpdate holds
 * optional fields; PanelSnapshot::apply stores those that are present and differ, and returns a
 * flag for each changed field. merge_update folds a newer update into one still pending. Two rules
 * run through the tests: absent means "leave as it is", which is not the same as empty, and
 * colours are converted before they are compared or stored.
 */
#include "panel_bus/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace orvel::panel_bus {
namespace {

// Not all defaults are zero or empty: attempt starts at 1, expected_secs at 120 and pill_scale at
// 1.0, so a plain zeroed state would be wrong.
TEST(PanelSnapshot, StartsWithThePublishedDefaults) {
    PanelSnapshot s;
    EXPECT_EQ(s.state, "Hidden");
    EXPECT_EQ(s.mode_id, "default");
    EXPECT_EQ(s.mode_name, "Plain");
    EXPECT_EQ(s.waveform_style, "Ramp");
    EXPECT_EQ(s.session_kind, "dictation");
    EXPECT_EQ(s.attempt, 1u);
    EXPECT_EQ(s.expected_secs, 120u);
    EXPECT_TRUE(s.dictation_enabled);
    EXPECT_EQ(s.pill_scale, 1.0);
    EXPECT_EQ(s.level, 0.0);
    EXPECT_EQ(s.elapsed_secs, 0u);
    EXPECT_EQ(s.word_count, 0u);
    EXPECT_FALSE(s.sensitive_app || s.can_retranscribe || s.copied);
    EXPECT_TRUE(s.accent_color.empty() && s.last_preview.empty() && s.error_message.empty() &&
                s.status_message.empty() && s.command_name.empty() &&
                s.command_instruction.empty() && s.command_stage.empty() &&
                s.command_result_text.empty() && s.command_target_app.empty() &&
                s.needs_fix_code.empty());
    EXPECT_TRUE(s.modes.empty() && s.modifier_chords.empty() && s.shortcuts.empty() &&
                s.options.empty() && s.context_sources.empty());
}

// Being present in the update is not enough for a change. Each value here equals the default
// already stored, including the empty shortcut list, so no flag is raised.
TEST(PanelSnapshot, EqualValuesAreNoChange) {
    PanelSnapshot s;
    PanelUpdate u;
    u.state = "Hidden";
    u.attempt = 1;
    u.pill_scale = 1.0;
    u.dictation_enabled = true;
    u.shortcuts = std::vector<TextPair>{};
    const auto before = s.modes.size();
    auto c = s.apply(u);
    EXPECT_FALSE(c.any());
    EXPECT_EQ(s.state, "Hidden");
    EXPECT_EQ(s.modes.size(), before);
}

// NaN is unequal even to itself, so the second round, with NaN already stored, still reports a
// change.
TEST(PanelSnapshot, NanLevelIsAChangeEveryTime) {
    PanelSnapshot s;
    for (int i = 0; i < 2; ++i) {
        PanelUpdate u;
        u.level = std::numeric_limits<double>::quiet_NaN();
        auto c = s.apply(u);
        EXPECT_TRUE(c.level);
        EXPECT_TRUE(std::isnan(s.level));
    }
}

// The OKLCH text is stored as #7d8792. The padded upper-case form of that colour converts to the
// same text and changes nothing, though the raw strings differ. A blank accent converts to "" and
// so clears the stored colour.
TEST(PanelSnapshot, AccentIsComparedAfterConversion) {
    PanelSnapshot s;
    PanelUpdate first;
    first.accent_color = "oklch(62% 0.02 250)";
    EXPECT_TRUE(s.apply(first).accent_color);
    EXPECT_EQ(s.accent_color, "#7d8792");

    PanelUpdate same;
    same.accent_color = "  #7D8792 ";
    EXPECT_FALSE(s.apply(same).any());

    PanelUpdate cleared;
    cleared.accent_color = " ";
    EXPECT_TRUE(s.apply(cleared).accent_color);
    EXPECT_EQ(s.accent_color, "");
}

// Order is part of the value: the same two pairs swapped count as a change. Each row runs twice,
// first on a bare list through set_if_changed and then through apply, where no flag but the one
// for shortcuts may be raised.
TEST(PanelSnapshot, PairListsCompareByPosition) {
    const std::vector<TextPair> stored = {{"Hold", "Ctrl+Alt"}, {"Toggle", "Super+D"}};
    struct Case {
        const char* what;
        std::vector<TextPair> incoming;
        bool changed;
    };
    const Case cases[] = {
        {"identical", stored, false},
        {"reordered", {stored[1], stored[0]}, true},
        {"second text differs", {{"Hold", "Ctrl+Alt"}, {"Toggle", "Super+E"}}, true},
        {"shorter", {stored[0]}, true},
        {"empty", {}, true},
    };
    for (const auto& c : cases) {
        std::vector<TextPair> target = stored;
        EXPECT_EQ(set_if_changed(target, c.incoming), c.changed) << c.what;
        // A changed list is replaced as a whole, so a shorter one leaves no old pairs at the end.
        EXPECT_EQ(target, c.changed ? c.incoming : stored) << c.what;

        PanelSnapshot s;
        s.shortcuts = stored;
        PanelUpdate u;
        u.shortcuts = c.incoming;
        auto changed = s.apply(u);
        EXPECT_EQ(changed.shortcuts, c.changed) << c.what;
        EXPECT_EQ(changed.any(), c.changed) << c.what;
    }
    // An absent list leaves the target alone, whereas the "empty" row above clears it.
    std::vector<TextPair> target = stored;
    EXPECT_FALSE(set_if_changed(target, std::nullopt));
    EXPECT_EQ(target, stored);
}

TEST(PanelSnapshot, ModesAloneChangeOnlyModesWithNormalisedColours) {
    PanelSnapshot s;
    PanelUpdate u;
    u.modes = std::vector<ModeEntry>{
        {"default", "Plain", "oklch(62% 0.02 250)"}, {"mine", "Mine", ""}, {"odd", "Odd", "red"}};
    auto c = s.apply(u);
    EXPECT_TRUE(c.modes);
    EXPECT_TRUE(c.any());
    PanelChanged only_modes;
    only_modes.modes = true;
    // Comparing the raw bytes checks all flags at once, and a flag added later is covered without
    // being named. It works only while PanelChanged holds plain flags with no padding between
    // them.
    EXPECT_EQ(std::memcmp(&c, &only_modes, sizeof c), 0);
    ASSERT_EQ(s.modes.size(), 3u);
    EXPECT_EQ(s.modes[0], (ModeTriple{"default", "Plain", "#7d8792"}));
    EXPECT_EQ(std::get<2>(s.modes[1]), "");
    EXPECT_EQ(std::get<2>(s.modes[2]), "#5a9ec4");

    // The same modes with colours that convert to the stored ones: no change.
    PanelUpdate again;
    // "blue" replaces "red", but neither is a readable colour and both become #5a9ec4, so the
    // stored triple stays equal.
    again.modes = std::vector<ModeEntry>{
        {"default", "Plain", "#7D8792"}, {"mine", "Mine", " "}, {"odd", "Odd", "blue"}};
    EXPECT_FALSE(s.apply(again).any());
}

// One differing switch is enough to mark the options as changed, and the same two sources in
// another order count as a change too.
TEST(PanelSnapshot, OptionsAndContextSourcesCompareWhole) {
    PanelSnapshot s;
    s.options = {{"polish", true}, {"sounds", false}};
    s.context_sources = {"clipboard", "window"};
    PanelUpdate u;
    u.options = std::vector<OptionPair>{{"polish", true}, {"sounds", true}};
    u.context_sources = std::vector<std::string>{"window", "clipboard"};
    auto c = s.apply(u);
    EXPECT_TRUE(c.options);
    EXPECT_TRUE(c.context_sources);
    EXPECT_EQ(s.context_sources.front(), "window");
}

// Each field is merged on its own: state is in both updates and takes the newer value, word_count
// is only in the older one and survives, level is only in the newer one and is added.
TEST(MergeUpdate, NewerFieldsWinAndOlderOnesSurvive) {
    PanelUpdate pending;
    pending.state = "Recording";
    pending.word_count = 7;
    pending.shortcuts = std::vector<TextPair>{{"Hold", "Ctrl"}};
    PanelUpdate newer;
    newer.state = "Processing";
    newer.level = 0.25;
    // An empty list is still a present value, so it replaces the older shortcuts. Were it skipped
    // as empty, a pending update could never clear a list.
    newer.shortcuts = std::vector<TextPair>{};
    merge_update(pending, newer);
    EXPECT_EQ(pending.state, "Processing");
    EXPECT_EQ(pending.level, 0.25);
    EXPECT_EQ(pending.word_count, 7u);
    ASSERT_TRUE(pending.shortcuts.has_value());
    EXPECT_TRUE(pending.shortcuts->empty());
    EXPECT_FALSE(pending.mode_id.has_value());
}

// What counts is whether a field is present, not what it holds: copied set to false and an empty
// source list each make the update non-empty.
TEST(PanelUpdate, EmptyOnlyWhenEveryFieldIsAbsent) {
    PanelUpdate u;
    EXPECT_TRUE(u.empty());
    u.copied = false;
    EXPECT_FALSE(u.empty());
    PanelUpdate lists;
    lists.context_sources = std::vector<std::string>{};
    EXPECT_FALSE(lists.empty());
}

}  // namespace
}  // namespace orvel::panel_bus
