#pragma once
// The desktop worlds' hotkey tests: a dictation started and stopped by the
// program's hotkeys pressed on the world's keyboard (through the
// compositor's own input device, as a user's), with a given window in front.
#include <chrono>
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "peers/desktop_world.hpp"

namespace orvel::test {

// The hold chord of world_dictation_settings() and the toggle chord these
// settings add.
inline constexpr const char* kWorldHoldChord = "ctrl+alt+space";
inline constexpr const char* kWorldToggleChord = "ctrl+alt+j";

// world_dictation_settings() with the toggle hotkey Ctrl+Alt+J too.
config::AppConfig world_hotkey_settings();

enum class HotkeyRoad {
    Hold,    // the chord held through the speech
    Toggle,  // the chord tapped before and after it
};

// Speaks `phrase` into a recording the hotkey starts and stops; the text of
// the history row it made. Fails when the press starts no recording.
Result<std::string> dictate_with_hotkey(
    DesktopWorld& world, WorldProgram& program, HotkeyRoad road, const std::string& phrase,
    std::chrono::milliseconds timeout = std::chrono::seconds(180));

// Whether a press of the hold chord starts a recording within `limit` (the
// chord is let go again either way).
bool hold_chord_starts_recording(DesktopWorld& world, WorldProgram& program,
                                 std::chrono::milliseconds limit);

// With the native editor and then an xterm in front, a held and a toggled
// hotkey each start and stop a dictation of the stand-in's phrase (gtest
// failures otherwise), each in its own start of the program with these
// options, once its portal road has settled (`portal_line` in its log). The
// text is checked in the history row: which window it then reaches, and a
// consent the insertion may wait for, are the insertion's affair.
void check_hotkeys_dictate_over_both_windows(DesktopWorld& world,
                                             const WorldProgramOptions& options,
                                             const std::string& portal_line);

// Plasma's portal opens System Settings (systemsettings://kcm_keys/…) after
// every bind: a stand-in handler of that scheme in the world's home writes
// each address it is opened with into the file returned, one a line.
std::filesystem::path watch_system_settings(DesktopWorld& world);

}  // namespace orvel::test
