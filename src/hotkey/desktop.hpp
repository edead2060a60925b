#pragma once
// The COSMIC start-up fix that lets X11 clients see key combinations typed in Wayland
// windows, so hold-to-dictate works there too.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::hotkey {

inline constexpr std::string_view kPlatformHotkeyTarget = "orvel_voice::platform_hotkey";

// $XDG_CONFIG_HOME when set and not blank, else $HOME/.config.
std::optional<std::filesystem::path> config_home();

// The content written when the setting file has nothing worth keeping.
inline constexpr std::string_view kCosmicEavesdroppingDefault =
    "(\n    keyboard: Combinations,\n    pointer: false,\n)\n";

// The setting text with its keyboard field set to Combinations, every other
// byte kept; none when the keyboard already is Combinations or All. A text
// with no recognisable record is replaced by the default content.
std::optional<std::string> cosmic_eavesdropping_with_keyboard(std::string_view current);

// On COSMIC: makes the compositor's xwayland_eavesdropping keyboard setting
// Combinations (or keeps All). True only when it wrote the file now.
bool ensure_cosmic_xwayland_eavesdropping();

}  // namespace orvel::hotkey
