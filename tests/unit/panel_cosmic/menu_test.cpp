// The popup menu's lines and items for the states a person meets.
#include <gtest/gtest.h>

#include "app/views.hpp"
#include "tree.hpp"

namespace orvel::test {
namespace {

namespace app = panel_cosmic::app;
using Strings = std::vector<std::string>;

// The common starting point: idle and online with three modes, of which "b" is active. Tests
// change only the fields they are about.
app::AppModel online_model() {
    app::AppModel m;
    m.online = true;
    m.snapshot.State = "Dormant";
    m.snapshot.ModeId = "b";
    m.snapshot.ModeName = "Beta";
    m.modes = {{"a", "Alpha", ""}, {"b", "Beta", ""}, {"c", "Gamma", ""}};
    return m;
}

// Flattens the menu into one string for each line, divider or icon, in the order shown.
Strings menu(const app::AppModel& m) {
    return describe_tree(app::menu_view(m, tk::Theme{}));
}

// The mark and the blank are both 16 wide, so the mode names line up whether or not they are
// marked.
const std::string kMark = "icon:object-select-symbolic@16";
const std::string kBlank = "space:16x16";

TEST(MenuView, OfflineOffersOnlyOpenOrvel) {
    app::AppModel m;
    // A mode is given on purpose: it must not appear while the model is offline.
    m.modes = {{"a", "Alpha", ""}};
    EXPECT_EQ(menu(m), (Strings{"text:Orvel offline", "text:Open Orvel to start the daemon",
                                "divider", "text:Open Orvel"}));
}

TEST(MenuView, IdleShowsStartModesAndTheFooter) {
    auto m = online_model();
    EXPECT_EQ(menu(m),
              (Strings{"text:Ready", "text:Beta", "divider", "text:Start recording", "divider",
                       "text:Modes", kBlank, "text:Alpha", kMark, "text:Beta", kBlank, "text:Gamma",
                       "divider", "text:Turn dictation off", "text:Copy last transcription",
                       "text:Open Orvel", "text:Quit Orvel"}));
    // Same model as above with one more field set, so the extra footer item is the only difference
    // looked at.
    m.snapshot.CanRetranscribe = true;
    const auto with_again = menu(m);
    // Counted from the end: the item comes just before "Open Orvel" and "Quit Orvel".
    EXPECT_EQ(with_again[with_again.size() - 3], "text:Transcribe again");
}

TEST(MenuView, DictationOffKeepsModesAndOffersToTurnItOn) {
    auto m = online_model();
    // Turning dictation off changes the headline, removes the start item and flips the footer's
    // toggle. The mode list has to remain.
    m.snapshot.DictationEnabled = false;
    const auto shown = menu(m);
    EXPECT_EQ(shown[0], "text:Dictation off");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "text:Start recording"), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "text:Turn dictation on"), 1);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "text:Modes"), 1);
}

TEST(MenuView, RecordingOffersStopCancelAndAShortFooter) {
    auto m = online_model();
    m.snapshot.State = "Recording";
    // Without modes the expected list has neither the "Modes" heading nor its entries. The footer
    // here also lacks "Copy last transcription" and "Quit Orvel", which the idle menu has.
    m.modes.clear();
    EXPECT_EQ(menu(m),
              (Strings{"text:Recording", "text:Beta", "divider", "text:Stop and insert",
                       "text:Cancel", "divider", "text:Turn dictation off", "text:Open Orvel"}));
}

TEST(MenuView, CommandReviewShowsTheAnswerAndItsActions) {
    auto m = online_model();
    m.modes.clear();
    m.snapshot.State = "CommandReview";
    // The target's name is used twice, in the section's heading and in "Insert into Mail".
    m.snapshot.CommandTargetApp = "Mail";
    m.snapshot.CommandInstruction = "reply politely";
    // The sources are joined with a middle dot into one line.
    m.snapshot.ContextSources = {"clipboard", "window"};
    m.snapshot.CommandResultText = "Dear Sam";
    // Set to show that it adds nothing here: the expected footer has no "Transcribe again", unlike
    // the idle one.
    m.snapshot.CanRetranscribe = true;
    EXPECT_EQ(menu(m), (Strings{"text:Answer ready · Review", "text:Beta", "divider",
                                "text:✦ Command  →  Mail", "text:“reply politely”",
                                "text:Context: clipboard · window", "text:Dear Sam",
                                "text:Insert into Mail", "text:Copy answer", "text:Dismiss",
                                "text:Hold shortcut to refine with your voice", "divider",
                                "text:Turn dictation off", "text:Copy last transcription",
                                "text:Open Orvel", "text:Quit Orvel"}));
}

TEST(MenuView, CommandProgressWithoutAStage) {
    auto m = online_model();
    m.modes.clear();
    m.snapshot.State = "CommandProgress";
    // The name replaces "Command" in the section's heading. With no stage set, "Running command…"
    // appears twice, as the headline and as the progress line.
    m.snapshot.CommandName = "Search";
    EXPECT_EQ(menu(m), (Strings{"text:Running command…", "text:Beta", "divider", "text:✦ Search",
                                "text:Running command…", "text:Cancel", "divider",
                                "text:Turn dictation off", "text:Open Orvel"}));
}

TEST(MenuView, StateSectionsByState) {
    struct Case {
        const char* state;
        bool can_retranscribe;
        std::string headline;
        Strings section;  // between the header and the next divider
    };
    // For Error the flag decides between retrying and starting anew. "Whatever" stands for a state
    // the menu does not know, which reads as "Ready" like the idle one. For ClipboardFallback only
    // the two paste items belong to the section; "Start recording" comes after a further divider.
    const Case cases[] = {
        {"Error", true, "Could not transcribe", {"text:Retry transcription"}},
        {"Error", false, "Could not transcribe", {"text:Start recording"}},
        {"NeedsFix", false, "Needs attention", {"text:Fix in Orvel"}},
        {"ClipboardFallback", false, "Copied — paste", {"text:Paste now", "text:Dismiss"}},
        {"Processing", false, "Transcribing…", {"text:Cancel"}},
        {"Cancelling", false, "Cancelling…", {"text:Cancel"}},
        {"Starting", false, "Starting microphone", {"text:Start recording"}},
        {"Success", false, "Inserted", {"text:Start recording"}},
        {"SensitiveAppPeek", false, "Sensitive app", {"text:Start recording"}},
        {"Whatever", false, "Ready", {"text:Start recording"}},
    };
    for (const auto& c : cases) {
        auto m = online_model();
        m.modes.clear();
        m.snapshot.State = c.state;
        m.snapshot.CanRetranscribe = c.can_retranscribe;
        const auto shown = menu(m);
        EXPECT_EQ(shown[0], "text:" + c.headline) << c.state;
        Strings section;
        // Entries 0 to 2 are the headline, the mode name and the first divider, so the section
        // starts at 3 and ends before the next divider.
        for (std::size_t i = 3; i < shown.size() && shown[i] != "divider"; ++i)
            section.push_back(shown[i]);
        EXPECT_EQ(section, c.section) << c.state;
    }
}

TEST(MenuView, ItemsEmitTheirMessages) {
    auto m = online_model();
    m.snapshot.State = "ClipboardFallback";
    const auto items = buttons(app::menu_view(m, tk::Theme{}));
    std::vector<std::pair<std::string, std::size_t>> seen;
    // The index tells which kind of message a button sends, and it can be compared without
    // comparing the messages' contents.
    for (const auto& b : items) seen.emplace_back(b.label, b.message.index());
    const auto idx = [](app::Message msg) { return msg.index(); };
    // The order of the buttons is checked along with their messages. The three modes share one
    // kind of message, so this list cannot tell them apart.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{
                        {"Paste now", idx(app::msg::RetryPendingInjection{})},
                        {"Dismiss", idx(app::msg::Cancel{})},
                        {"Start recording", idx(app::msg::ToggleRecording{})},
                        {"Alpha", idx(app::msg::SetActiveMode{})},
                        {"Beta", idx(app::msg::SetActiveMode{})},
                        {"Gamma", idx(app::msg::SetActiveMode{})},
                        {"Turn dictation off", idx(app::msg::ToggleDictation{})},
                        {"Copy last transcription", idx(app::msg::CopyLastTranscription{})},
                        {"Open Orvel", idx(app::msg::OpenMainWindow{})},
                        {"Quit Orvel", idx(app::msg::Quit{})}}));
    // Entry 4 is "Beta", after three action buttons and "Alpha". The id it carries is checked here
    // because the index above says nothing about it.
    EXPECT_EQ(std::get<app::msg::SetActiveMode>(items[4].message).mode_id, "b");
}

TEST(MenuView, AModeIdMatchingNoEntryMarksNone) {
    auto m = online_model();
    // ModeName is still "Beta", so a mark beside that entry would mean that names were compared
    // instead of ids. All three entries get the blank.
    m.snapshot.ModeId = "zzz";
    const auto shown = menu(m);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), kMark), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), kBlank), 3);
}

}  // namespace
}  // namespace orvel::test
