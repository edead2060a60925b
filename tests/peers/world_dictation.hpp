#pragma once
// What the desktop worlds' tests share: the settings of a local dictation
// (the stand-in engine), a dictation started and stopped through the
// program's own bus service, and the history the program kept.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "history/history.hpp"
#include "peers/desktop_world.hpp"

namespace orvel::test {

// Past the first-run guide; the local engine, the hold key Ctrl+Alt+Space,
// no sounds, no autostart.
config::AppConfig world_dictation_settings();

// Calls a method without arguments of the program's org.orvel.Voice1.
Result<void> call_program(DesktopWorld& world, const std::string& method);

// The history rows of the program's data folder, newest first.
Result<std::vector<history::HistoryEntry>> world_history(const WorldProgram& program);

// Speaks `phrase` into the world's microphone during a recording started
// and stopped with ToggleRecording; the text of the history row it made.
// `while_recording` runs once the speech is in, before the stop.
Result<std::string> dictate_through_bus(
    DesktopWorld& world, WorldProgram& program, const std::string& phrase,
    const std::function<void()>& while_recording = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(180));

}  // namespace orvel::test

namespace orvel::test {

// What the world's portal offers.
struct PortalFacts {
    bool global_shortcuts = false;
    std::uint32_t global_shortcuts_version = 0;
    bool remote_desktop = false;
    std::uint32_t remote_desktop_version = 0;
    bool connect_to_eis = false;
    bool notify_keysym = false;
};
Result<PortalFacts> portal_facts(DesktopWorld& world);

// The checks every world's smoke test makes of itself (gtest failures):
// text typed through the world's keyboard reads back exactly from the
// native editor and the xterm; a held key repeats; the real program starts
// inside, maps its overlay and turns speech from the microphone into text.
void check_typed_text_reads_back(DesktopWorld& world);
void check_held_key_repeats(DesktopWorld& world);
// A screenshot of the whole screen lands as a PNG of the screen's size.
void check_screenshot(DesktopWorld& world, const std::string& name);
void check_program_runs_inside(DesktopWorld& world, const std::string& shot_name);

}  // namespace orvel::test
