/*
 * Checks how settings and command events turn into panel updates, and how the first snapshot is
 * built from settings plus readiness. settings_with_modes returns a new three-mode configuration
 * on each call, so a test can change its own without touching another's. Many checks are about
 * absent fields: an update has to leave out what its source knows nothing of, because a filled
 * field replaces what the panel holds.
 */
#include "panel_bus/mirror.hpp"

#include <gtest/gtest.h>

#include "config/mode_catalog.hpp"

namespace orvel::panel_bus {
namespace {

config::DictationMode mode(std::string id, std::string name, std::string accent,
                           bool improve = false) {
    config::DictationMode m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.accent_color = std::move(accent);
    m.improve_enabled = improve;
    return m;
}

// The accents cover a set colour, an empty one and a blank one; the last two both take the default
// for their mode id. Only email, the active mode, has improve on, so the "polish" option shows
// which mode it was read from.
config::AppConfig settings_with_modes() {
    config::AppConfig s;
    s.modes = {mode("default", "Standard", "#112233"), mode("email", "Email", "", true),
               mode("mine", "Mine", "   ")};
    s.active_mode_id = "email";
    return s;
}

TEST(UpdateFromConfig, ModesAndActiveModeWithDefaults) {
    auto u = update_from_config(settings_with_modes());
    EXPECT_EQ(u.mode_id, "email");
    EXPECT_EQ(u.mode_name, "Email");
    EXPECT_EQ(u.accent_color, config::default_accent_for_mode_id("email"));
    ASSERT_TRUE(u.modes);
    ASSERT_EQ(u.modes->size(), 3u);
    // The stored name "Standard" is not passed on: the mode with id "default" is shown as "Plain".
    EXPECT_EQ((*u.modes)[0], (ModeEntry{"default", "Plain", "#112233"}));
    EXPECT_EQ((*u.modes)[2].accent_color, config::default_accent_for_mode_id("mine"));
    // Settings say nothing of a running session, so these live fields stay absent. Filled with
    // defaults, they would reset the level or state whenever a setting changed during a recording.
    EXPECT_FALSE(u.state || u.level || u.sensitive_app || u.can_retranscribe || u.copied);
    ASSERT_TRUE(u.options);
    EXPECT_EQ(*u.options, (std::vector<OptionPair>{
                              {"polish", true}, {"quiet-apps", false}, {"sounds", false}}));
}

// An active id that names no mode: the mode in force is "default", as the
// pipeline and the overlay see it; with no "default" either, the built-in one.
TEST(UpdateFromConfig, UnknownActiveModeShowsTheModeInForce) {
    auto s = settings_with_modes();
    s.active_mode_id = "gone";
    auto u = update_from_config(s);
    // The unknown id goes out as stored, while name, colour and options come from the mode in
    // force.
    EXPECT_EQ(u.mode_id, "gone");
    EXPECT_EQ(u.mode_name, "Plain");
    EXPECT_EQ(u.accent_color, "#112233");
    EXPECT_EQ(config_options(s)[0], (OptionPair{"polish", false}));
    // Writing follows the same choice as reading: the option lands in modes[0], the "default"
    // mode, not in email.
    EXPECT_TRUE(apply_option(s, "polish", true));
    EXPECT_TRUE(s.modes[0].improve_enabled);

    // Now email comes first and has improve on, yet "polish" still reads false: the built-in mode
    // is used, not the first in the list. It has no stored entry to write to, so apply_option
    // refuses.
    s.modes.erase(s.modes.begin());
    u = update_from_config(s);
    EXPECT_EQ(u.mode_name, "Plain");
    EXPECT_EQ(u.accent_color, config::default_accent_for_mode_id("default"));
    EXPECT_EQ(config_options(s)[0], (OptionPair{"polish", false}));
    EXPECT_FALSE(apply_option(s, "polish", true));
}

// The return value tells whether the id is known, not whether anything changed: "sounds" starts as
// false and setting it to false is still accepted. Ids are matched with their case, so "Sounds" is
// refused.
TEST(ApplyOption, StoresKnownIdsEvenWhenUnchanged) {
    auto s = settings_with_modes();
    struct Case {
        const char* id;
        bool on;
        bool accepted;
    };
    const Case cases[] = {{"sounds", false, true},    {"sounds", true, true},
                          {"quiet-apps", true, true}, {"polish", false, true},
                          {"Sounds", false, false},   {"", true, false}};
    for (const auto& c : cases) EXPECT_EQ(apply_option(s, c.id, c.on), c.accepted) << c.id;
    // The rows share one configuration, so "sounds" keeps the true of the second row. "polish"
    // went to modes[1], the active mode, where it had been true.
    EXPECT_TRUE(s.notifications.sound_enabled);
    EXPECT_TRUE(s.duck_other_audio_during_dictation);
    EXPECT_FALSE(s.modes[1].improve_enabled);
}

// Labels keep a hotkey as written, "Shift+Ctrl", while chords put the modifiers in a fixed order,
// "Ctrl+Shift". "Ctrl+Space" holds a key that is no modifier, so it has a label but no chord; the
// language toggle has a chord but no label. With no recording mode set, both dictation hotkeys are
// listed.
TEST(HotkeyLists, RecordingModePicksTheDictationHotkeys) {
    struct Case {
        const char* what;
        std::optional<config::RecordingMode> mode;
        std::vector<TextPair> labels;
        std::vector<TextPair> chords;
    };
    const Case cases[] = {
        {"unset",
         std::nullopt,
         {{"Hold to dictate", "Shift+Ctrl"},
          {"Start / stop", "Ctrl+Alt"},
          {"Ask Orvel", "Ctrl+Space"}},
         {{"hold", "Ctrl+Shift"}, {"toggle", "Ctrl+Alt"}, {"language-toggle", "Alt"}}},
        {"hold",
         config::RecordingMode::Hold,
         {{"Hold to dictate", "Shift+Ctrl"}, {"Ask Orvel", "Ctrl+Space"}},
         {{"hold", "Ctrl+Shift"}, {"language-toggle", "Alt"}}},
        {"toggle",
         config::RecordingMode::Toggle,
         {{"Start / stop", "Ctrl+Alt"}, {"Ask Orvel", "Ctrl+Space"}},
         {{"toggle", "Ctrl+Alt"}, {"language-toggle", "Alt"}}},
    };
    for (const auto& c : cases) {
        config::AppConfig s;
        s.recording_mode = c.mode;
        s.hotkey = "Shift+Ctrl";
        s.toggle_dictation_hotkey = "Ctrl+Alt";
        // The padding is trimmed, giving the chord "Alt". The blank hotkey and the absent one
        // below yield no entry in either list.
        s.language_toggle_hotkey = "  Alt ";
        s.mode_cycle_hotkey = "  ";
        s.voice_edit_hotkey = std::nullopt;
        s.ask_orvel_hotkey = "Ctrl+Space";
        EXPECT_EQ(config_shortcut_labels(s), c.labels) << c.what;
        EXPECT_EQ(config_modifier_chords(s), c.chords) << c.what;
    }
}

// Words are runs of text between blanks, so the padded "two words" counts 2 and a text of blanks
// 0. A missing target app becomes "" in a review, which clears an older one, but stays absent in a
// progress update, which keeps it.
TEST(CommandUpdates, ReviewCountsWordsAndProgressKeepsOptionals) {
    auto review = update_from_command_review("Summarise", "make it short", "  two   words  ",
                                             std::nullopt, std::nullopt);
    EXPECT_EQ(review.state, "CommandReview");
    EXPECT_EQ(review.word_count, 2u);
    EXPECT_EQ(review.command_target_app, "");
    EXPECT_FALSE(review.context_sources);
    EXPECT_FALSE(review.expected_secs);
    EXPECT_EQ(
        update_from_command_review("a", "b", "   ", "Mail", std::vector<std::string>{}).word_count,
        0u);

    auto progress = update_from_command_progress("Summarise", "short", "Thinking", {}, std::nullopt,
                                                 std::nullopt);
    EXPECT_EQ(progress.state, "CommandProgress");
    EXPECT_EQ(progress.status_message, "Thinking");
    EXPECT_FALSE(progress.command_result_text);
    EXPECT_FALSE(progress.command_target_app);
    ASSERT_TRUE(progress.context_sources);
    EXPECT_TRUE(progress.context_sources->empty());
}

TEST(InitialSnapshot, DisabledDictationShowsHiddenWithSettings) {
    auto s = settings_with_modes();
    s.dictation_enabled = false;
    s.pill_scale = 1.25;
    // An unknown device state does not count as a missing microphone: with it the enabled snapshot
    // below is "Dormant", and only the state none leads to "NeedsFix".
    const auto unknown = voice::kept_readiness(audio::InputDevicesSeen::unknown);
    auto snap = initial_snapshot(s, true, unknown);
    EXPECT_EQ(snap.state, "Hidden");
    EXPECT_FALSE(snap.dictation_enabled);
    EXPECT_EQ(snap.pill_scale, 1.25);
    EXPECT_EQ(snap.modes.size(), 3u);
    // The call passes true here as it does below, but the flag is held at false while dictation is
    // off.
    EXPECT_FALSE(snap.sensitive_app);

    // With a ready engine the idle state is "Dormant", not a fix.
    s.dictation_enabled = true;
    s.stt_config.provider = "groq";
    s.stt_config.mode = config::STTMode::Cloud;
    s.provider_keys["groq"] = "gsk-test-key";
    auto idle = initial_snapshot(s, true, unknown);
    EXPECT_EQ(idle.state, "Dormant");
    EXPECT_TRUE(idle.sensitive_app);
    EXPECT_EQ(idle.mode_name, "Email");
    // Seven characters are "#" and six digits. The email mode has no colour of its own, so this
    // shows that its default was filled in.
    EXPECT_EQ(idle.accent_color.size(), 7u);

    // A look that found no microphone: the applets start with the fix.
    auto fix = initial_snapshot(s, true, voice::kept_readiness(audio::InputDevicesSeen::none));
    EXPECT_EQ(fix.state, "NeedsFix");
    EXPECT_EQ(fix.needs_fix_code, "no_input_device");
}

}  // namespace
}  // namespace orvel::panel_bus
