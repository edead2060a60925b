// The diagnostics' pure parts: the configuration checks, the test-row queue
// and the Markdown report's layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/config_analyzer.hpp"
#include "diagnostics/key_capture.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/test_rows.hpp"

namespace orvel::diagnostics {
namespace {

using Lines = std::vector<std::string>;

// Both lists are compared whole and in order, so an additional, missing or moved line fails a case
// just as a changed text does.
TEST(ConfigAnalyzer, ChecksTable) {
    struct Case {
        const char* name;
        std::string json;
        std::string mode;
        Lines warnings;
        Lines recommendations;
    };
    const std::string dis = "Dictation is disabled in config — hotkeys will not start recording.";
    const std::string enable = "Enable dictation in Settings or set dictation_enabled to true.";
    const std::string nohot = "No hold or toggle hotkey is configured.";
    const std::string conf = "Configure at least one dictation hotkey in Settings.";
    const std::string win =
        "This hotkey uses the Windows key — ensure Group Policy / registry is not blocking it "
        "(e.g. NoWinKeys).";
    // An array has no settings to look up, so that case shows what is reported when everything is
    // absent: dictation off, mode Both, and a warning for each missing hotkey. A mode that isn't a
    // string becomes Unknown without a warning, while an unexpected string such as "hold" is kept
    // as it is and warned about. "Ctrl++" has two separators but only one named part, so it counts
    // as fewer than two. A hotkey of the wrong type is treated as not set.
    const std::vector<Case> cases = {
        {"array document",
         "[]",
         "Both",
         {dis, nohot, "Recording mode is Both (default) but no hold hotkey is set.",
          "Recording mode is Both (default) but no toggle hotkey is set."},
         {enable, conf}},
        {"numeric mode",
         R"({"dictation_enabled":true,"hotkey":"Ctrl+Space","recording_mode":3})",
         "Unknown",
         {},
         {}},
        {"lower-case mode",
         R"({"dictation_enabled":true,"hotkey":"Ctrl+Space","toggle_dictation_hotkey":"Ctrl+T",
             "recording_mode":"hold"})",
         "hold",
         {"Unexpected recording_mode value: hold"},
         {}},
        {"super space",
         R"({"dictation_enabled":true,"hotkey":"Super+Space","recording_mode":"Hold"})",
         "Hold",
         {},
         {}},
        {"meta alone",
         R"({"dictation_enabled":true,"hotkey":"Meta","recording_mode":"Hold"})",
         "Hold",
         {"Hold hotkey \"Meta\" has fewer than two parts — use modifier+key (e.g. Ctrl+Win)."},
         {win}},
        {"ctrl plus plus",
         R"({"dictation_enabled":true,"hotkey":"Ctrl++","recording_mode":"Hold"})",
         "Hold",
         {"Hold hotkey \"Ctrl++\" has fewer than two parts — use modifier+key (e.g. Ctrl+Win)."},
         {}},
        {"toggle F9",
         R"({"dictation_enabled":true,"toggle_dictation_hotkey":"F9","recording_mode":"Toggle"})",
         "Toggle",
         {"Toggle hotkey \"F9\" has fewer than two parts — use modifier+key."},
         {}},
        {"numeric hotkey is absent",
         R"({"dictation_enabled":true,"hotkey":5,"recording_mode":"Hold"})",
         "Hold",
         {nohot, "Recording mode is Hold but no hold hotkey is set."},
         {conf}},
        {"toggle without hotkey",
         R"({"dictation_enabled":true,"hotkey":"Ctrl+Space","recording_mode":"Toggle"})",
         "Toggle",
         {"Recording mode is Toggle but no toggle hotkey is set."},
         {}},
    };
    for (const auto& c : cases) {
        ConfigAnalysis a = analyze_config_document("~/.orvel/config.json", c.json);
        // Wrong types and odd values inside valid JSON lead to warnings at most; parsing errors
        // are kept for text that isn't JSON.
        EXPECT_TRUE(a.parsing_errors.empty()) << c.name;
        EXPECT_EQ(a.recording_mode, c.mode) << c.name;
        EXPECT_EQ(a.warnings, c.warnings) << c.name;
        EXPECT_EQ(a.recommendations, c.recommendations) << c.name;
    }
}

// When the text can't be parsed, none of the checks from the table report anything: the mode is
// Unknown, the warnings stay empty, and the only advice is about the file itself.
TEST(ConfigAnalyzer, BrokenJsonIsAParsingErrorWithItsAdvice) {
    ConfigAnalysis a = analyze_config_document("~/.orvel/config.json", "{\"hotkey\": ");
    ASSERT_EQ(a.parsing_errors.size(), 1u);
    // Only the prefix is fixed, since the JSON parser's own message follows it.
    EXPECT_TRUE(a.parsing_errors[0].starts_with("Failed to parse JSON: ")) << a.parsing_errors[0];
    EXPECT_TRUE(a.config_exists);
    EXPECT_EQ(a.recording_mode, "Unknown");
    EXPECT_TRUE(a.warnings.empty());
    EXPECT_EQ(
        a.recommendations,
        Lines{"Config may be corrupted. Back up and remove config.json, then restart Orvel."});
}

TEST(TestRows, TheQueueKeepsTheNewest64AndDrainsOnce) {
    (void)drain_diagnostic_test_results();
    // Pushes one row more than the queue holds. Row 0 is dropped to make room, which leaves rows 1
    // to 64, oldest first. The drain before the loop throws away rows that earlier code in the
    // same process may have left, as they would upset the count.
    for (int i = 0; i < 65; ++i) {
        TestResult row;
        row.test_name = "row " + std::to_string(i);
        row.status = "info";
        push_diagnostic_test_result(std::move(row));
    }
    auto rows = drain_diagnostic_test_results();
    ASSERT_EQ(rows.size(), 64u);
    EXPECT_EQ(rows.front().test_name, "row 1");
    EXPECT_EQ(rows.back().test_name, "row 64");
    EXPECT_TRUE(drain_diagnostic_test_results().empty());
}

// A match depends on which keys went down during the window, not on their order or on whether they
// were held together.
TEST(KeyCapture, MatchNeedsEveryPartPressedSomewhereInTheWindow) {
    auto down = [](std::string k) { return TestEvent{"t", "KeyDown", std::move(k)}; };
    auto up = [](std::string k) { return TestEvent{"t", "KeyUp", std::move(k)}; };
    // The control key is already released when AltGr goes down, yet the combination counts; AltGr
    // stands for Alt here, as either side's key stands for Ctrl or Shift.
    EXPECT_TRUE(
        combination_pressed("Ctrl+Alt", {down("ControlLeft"), up("ControlLeft"), down("AltGr")}));
    EXPECT_FALSE(combination_pressed("Ctrl+Alt", {down("ControlRight")}));
    EXPECT_TRUE(combination_pressed("Ctrl+Shift+K",
                                    {down("ShiftRight"), down("ControlLeft"), down("KeyK")}));
    // A release without a press doesn't count, as happens when the key was already down before the
    // window began.
    EXPECT_FALSE(combination_pressed("Ctrl+K", {down("ControlLeft"), up("KeyK")}));
    EXPECT_FALSE(combination_pressed("Ctrl+K", {}));
}

TEST(KeyCapture, AHotkeyTheParserRefusesIsAnsweredAtOnce) {
    // The hour is the capture window. A refused hotkey must return before any waiting starts,
    // otherwise this test would hang for that long.
    auto r = test_hotkey_matching("", std::chrono::hours(1));
    // The refusal is not a failed call: the result is present and carries the parser's message,
    // which is repeated in its error list.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->parsed_successfully);
    ASSERT_TRUE(r->parse_error);
    EXPECT_EQ(r->errors, Lines{"Invalid hotkey string: " + *r->parse_error});
    EXPECT_FALSE(r->would_trigger);
}

// Leaves the desktop, the microphones, the test rows and several flags unset, and the layout test
// relies on that. The quotes in the bound shortcut are there to show how the report escapes them.
DiagnosticReport sample_report() {
    DiagnosticReport r;
    r.timestamp = "2025-03-01T15:05:09+01:00";
    r.system_info.app_version = "1.4.0";
    r.system_info.pid = 42;
    r.system_info.exe_path = "~/bin/orvel-voice";
    r.system_info.orvel_config_path = "~/.orvel/config.json";
    r.system_info.portal_status = "bound";
    r.system_info.portal_bound_shortcuts = {{"hold", "Ctrl \"Space\""}};
    r.summary = "The summary.";
    return r;
}

// Missing data shows up in two ways: some lines stay and print a placeholder such as none or
// system default, while the desktop line and the log section disappear entirely.
TEST(Report, LayoutWithoutRowsDesktopOrDevices) {
    const std::string md = report_markdown(sample_report(), {});
    EXPECT_NE(md.find("- **Arch:** x86_64\n- **Config:** ~/.orvel/config.json (exists: false)\n"),
              std::string::npos)
        << md;
    EXPECT_NE(md.find("- **Audio device setting:** system default\n"), std::string::npos);
    EXPECT_NE(md.find("- **Detected microphones:** none\n"), std::string::npos);
    EXPECT_NE(md.find("serving=false owner_pid=None applet_connected=false"), std::string::npos);
    EXPECT_NE(md.find("- **Modifier-only chords:** []\n"), std::string::npos);
    // The shortcut pair is printed as a quoted tuple, so the quotes inside Ctrl "Space" gain
    // backslashes.
    EXPECT_NE(md.find("bound=[(\"hold\", \"Ctrl \\\"Space\\\"\")]\n"), std::string::npos) << md;
    EXPECT_NE(md.find("## Tests\n\n_No structured test rows were attached._\n\n## Summary\n\n"
                      "The summary.\n"),
              std::string::npos)
        << md;
    EXPECT_EQ(md.find("Desktop / session"), std::string::npos);
    EXPECT_EQ(md.find("## Log excerpt"), std::string::npos);
    EXPECT_TRUE(
        md.starts_with("# Orvel diagnostic report\n\n**Generated:** "
                       "2025-03-01T15:05:09+01:00\n\n## System\n\n"));
}

TEST(Report, RowsAndTheLogExcerptAreRedacted) {
    DiagnosticReport r = sample_report();
    // Only the desktop is set, not the session, so the line below ends in a slash and a space.
    r.system_info.desktop_environment = "GNOME";
    r.system_info.detected_microphones = {"Built-in (default)", "USB [hw:1]"};
    // The last, empty list is the row's recommendations; line by line the report then has no
    // Recommendations heading, which is asserted further down.
    r.tests.push_back({"Key capture",
                       "fail",
                       7,
                       "keys_captured=0 duration_secs=1",
                       {"No keys were captured."},
                       {}});
    // The message mixes ordinary words with a bearer token and a mail address, so the test can
    // tell redaction from dropping the entire line.
    std::vector<app_log::LogEntry> log = {
        {"2025-03-01T14:05:09.123+00:00", "INFO",
         "upload with Authorization: Bearer abc.def-123 for ann@example.com"},
    };
    const std::string md = report_markdown(r, log);
    EXPECT_NE(md.find("- **Desktop / session:** GNOME / \n"), std::string::npos);
    EXPECT_NE(md.find("- **Detected microphones:** Built-in (default); USB [hw:1]\n"),
              std::string::npos);
    EXPECT_NE(md.find("### Key capture\n- **Status:** fail\n- **Duration:** 7 ms\n"
                      "- **Details:** keys_captured=0 duration_secs=1\n- **Errors:**\n"
                      "  - No keys were captured.\n\n"),
              std::string::npos)
        << md;
    EXPECT_EQ(md.find("Recommendations"), std::string::npos);
    // The log's time is cut to hours, minutes and seconds and isn't moved to another zone:
    // 14:05:09.123+00:00 prints as 14:05:09, though the report's own time is at +01:00.
    EXPECT_NE(md.find("## Log excerpt\n\n```\n[14:05:09] [INFO] upload with"), std::string::npos)
        << md;
    // Searches the whole report, so neither text may turn up in any section, not just in the
    // excerpt.
    EXPECT_EQ(md.find("abc.def-123"), std::string::npos) << md;
    EXPECT_EQ(md.find("ann@example.com"), std::string::npos) << md;
}

}  // namespace
}  // namespace orvel::diagnostics
