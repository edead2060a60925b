#pragma once
// The insertion scenarios every desktop world runs against the real program:
// a dictation started over a window (the native editor or the xterm) by
// toggle (the program's bus service, ToggleRecording) or hold (its hotkey
// held through the world's keyboard) puts the dictated text into that
// window byte for byte; a dictation whose window the user left while it
// recorded never types into the other window. Each check is a set of gtest
// assertions.
#include <chrono>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "peers/desktop_world.hpp"

namespace orvel::test {

// How the dictation is started and stopped.
enum class DictationRoad {
    Toggle,  // ToggleRecording on org.orvel.Voice1, twice
    Hold,    // the hold hotkey (Ctrl+Alt+Space) down, then up, on the world's keyboard
};
const char* road_name(DictationRoad road);

// The failure of a hold whose hotkey never reached the program.
inline constexpr const char* kHoldNotHeard = "holding the hotkey did not start a recording";

// Speaks `phrase` into the world's microphone during a dictation started
// and ended by `road`; the text of the history row it made. `while_recording`
// runs once the speech is in, before the end.
Result<std::string> dictate(DesktopWorld& world, WorldProgram& program, DictationRoad road,
                            const std::string& phrase,
                            const std::function<void()>& while_recording = {});

// The window of `kind` opened and in front, one dictation by `road`: the
// window's new text is exactly the dictation's text.
void check_dictation_types_into(DesktopWorld& world, WorldProgram& program, WorldTarget::Kind kind,
                                DictationRoad road, const std::string& phrase);

// A dictation started over the native editor, the xterm brought to the front
// while it records. `restores`: the desktop brings the editor back and the
// text lands there; otherwise the text is kept and offered (on the clipboard,
// the overlay's offer logged). Either way the xterm receives nothing.
void check_window_switch_never_types_elsewhere(DesktopWorld& world, WorldProgram& program,
                                               bool restores, const std::string& phrase);

// The X11 clipboard of the world's Xwayland (the program's windows are X11).
std::string world_clipboard(DesktopWorld& world);

}  // namespace orvel::test
