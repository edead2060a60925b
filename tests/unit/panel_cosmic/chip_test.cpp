// What the panel chip shows for each State, its sizes, texts and colours.
#include "chip/chip.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/views.hpp"
#include "chip/styles.hpp"
#include "tree.hpp"

namespace orvel::test {
namespace {

namespace chip = panel_cosmic::chip;
using panel_cosmic::bus::AppletSnapshot;
using Strings = std::vector<std::string>;

// Shared by most tests here. The icon size of 20 is where "@20" and "20x20" in the expected
// strings come from, so another size would change them. No suggested bounds are set, which leaves
// the waveform at its full height.
tk::PanelInfo small_panel() {
    tk::PanelInfo p;
    p.size = tk::PanelSize::S;  // icon size 20
    return p;
}

// Builds the chip for one snapshot and flattens it into strings, one for each element in order.
// The same instant is passed as the start of the recording and as the current time, which is why
// the clock in the recording rows reads 0:00.
Strings chip_elements(const AppletSnapshot& s, bool online = true) {
    const auto panel = small_panel();
    const auto now = std::chrono::steady_clock::now();
    chip::ChipInput in{s, online, 0.3, 0.5f, now, now, panel};
    return describe_tree(chip::chip_view(in));
}

// One row of the table: set changes a default snapshot, and shown is the complete list of elements
// expected from it. The online flag comes last with a default so that only the offline row has to
// give it.
struct Case {
    const char* what;
    std::function<void(AppletSnapshot&)> set;
    Strings shown;
    bool online = true;
};

TEST(ChipView, EachStateShowsItsElements) {
    // The waveform measures 48x32 at the default pill scale; the scale test below multiplies these
    // two numbers.
    const std::string wave = "canvas:Waveform@48x32";
    const std::string stop = "icon:media-playback-stop-symbolic@20";
    const std::string ring = "canvas:ProcessingRing@20x20";
    const std::string check = "canvas:CheckGlyph@20x20";
    const std::string warn = "canvas:WarningGlyph@20x20";
    const Case cases[] = {
        {"recording",
         [](auto& s) {
             s.State = "Recording";
             s.ModeName = "Email";
         },
         {wave, "text:Email", "text:0:00", stop}},
        {"recording, sensitive, status trimmed",
         [](auto& s) {
             // The lock is an element of its own and comes before the status. The spaces at both
             // ends of the status must be gone from the text.
             s.State = "Recording";
             s.SensitiveApp = true;
             s.StatusMessage = "  No sound from the microphone ";
         },
         {wave, "text:🔒", "text:No sound from the microphone", "text:0:00", stop}},
        {"listening command without a name",
         [](auto& s) {
             // Listening gives the same layout as Recording: wave, label, clock, stop button.
             // Without a CommandName the label falls back to the word "Command".
             s.State = "Listening";
             s.SessionKind = "command";
         },
         {wave, "text:✦ Command", "text:0:00", stop}},
        {"command with a name",
         [](auto& s) {
             s.State = "Recording";
             s.SessionKind = "command";
             s.CommandName = "Mail";
         },
         {wave, "text:✦ Mail", "text:0:00", stop}},
        {"voice edit",
         [](auto& s) {
             // A voice edit has the label "Edit" without the ✦ that command sessions carry.
             s.State = "Recording";
             s.SessionKind = "voice_edit";
         },
         {wave, "text:Edit", "text:0:00", stop}},
        {"processing, 1 s",
         [](auto& s) {
             // One second is still too short to show; the count appears from 2 s, as the next row
             // checks.
             s.State = "Processing";
             s.ElapsedSecs = 1;
         },
         {ring, "text:Transcribing…"}},
        {"processing, 2 s",
         [](auto& s) {
             s.State = "Processing";
             s.ElapsedSecs = 2;
         },
         {ring, "text:Transcribing…", "text:2s"}},
        {"processing, slow",
         [](auto& s) {
             // With ExpectedSecs left at its default the slow mark lies at 60 s. This row sits
             // exactly on it and already reads as slow, while 59 s below does not.
             s.State = "Processing";
             s.ElapsedSecs = 60;
         },
         {ring, "text:Still working…", "text:60s"}},
        {"processing, 59 s of 120",
         [](auto& s) {
             s.State = "Processing";
             s.ElapsedSecs = 59;
         },
         {ring, "text:Transcribing…", "text:59s"}},
        {"processing, third attempt past the slow mark",
         [](auto& s) {
             // 90 s is past the slow mark, yet the retry text wins over "Still working…". The
             // seconds are still shown after it.
             s.State = "Processing";
             s.Attempt = 3;
             s.ElapsedSecs = 90;
         },
         {ring, "text:Trying again… (3)", "text:90s"}},
        {"processing, retry in the status",
         [](auto& s) {
             // Attempt is left alone here, so the 2 in the text can only have been read from the
             // status. ElapsedSecs is not set either, hence no seconds.
             s.State = "Processing";
             s.StatusMessage = "Retry 2/3";
         },
         {ring, "text:Trying again… (2)"}},
        {"processing, unreadable retry",
         [](auto& s) {
             // Without the slash the status cannot be read as a retry, and the ordinary text is
             // shown instead of the status itself.
             s.State = "Processing";
             s.StatusMessage = "Retry 2 of 3";
         },
         {ring, "text:Transcribing…"}},
        {"processing, command",
         [](auto& s) {
             // A command replaces "Transcribing…" with its own text, and a voice edit does the
             // same in the next row.
             s.State = "Processing";
             s.SessionKind = "command";
         },
         {ring, "text:✦ Thinking…"}},
        {"processing, voice edit",
         [](auto& s) {
             s.State = "Processing";
             s.SessionKind = "voice_edit";
         },
         {ring, "text:Editing…"}},
        {"cancelling has no seconds",
         [](auto& s) {
             // In Processing, 9 s would add a "9s" element. Cancelling must leave it out.
             s.State = "Cancelling";
             s.ElapsedSecs = 9;
         },
         {ring, "text:Cancelling…"}},
        {"command progress, empty stage",
         [](auto& s) { s.State = "CommandProgress"; },
         {ring, "text:✦ Running command…"}},
        {"command progress, stage",
         [](auto& s) {
             // The stage takes the place of "Running command…" and keeps the ✦ in front.
             s.State = "CommandProgress";
             s.CommandStage = "Reading page";
         },
         {ring, "text:✦ Reading page"}},
        {"answer ready",
         [](auto& s) { s.State = "CommandReview"; },
         {"text:✦ Answer ready · Review"}},
        {"success, copied one word",
         [](auto& s) {
             // Copied changes the verb from "Inserted" to "Copied", and a count of 1 takes the
             // singular "word".
             s.State = "Success";
             s.Copied = true;
             s.WordCount = 1;
         },
         {check, "text:Copied 1 word"}},
        {"success, twelve words",
         [](auto& s) {
             // Copied is not set, so the verb is "Inserted", and 12 takes the plural.
             s.State = "Success";
             s.WordCount = 12;
         },
         {check, "text:Inserted 12 words"}},
        {"success, no count", [](auto& s) { s.State = "Success"; }, {check, "text:Inserted"}},
        {"clipboard fallback",
         [](auto& s) { s.State = "ClipboardFallback"; },
         {check, "text:Copied — paste"}},
        {"error without texts", [](auto& s) { s.State = "Error"; }, {warn, "text:Error"}},
        {"error with a status only",
         [](auto& s) {
             // The status is used only because there is no ErrorMessage; with neither, the row
             // above falls back to "Error".
             s.State = "Error";
             s.StatusMessage = "No microphone";
         },
         {warn, "text:No microphone"}},
        {"needs fix prefers the error",
         [](auto& s) {
             // Both messages are set, so the row shows which one wins: the "x" must not appear.
             // NeedsFix uses the same glyph as Error.
             s.State = "NeedsFix";
             s.ErrorMessage = "Add a key";
             s.StatusMessage = "x";
         },
         {warn, "text:Add a key"}},
        {"idle",
         [](auto& s) {
             // Idle draws the small pill in place of the waveform, with the mode name after it and
             // neither clock nor stop button.
             s.State = "Dormant";
             s.ModeName = "Plain";
         },
         {"pill:23x4", "text:Plain"}},
        {"starting",
         [](auto& s) { s.State = "Starting"; },
         {"pill:23x4", "text:Starting microphone"}},
        {"idle with an empty name",
         [](auto& s) {
             s.State = "Dormant";
             s.ModeName = "";
         },
         {"pill:23x4", "text:"}},
        {"a State in other letter case is idle",
         [](auto& s) {
             // States are compared exactly. A name that does not match is drawn as idle, so
             // "recording" shows the pill and not the waveform.
             s.State = "recording";
             s.ModeName = "Plain";
         },
         {"pill:23x4", "text:Plain"}},
        {"offline", [](auto&) {}, {"icon:orvel-voice@20", "text:Orvel offline"}, false},
    };
    for (const auto& c : cases) {
        // A fresh snapshot for each row keeps the settings of one case out of the next.
        AppletSnapshot s;
        c.set(s);
        // The whole list is compared, so a missing, extra or reordered element fails the row, and
        // the row's name is printed.
        EXPECT_EQ(chip_elements(s, c.online), c.shown) << c.what;
    }
}

TEST(ChipView, PillScaleIsClampedForTheWaveformAndThePill) {
    AppletSnapshot s;
    s.State = "Recording";
    // The scale is held within 0.75 and 1.5. A value of 2.0 acts as 1.5, giving 48 × 1.5 = 72 and
    // 32 × 1.5 = 48; a value of 0.5 acts as 0.75, giving 36x24.
    s.PillScale = 2.0;
    EXPECT_EQ(chip_elements(s)[0], "canvas:Waveform@72x48");
    s.PillScale = 0.5;
    EXPECT_EQ(chip_elements(s)[0], "canvas:Waveform@36x24");
    // The same limits hold for the idle pill of 23x4: 1.5 gives 34.5x6 and 0.75 gives 17.25x3.
    s.State = "Dormant";
    s.PillScale = 2.0;
    EXPECT_EQ(chip_elements(s)[0], "pill:34.5x6");
    s.PillScale = 0.5;
    EXPECT_EQ(chip_elements(s)[0], "pill:17.25x3");
}

TEST(ChipView, ASuggestedHeightLimitsTheWaveformAndSizesTheButton) {
    auto panel = small_panel();
    // The waveform leaves 4 units of the suggested height free: 30 - 4 = 26, which is under the
    // usual 32. A height of 10 would leave only 6, so the lower limit of 12 applies.
    panel.suggested = tk::Bounds{200, 30};
    EXPECT_FLOAT_EQ(chip::chip_metrics(panel, 1.0).wave_height, 26);
    panel.suggested = tk::Bounds{200, 10};
    EXPECT_FLOAT_EQ(chip::chip_metrics(panel, 1.0).wave_height, 12);

    panel_cosmic::app::AppModel m;
    m.core.panel = small_panel();
    m.core.panel.suggested = tk::Bounds{200, 30};
    const auto root = panel_cosmic::app::view(m, std::chrono::steady_clock::now());
    // std::get throws when the node holds another type, so these lines also check the nesting: an
    // Autosize whose first child is a Button.
    const auto& autosize = std::get<tk::Autosize>(root.node);
    EXPECT_EQ(autosize.id, "orvel-autosize-main");
    const auto& button = std::get<tk::Button>(autosize.child.at(0).node);
    // The button follows the suggested height less 2, here 30 - 2. Its side padding of 14 is the
    // pad2 value of size S in the table below.
    EXPECT_EQ(button.height, 28.0f);
    EXPECT_EQ(button.padding, (tk::Padding{0, 14, 0, 14}));
    // Without bounds: S + P1 - 2 = 38.
    m.core.panel.suggested.reset();
    // Size S has an icon of 20 and a pad1 of 20, hence 20 + 20 - 2.
    const auto plain = panel_cosmic::app::view(m, std::chrono::steady_clock::now());
    EXPECT_EQ(std::get<tk::Button>(std::get<tk::Autosize>(plain.node).child.at(0).node).height,
              38.0f);
}

TEST(ChipView, IconSizesFollowThePanelSize) {
    struct SizeCase {
        tk::PanelSize size;
        int custom;
        int icon, pad1, pad2;
    };
    // For the named sizes the pads grow with the icon up to L; XL has a larger icon but keeps the
    // pads of L, 32 and 20. A custom size gives an icon of about half its value: 40 gives 20, and
    // 46 gives 22 rather than 23. At the small end, 8 gives 8 for all three.
    for (const auto c : {SizeCase{tk::PanelSize::XS, 0, 16, 16, 12},
                         {tk::PanelSize::S, 0, 20, 20, 14},
                         {tk::PanelSize::M, 0, 28, 28, 18},
                         {tk::PanelSize::L, 0, 32, 32, 20},
                         {tk::PanelSize::XL, 0, 48, 32, 20},
                         {tk::PanelSize::Custom, 40, 20, 20, 14},
                         {tk::PanelSize::Custom, 46, 22, 22, 15},
                         {tk::PanelSize::Custom, 8, 8, 8, 8}}) {
        tk::PanelInfo p;
        p.size = c.size;
        p.custom = c.custom;
        const auto got = tk::suggested_sizes(p);
        EXPECT_EQ(got.icon, c.icon) << c.custom;
        EXPECT_EQ(got.pad1, c.pad1) << c.custom;
        EXPECT_EQ(got.pad2, c.pad2) << c.custom;
    }
}

TEST(ChipView, AccentComesFromTheSessionOrTheNormalisedColour) {
    struct AccentCase {
        const char* accent;
        const char* kind;
        tk::Rgba expected;
    };
    const tk::Rgba fallback = tk::rgb8(90, 158, 196);
    // Nearly the same colour as fallback, but not the same floats: 90/255 is 0.35294 and this
    // holds 0.353. The two constants are therefore kept apart.
    const tk::Rgba blank{0.353f, 0.62f, 0.769f, 1};
    // Hex digits may be in either case, spaces around them are dropped, and a short form doubles
    // each digit: #ABC is AA BB CC, or 170, 187, 204. In oklch the lightness may be 0.7 or 70, and
    // the function name may be in capitals. The rgb parts are clamped and rounded: 300 becomes
    // 255, -5 becomes 0 and 12.5 becomes 13. In the last two rows the session kind overrides a
    // valid green accent.
    for (const auto& c : {AccentCase{"#5A9EC4", "dictation", fallback},
                          {"#5a9ec4ff", "dictation", fallback},
                          {"  #5a9ec4  ", "dictation", fallback},
                          {"#ABC", "dictation", tk::rgb8(170, 187, 204)},
                          {"5a9ec4", "dictation", fallback},
                          {"#5a9ec", "dictation", fallback},
                          {"", "dictation", blank},
                          {"oklch(0.7 0.1 250)", "dictation", tk::rgb8(0x6d, 0xa3, 0xda)},
                          {"OKLCH(70 0.1 250)", "dictation", tk::rgb8(0x6d, 0xa3, 0xda)},
                          {"rgb(300, -5, 12.5)", "dictation", tk::rgb8(255, 0, 13)},
                          {"#00ff00", "command", tk::rgb8(167, 139, 250)},
                          {"#00ff00", "voice_edit", tk::rgb8(56, 189, 248)}}) {
        AppletSnapshot s;
        s.AccentColor = c.accent;
        s.SessionKind = c.kind;
        EXPECT_EQ(chip::accent_color(s), c.expected) << c.accent << " " << c.kind;
    }
    // SessionKind stays at its default here, so the command colour must come from the
    // CommandReview state alone, again over the green accent.
    AppletSnapshot review;
    review.State = "CommandReview";
    review.AccentColor = "#00ff00";
    EXPECT_EQ(chip::accent_color(review), tk::rgb8(167, 139, 250));
}

TEST(ChipView, ProcessingColoursFollowTheirText) {
    // One snapshot is changed step by step, so the order of the lines matters: the elapsed 8 s set
    // below stay in force for the remaining checks.
    AppletSnapshot s;
    s.State = "Processing";
    EXPECT_EQ(chip::processing_text(s).color, tk::rgb8(255, 255, 255, 0.92f));
    s.ElapsedSecs = 8;
    // Half of the expected time would be 5 s, which is raised to 8. The elapsed 8 s therefore just
    // reach the mark.
    s.ExpectedSecs = 10;  // the slow mark is never below 8 s
    EXPECT_EQ(chip::processing_text(s).text, "Still working…");
    EXPECT_EQ(chip::processing_text(s).color, tk::rgb8(208, 153, 69));
    // 31 halves to 15 in whole seconds, so 8 s are no longer slow and the usual text returns.
    s.ExpectedSecs = 31;  // 15 s
    EXPECT_EQ(chip::processing_text(s).text, "Transcribing…");
    // A second attempt turns the text red even though the wait is not slow.
    s.Attempt = 2;
    EXPECT_EQ(chip::processing_text(s).color, tk::rgb8(224, 97, 92));
    // Attempt goes back to 1 so that the command colour is checked without a retry in play.
    s.Attempt = 1;
    s.SessionKind = "command";
    EXPECT_EQ(chip::processing_text(s).color, tk::rgb8(167, 139, 250));
}

TEST(ChipView, TheClockCountsWholeSecondsFromTheFirstSight) {
    // The time is read once and every start is derived from it, so the results do not depend on
    // how long the test takes.
    const auto now = std::chrono::steady_clock::now();
    using std::chrono::seconds;
    EXPECT_EQ(chip::clock_text(std::nullopt, now), "0:00");
    EXPECT_EQ(chip::clock_text(now - seconds(7), now), "0:07");
    EXPECT_EQ(chip::clock_text(now - seconds(65), now), "1:05");
    // Minutes are not carried into hours: 3660 s is 61 minutes. Seconds are padded to two digits,
    // as in 0:07.
    EXPECT_EQ(chip::clock_text(now - seconds(3660), now), "61:00");
    // A start that lies after the current time counts as zero and does not give a negative clock.
    EXPECT_EQ(chip::clock_text(now + seconds(5), now), "0:00");
}

TEST(ChipStyles, BordersTextAndPillFollowTheirFlags) {
    const tk::Theme theme;
    // With both flags set the border takes the command violet and the text drops to an alpha of
    // 0.55. With both clear the border is a faint white and the text alpha is 0.95.
    const auto both = chip::chip_container_style(true, true);
    EXPECT_EQ(both.border_color, tk::rgb8(167, 139, 250, 0.38f));
    EXPECT_EQ(both.text_color, tk::rgb8(244, 239, 230, 0.55f));
    EXPECT_EQ(both.background, tk::rgb8(23, 21, 15, 0.88f));
    // A radius far larger than half the chip's height gives it fully round ends.
    EXPECT_EQ(both.radii[0], 999);
    const auto plain = chip::chip_container_style(false, false);
    EXPECT_EQ(plain.border_color, tk::rgb8(255, 255, 255, 0.14f));
    EXPECT_EQ(plain.text_color, tk::rgb8(244, 239, 230, 0.95f));
    // The last flag lowers the background's alpha to 0.55 although 1.0 is passed in. The radius is
    // half the height of 4.
    const auto off = chip::accent_pill_style(0.1f, 0.2f, 0.3f, 1.0f, 4, true);
    EXPECT_FLOAT_EQ(off.background->a, 0.55f);
    EXPECT_FLOAT_EQ(off.radii[2], 2);
    EXPECT_EQ(off.border_width, 0);
    // The pill sets no text colour of its own, whereas the container style does.
    EXPECT_FALSE(off.text_color);
    EXPECT_EQ(chip::command_text_style().text_color, tk::rgb8(167, 139, 250));
}

TEST(ChipView, OnlineWithDictationOffDimsTheChipButNeverOffline) {
    const auto panel = small_panel();
    const auto now = std::chrono::steady_clock::now();
    AppletSnapshot s;
    s.DictationEnabled = false;
    // The snapshot has dictation off in both rounds and only online differs, so the change from
    // 0.55 to 0.95 comes from the connection alone.
    for (const bool online : {true, false}) {
        const auto root = chip::chip_view({s, online, 0, 0, std::nullopt, now, panel});
        const auto& outer = std::get<tk::Container>(root.node);
        // The container holds its style as a function of the theme, so the test calls it to get
        // the colours. The arrow needs text_color to be set, which the container style does for
        // both cases.
        EXPECT_EQ(outer.style(tk::Theme{}).text_color->a, online ? 0.55f : 0.95f);
    }
}

}  // namespace
}  // namespace orvel::test
