/*
 * Checks who may call what. Shell commands, named "plugin:name|command", are looked up in the
 * permission tables, while the program's own commands go through a separate check by window label.
 * The tables also decide which addresses may be opened, and the last test covers the glob matching
 * and the test for a shell command's name. Both command checks name the command and the window
 * when they refuse.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace orvel::shell {
namespace {

TEST(Permissions, ShellCommandsPerWindow) {
    const auto t = default_permission_tables();
    EXPECT_EQ(t.manifests.size(), 16u);
    struct Case {
        std::string_view command;
        // Whether each window is expected to be granted the command.
        bool main, overlay;
    };
    const Case cases[] = {
        // Plug-ins: main only.
        {"plugin:notification|notify", true, false},
        {"plugin:updater|check", true, false},
        {"plugin:autostart|enable", true, false},
        {"plugin:deep-link|get_current", true, false},
        {"plugin:opener|open_url", true, false},
        {"plugin:shell|open", true, false},
        // Process launcher: only "open" is granted.
        {"plugin:shell|execute", false, false},
        {"plugin:shell|spawn", false, false},
        // Window and web-view queries for both; changes for neither.
        {"plugin:window|inner_size", true, true},
        {"plugin:window|is_visible", true, true},
        {"plugin:window|toggle_maximize", true, true},
        {"plugin:webview|get_all_webviews", true, true},
        {"plugin:window|set_size", false, false},
        {"plugin:window|show", false, false},
        {"plugin:window|hide", false, false},
        {"plugin:window|create", false, false},
        {"plugin:webview|create_webview", false, false},
        // Events and application queries for both; showing the application for neither.
        {"plugin:event|listen", true, true},
        {"plugin:event|emit_to", true, true},
        {"plugin:app|version", true, true},
        {"plugin:app|app_show", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bool(t.check_shell_command("main", c.command)), c.main) << c.command;
        EXPECT_EQ(bool(t.check_shell_command("overlay", c.command)), c.overlay) << c.command;
        // A label the tables do not know gets nothing, not even the queries granted to both known
        // windows.
        EXPECT_FALSE(t.check_shell_command("elsewhere", c.command)) << c.command;
    }
    auto refused = t.check_shell_command("overlay", "plugin:notification|notify");
    EXPECT_EQ(refused.error().message(),
              "plugin:notification|notify not allowed on window overlay");
    // A command missing from the tables gets a different message from one that exists but is not
    // granted, even on the main window.
    EXPECT_EQ(t.check_shell_command("main", "plugin:window|fly").error().message(),
              "Command plugin:window|fly not found");
}

TEST(Permissions, UrlOpenerAllowList) {
    const auto t = default_permission_tables();
    for (auto ok : {"mailto:team@example.org", "tel:+331234", "http://example.org",
                    "https://example.org/a?b=c"}) {
        EXPECT_TRUE(t.url_allowed(ok)) << ok;
    }
    // Besides foreign schemes, the list holds near misses. The upper-case "HTTPS" fails because
    // the scheme is compared with case, and a space or line break spoils an address whose scheme
    // is allowed.
    for (auto bad : {"file:///etc/passwd", "javascript:alert(1)", "orvel://auth?code=1", "ftp://x",
                     "data:text/html,x", "HTTPS://example.org", "https://example.org/a b",
                     "https://x\n", ""}) {
        EXPECT_FALSE(t.url_allowed(bad)) << bad;
    }
}

TEST(Permissions, ProgramCommandsMainAllOverlayItsOwn) {
    EXPECT_TRUE(check_program_command("main", "get_settings"));
    EXPECT_TRUE(check_program_command("main", "quit_app"));
    EXPECT_TRUE(check_program_command("overlay", "overlay_heartbeat"));
    EXPECT_TRUE(check_program_command("overlay", "get_platform"));
    EXPECT_TRUE(check_program_command("overlay", "set_active_mode"));
    // Saving settings is not among the overlay's commands, and the refusal is worded as for shell
    // commands.
    auto refused = check_program_command("overlay", "save_settings");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Command save_settings not allowed on window overlay");
    EXPECT_FALSE(check_program_command("overlay", "quit_app"));
    // An unknown window is refused even a command that the overlay may use.
    EXPECT_FALSE(check_program_command("other", "get_platform"));
    EXPECT_TRUE(check_program_command("overlay", "set_overlay_shape"));
    // Pins the size of the overlay's list, so that a command added to it shows up here.
    EXPECT_EQ(overlay_program_commands().size(), 25u);
}

TEST(Permissions, Glob) {
    EXPECT_TRUE(glob_match("https://*", "https://a"));
    // The first star takes "XX" and the second "YY".
    EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
    // The pattern has to cover the whole text: no "b" ends "aXXc", so matching its start is not
    // enough.
    EXPECT_FALSE(glob_match("a*b", "aXXc"));
    // A star may also stand for nothing.
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(is_shell_command("plugin:event|listen"));
    // The prefix alone is not enough; the bar before the command's name is needed too.
    EXPECT_FALSE(is_shell_command("plugin:event"));
    EXPECT_FALSE(is_shell_command("get_platform"));
}

}  // namespace
}  // namespace orvel::shell
