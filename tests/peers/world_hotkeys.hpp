#pragma once
// The desktop worlds' hotkey tests: a dictation started and stopped by the
// program's hotkeys pressed on the world's keyboard (through the
// compositor's own input device, as a user's), with a given window in front.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

// The recordings the chord of `road` started while `silent` was in front
// (the hold chord held and let go; the toggle chord tapped twice), told
// without waiting for something that may never come: a dictation by the
// same road over `heard` (a window whose hotkeys reach the program) follows
// it, and the keys reach the program in the order they were pressed. That
// dictation is typed into `heard` before this returns.
Result<int> recordings_of_chord_over(DesktopWorld& world, WorldProgram& program, HotkeyRoad road,
                                     WorldTarget& silent, WorldTarget& heard);

// A desktop's consent dialog answered on a thread of its own while the
// test goes on (nothing to answer when `answer` is empty); joined at the end.
class AnsweredConsent {
public:
    explicit AnsweredConsent(std::function<Result<void>()> answer);
    ~AnsweredConsent();
    AnsweredConsent(const AnsweredConsent&) = delete;
    AnsweredConsent& operator=(const AnsweredConsent&) = delete;
    // Waits for the answer.
    const Result<void>& result();

private:
    Result<void> result_;
    std::thread thread_;
};

// With the native editor and then an xterm in front, a held and a toggled
// hotkey each start and stop a dictation of the stand-in's phrase, typed
// into that window before the next (gtest failures otherwise), all in one
// start of the program with these options, once its portal road has settled
// (`portal_line` in its log). Each window then holds its two texts and
// nothing the chords typed. `consent` answers the desktop's remote-desktop
// dialog, where the first insertion brings one.
void check_hotkeys_dictate_over_both_windows(DesktopWorld& world,
                                             const WorldProgramOptions& options,
                                             const std::string& portal_line,
                                             const std::function<Result<void>()>& consent = {});

// Plasma's portal opens System Settings (systemsettings://kcm_keys/…) after
// every bind: a stand-in handler of that scheme in the world's home writes
// each address it is opened with into the file returned, one a line.
std::filesystem::path watch_system_settings(DesktopWorld& world);

}  // namespace orvel::test
