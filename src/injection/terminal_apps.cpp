/*
 * Decides whether an application name belongs to a known terminal emulator by reducing it to a
 * lower-case last path component and looking that up in a fixed list. It keeps no state, and the
 * list entries must be lower case to match.
 */
#include "injection/terminal_apps.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

namespace orvel::injection {
namespace {

// Process names and application ids, lower case.
constexpr std::string_view kTerminals[] = {
    "alacritty",
    "aterm",
    "blackbox",
    "com.mitchellh.ghostty",
    "com.raggesilver.blackbox",
    "com.system76.cosmicterm",
    "contour",
    "cool-retro-term",
    "cosmic-term",
    "deepin-terminal",
    "eterm",
    "foot",
    "footclient",
    "ghostty",
    "gnome-console",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "hyper",
    "io.elementary.terminal",
    "kgx",
    "kitty",
    "koi8rxterm",
    "konsole",
    "lilyterm",
    "lxterm",
    "lxterminal",
    "mate-terminal",
    "mlterm",
    "org.gnome.console",
    "org.gnome.ptyxis",
    "org.gnome.terminal",
    "org.kde.konsole",
    "org.kde.yakuake",
    "org.wezfurlong.wezterm",
    "pantheon-terminal",
    "ptyxis",
    "qterminal",
    "rio",
    "roxterm",
    "rxvt",
    "sakura",
    "st",
    "tabby",
    "terminator",
    "terminology",
    "termite",
    "tilda",
    "tilix",
    "urxvt",
    "urxvtc",
    "urxvtd",
    "uxterm",
    "wezterm",
    "wezterm-gui",
    "x-terminal-emulator",
    "xfce4-terminal",
    "xterm",
};

}  // namespace

// For example, /usr/bin/Konsole/ loses its final slash, then its directories, and matches as
// konsole. An empty name, or one made only of slashes, gives false.
bool is_terminal_emulator(std::string_view app_name) {
    while (!app_name.empty() && app_name.back() == '/') app_name.remove_suffix(1);
    if (const auto slash = app_name.rfind('/'); slash != std::string_view::npos)
        app_name.remove_prefix(slash + 1);
    std::string name(app_name);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // plain char may hold for non-ASCII bytes.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Compares whole names, so the short entry st does not match steam.
    return std::find(std::begin(kTerminals), std::end(kTerminals), name) != std::end(kTerminals);
}

}  // namespace orvel::injection
