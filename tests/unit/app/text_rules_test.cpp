// Text rules of start-up: the settings announcement, desktop-entry texts,
// Exec quoting, names made from process names, and the latency trace line.
#include <gtest/gtest.h>

#include "app/app_info.hpp"
#include "app/linux_protocol.hpp"
#include "commands/settings_updated.hpp"
#include "common/text.hpp"
#include "config/latency_trace.hpp"
#include "shell/desktop_entry.hpp"

namespace orvel::app {
namespace {

TEST(SettingsAnnouncement, BuildFlagsOnACopy) {
    config::AppConfig stored;
    // Set on purpose: the announcement below must work the flag out itself rather than pass on the
    // stored one.
    stored.telemetry_forced = true;
    stored.privacy.telemetry_enabled = false;
    // Before the agreements nothing is forced, even in a pre-release build.
    auto unagreed = commands::settings_announcement(stored, "1.0.0-beta.5");
    EXPECT_TRUE(unagreed.beta_build);
    EXPECT_FALSE(unagreed.telemetry_forced);
    EXPECT_FALSE(unagreed.privacy.telemetry_enabled);
    stored.agreements_accepted = true;
    // With the agreements accepted, a pre-release version turns telemetry on in the announcement
    // although the stored setting is off.
    auto pre = commands::settings_announcement(stored, "1.0.0-beta.5");
    EXPECT_TRUE(pre.beta_build);
    EXPECT_TRUE(pre.telemetry_forced);
    EXPECT_TRUE(pre.privacy.telemetry_enabled);
    // The forced value must not reach the stored settings, or the user's own choice would be lost.
    EXPECT_FALSE(stored.privacy.telemetry_enabled);

    // The same settings under a release version: nothing is forced and the user's "off" is
    // announced.
    auto release = commands::settings_announcement(stored, "1.0.0");
    EXPECT_FALSE(release.beta_build);
    EXPECT_FALSE(release.telemetry_forced);
    EXPECT_FALSE(release.privacy.telemetry_enabled);
    // A hyphen with nothing after it does not make a pre-release.
    EXPECT_FALSE(commands::settings_announcement(stored, "1.0.0-").beta_build);
}

TEST(DesktopEntries, HandlerDecoration) {
    using linux_protocol::decorate_handler_desktop;
    // An empty Name is filled in where it stands, while the missing Icon goes to the end.
    EXPECT_EQ(
        decorate_handler_desktop("[Desktop Entry]\nName=\nExec=x %u\n", "Orvel", "orvel-voice"),
        "[Desktop Entry]\nName=Orvel\nExec=x %u\nIcon=orvel-voice\n");
    // A finished entry comes back unchanged, so the decoration can be repeated without piling up
    // lines.
    const std::string done = "[Desktop Entry]\nName=Orvel\nIcon=orvel-voice\n";
    EXPECT_EQ(decorate_handler_desktop(done, "Orvel", "orvel-voice"), done);
    EXPECT_EQ(decorate_handler_desktop("[Desktop Entry]\r\nName=Orvel\r\nIcon=orvel-voice\r\n",
                                       "Orvel", "orvel-voice"),
              done);
    EXPECT_EQ(decorate_handler_desktop("", "Orvel", "orvel-voice"),
              "Name=Orvel\nIcon=orvel-voice\n");
    // Name[de] is a different key and stays. Both plain Name lines are replaced, and the last line
    // gets the line feed it lacked.
    EXPECT_EQ(decorate_handler_desktop("Name[de]=X\nName=a\nName=b", "Orvel", "i"),
              "Name[de]=X\nName=Orvel\nName=Orvel\nIcon=i\n");
}

TEST(DesktopEntries, SchemeClaims) {
    using linux_protocol::desktop_advertises_orvel_scheme;
    using linux_protocol::strip_mimetype_from_desktop;
    EXPECT_TRUE(desktop_advertises_orvel_scheme(
        "[Desktop Entry]\nMimeType=text/plain;x-scheme-handler/orvel;\n"));
    // Key and scheme are matched without regard to case.
    EXPECT_TRUE(desktop_advertises_orvel_scheme("MIMETYPE=X-SCHEME-HANDLER/ORVEL\n"));
    EXPECT_FALSE(desktop_advertises_orvel_scheme("MimeType=text/plain;\n"));
    // A leading space makes it a different line, and in the next check the scheme stands under
    // another key; neither is a claim.
    EXPECT_FALSE(desktop_advertises_orvel_scheme(" MimeType=x-scheme-handler/orvel\n"));
    EXPECT_FALSE(desktop_advertises_orvel_scheme("Comment=x-scheme-handler/orvel\n"));
    // Removes every MimeType line whatever its case, not just the first.
    EXPECT_EQ(strip_mimetype_from_desktop("[Desktop Entry]\nmimetype=a\nName=O\nMimeType=b"),
              "[Desktop Entry]\nName=O\n");
}

TEST(DesktopEntries, ExecArgumentQuoting) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Two layers of escaping apply: that of a quoted Exec argument, then that of a desktop-entry
    // string, which doubles each backslash. So a quote becomes \" and then \\", and one backslash
    // becomes two and then four. A percent sign is doubled because alone it would start a field
    // code.
    const Case cases[] = {
        {"/usr/bin/orvel-voice", R"("/usr/bin/orvel-voice")"},
        {"/opt/My Apps/orvel", R"("/opt/My Apps/orvel")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$b`c", R"("/a\\$b\\`c")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/x", R"("/100%%/x")"},
    };
    for (const auto& c : cases) {
        auto r = shell::desktop_exec_argument(c.in);
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(*r, c.out) << c.in;
    }
    // Control characters are refused, not escaped: a line feed in the path would end the Exec line
    // and start another key.
    for (const char* bad : {"/a\nExec=/bin/evil", "/a\tb", "/a\rb", "/a\x7f"})
        EXPECT_FALSE(shell::desktop_exec_argument(bad)) << bad;
}

TEST(AppNames, CapitalizeProcessName) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Hyphens and underscores separate words, and a final ".exe" goes in either case. Only first
    // letters are raised and the rest is kept, so NOTEPAD stays in capitals. Raising can lengthen
    // the text: "ß" becomes "SS".
    const Case cases[] = {
        {"google-chrome", "Google Chrome"},
        {"code_oss", "Code Oss"},
        {"mpv", "Mpv"},
        {"tool.exe", "Tool"},
        {"NOTEPAD.EXE", "NOTEPAD"},
        {"my_app-beta", "My App Beta"},
        {"", ""},
        {"  --  ", ""},
        {"\u00dfig", "SSig"},
        {"élan vital", "Élan Vital"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::capitalize_process_name(c.in), c.out) << c.in;
}

TEST(AppNames, ResolveWithoutPath) {
    // Blank input gives no application at all, whereas a bare name below still gives a display
    // name, just without an icon.
    EXPECT_FALSE(app_info::resolve("   \t"));
    auto firefox = app_info::resolve("  firefox ");
    ASSERT_TRUE(firefox);
    EXPECT_EQ(firefox->process_name, "firefox");
    EXPECT_EQ(firefox->display_name, "Firefox");
    EXPECT_FALSE(firefox->icon_png);
}

TEST(LatencyTrace, LineFormatAndEscaping) {
    using namespace std::chrono;
    // 12 s and 345 µs make 12,000,345 µs, the number at the start of the lines below.
    const system_clock::time_point at{seconds(12) + microseconds(345)};
    EXPECT_EQ(config::latency_trace_line(at, "T0"), "12000345\tT0\n");
    // A time before the epoch is written as 0, not as a negative number.
    EXPECT_EQ(config::latency_trace_line(system_clock::time_point{} - seconds(5), "x"), "0\tx\n");
    // Tab and line feed delimit the trace, so inside a label they are escaped, as are the
    // backslash and other control characters.
    EXPECT_EQ(config::latency_trace_line(at, "a\nb\tc\\d\x01"), "12000345\ta\\nb\\tc\\\\d\\x01\n");
}

}  // namespace
}  // namespace orvel::app
