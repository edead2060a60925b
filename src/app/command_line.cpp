#include "app/command_line.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "app/automation.hpp"

namespace orvel::app {
namespace {

// GTK reads these itself (gtk_init); a desktop may pass them.
bool gtk_option(std::string_view arg) {
    constexpr std::array<std::string_view, 5> kPrefixes = {"--gtk-", "--gdk-", "--display",
                                                           "--class", "--name"};
    for (auto prefix : kPrefixes)
        if (arg.starts_with(prefix)) return true;
    return arg == "--g-fatal-warnings";
}

}  // namespace

std::string usage_text() {
    return fmt::format(
        "Usage: orvel-voice [OPTION] [URL...]\n"
        "Voice dictation for Linux desktops: hold or toggle a hotkey, speak, and the\n"
        "text is typed into the window that had the focus.\n"
        "\n"
        "Options:\n"
        "  --help          show this help and exit\n"
        "  --version       show the version and exit\n"
        "  {}    let WebKitWebDriver control the windows (only with\n"
        "                  ORVEL_ALLOW_AUTOMATION=1 in the environment)\n"
        "\n"
        "A URL of the orvel: scheme (a sign-in callback) is handed to the running\n"
        "instance. Starting the program again shows its settings window.\n"
        "\n"
        "Environment:\n"
        "  ORVEL_CONFIG_DIR     keep every file of the program in this folder\n"
        "                       instead of ~/.orvel\n"
        "  ORVEL_LATENCY_DEBUG  1: write each dictation's timing to\n"
        "                       latency-trace.log in the data folder\n",
        kAutomationFlag);
}

std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") return CommandLineAnswer{0, usage_text(), {}};
        if (arg == "--version")
            return CommandLineAnswer{0, fmt::format("orvel-voice {}\n", ORVEL_VERSION_TEXT), {}};
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!arg.starts_with('-') || arg == kAutomationFlag || gtk_option(arg)) continue;
        return CommandLineAnswer{
            2, {}, fmt::format("orvel-voice: unknown option '{}'\n\n{}", arg, usage_text())};
    }
    return std::nullopt;
}

}  // namespace orvel::app
