// The captured context record and the label, truncation and date helpers.
#include "llm/context.hpp"

#include <gtest/gtest.h>

#include "focus/context_label.hpp"

namespace orvel::llm::context {
namespace {

using Opt = std::optional<std::string>;
using OptView = std::optional<std::string_view>;

// The enabled switch gates everything else. Here both source switches are on while enabled keeps
// its default, and the result must equal an empty record even though a clipboard text was passed
// in.
TEST(CaptureAfterSession, FollowsTheModeSwitches) {
    config::ModeContextConfig off;
    off.read_clipboard = true;
    off.include_system_info = true;
    EXPECT_EQ(capture_context_post_session(off, std::string("clip")), CapturedContext{});

    config::ModeContextConfig on = off;
    on.enabled = true;
    // 1500 characters exceed the limit of 1000, so the text is cut to 1000 and the ellipsis is
    // added on top, giving 1001 characters.
    const auto got = capture_context_post_session(on, std::string(1500, 'a'));
    // Built in steps: g++ 12 misreads a temporary string joined with a
    // literal as an out-of-bounds copy.
    std::string cut(1000, 'a');
    cut += "\u2026";
    EXPECT_EQ(got.clipboard_text, cut);
    ASSERT_TRUE(got.system_info);
    EXPECT_TRUE(got.system_info->starts_with("Date/time: "));
    // After a session only the clipboard and the date line are filled in. The other four fields
    // stay unset even when context is enabled.
    EXPECT_FALSE(got.app_name || got.app_text || got.field_text || got.selected_text);

    // Exactly at the limit, and a limit counted in characters, not bytes.
    EXPECT_EQ(capture_context_post_session(on, std::string(1000, 'a')).clipboard_text,
              std::string(1000, 'a'));
    // Each of these letters takes two bytes in UTF-8, so this is 2000 bytes but 1000 characters. A
    // limit counted in bytes would cut it in half.
    std::string accents;
    for (int i = 0; i < 1000; ++i) accents += "\u00e9";
    EXPECT_EQ(capture_context_post_session(on, accents).clipboard_text, accents);
    // Used as given: not trimmed here.
    EXPECT_EQ(capture_context_post_session(on, std::string("  x  ")).clipboard_text, "  x  ");

    // With enabled still on but both sources off, nothing is captured.
    on.read_clipboard = false;
    on.include_system_info = false;
    EXPECT_EQ(capture_context_post_session(on, std::string("clip")), CapturedContext{});
}

TEST(SystemInfo, FormatAndEnglishWeekdays) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 0 must print as 01. tm_wday is set by
    // hand, because no mktime call derives it from the date.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 4;
    t.tm_wday = 0;
    t.tm_hour = 9;
    t.tm_min = 7;
    EXPECT_EQ(format_system_info(t, -5 * 3600), "Date/time: Sunday, 2026-01-04 09:07 -05:00");
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_wday = 1;
    t.tm_hour = 21;
    t.tm_min = 5;
    EXPECT_EQ(format_system_info(t, 3600), "Date/time: Monday, 2026-12-14 21:05 +01:00");
    // The offset is in seconds: 19800 is five hours and 1800 seconds left over, which print as
    // +05:30.
    EXPECT_EQ(format_system_info(t, 5 * 3600 + 1800), "Date/time: Monday, 2026-12-14 21:05 +05:30");
    const auto now = format_system_info_now();
    // The current time can't be compared exactly, so only the length is checked. The prefix has 11
    // characters, and the rest is a weekday of 6 to 9 letters plus 25 for comma, date, time and
    // offset: 31 to 34.
    EXPECT_GE(now.size(), 11u + 31);
    EXPECT_LE(now.size(), 11u + 34);
}

TEST(Labels, CombineProcessAndWindow) {
    EXPECT_EQ(
        combine_process_and_window_label(OptView("  Firefox.exe "), OptView("Mozilla Firefox")),
        "Mozilla Firefox");
    EXPECT_EQ(combine_process_and_window_label(OptView("code"), OptView("notes.txt - project")),
              "code \u2014 notes.txt - project");
    EXPECT_EQ(combine_process_and_window_label(OptView("Safari.app"), std::nullopt), "Safari");
    // The suffix is removed repeatedly, not just once.
    EXPECT_EQ(combine_process_and_window_label(OptView("tool.exe.exe"), std::nullopt), "tool");
    // A name that is nothing but the suffix ends up empty and a blank title counts as absent, so
    // the result is no label rather than an empty one.
    EXPECT_EQ(combine_process_and_window_label(OptView(".exe"), OptView("   ")), std::nullopt);
    EXPECT_EQ(combine_process_and_window_label(std::nullopt, std::nullopt), std::nullopt);
}

TEST(Labels, ForegroundApp) {
    // Unlike the helper above, this one has a fallback text. It also keeps the .app suffix and
    // doesn't merge a process name that the title repeats.
    EXPECT_EQ(focus::format_context_app_label(std::nullopt, std::nullopt), "Active app");
    EXPECT_EQ(focus::format_context_app_label(OptView("tool.EXE.exe"), std::nullopt), "tool");
    EXPECT_EQ(focus::format_context_app_label(OptView("Safari.app"), OptView("Docs")),
              "Safari.app \u2014 Docs");
    EXPECT_EQ(focus::format_context_app_label(OptView("firefox"), OptView("Firefox")),
              "firefox \u2014 Firefox");
}

TEST(Labels, LinuxSurroundings) {
    // The flag picks the name: true gives the second one, false the first, both trimmed.
    EXPECT_EQ(linux_surroundings_app_label(true, OptView("xterm"), OptView("  COSMIC Files ")),
              "COSMIC Files");
    EXPECT_EQ(linux_surroundings_app_label(false, OptView(" xterm "), OptView("Files")), "xterm");
    EXPECT_EQ(linux_surroundings_app_label(false, OptView("  "), OptView(" ")), std::nullopt);
    EXPECT_EQ(linux_surroundings_app_label(true, std::nullopt, std::nullopt), std::nullopt);
}

TEST(Sources, InFixedOrder) {
    CapturedContext all{"a", "b", "c", "d", "e", "f"};
    EXPECT_EQ(
        overlay_sources_from_captured(all),
        (std::vector<std::string>{"app", "field", "extended", "clipboard", "selection", "system"}));
    CapturedContext blank;
    // White space alone counts as not captured, so "field" is missing from the list.
    blank.field_text = " \n\t ";
    blank.clipboard_text = "x";
    EXPECT_EQ(overlay_sources_from_captured(blank), (std::vector<std::string>{"clipboard"}));
}

TEST(Truncate, CountsCharacters) {
    EXPECT_EQ(truncate_str("abcdef", 3), "abc\u2026");
    EXPECT_EQ(truncate_str("abc", 3), "abc");
    EXPECT_EQ(truncate_str("", 0), "");
    // The ellipsis is not counted in the limit and appears only when something was dropped: at
    // limit 0 an empty text stays empty, while "a" becomes a lone ellipsis.
    EXPECT_EQ(truncate_str("a", 0), "\u2026");
    EXPECT_EQ(truncate_str("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
}

TEST(SingleLine, CollapsesWhiteSpace) {
    // The no-break space counts as white space too, and each run becomes a single space.
    EXPECT_EQ(single_line_context("  a \n\t b\u00a0c  "), "a b c");
    EXPECT_EQ(single_line_context(" \n "), "");
}

}  // namespace
}  // namespace orvel::llm::context
