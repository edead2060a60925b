#include "peers/world_hotkeys.hpp"

#include <gtest/gtest.h>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "peers/world_dictation.hpp"

namespace orvel::test {
namespace {

constexpr const char* kRecordingStarted = "Audio recording started";

Result<void> hotkey_edge(DesktopWorld& world, HotkeyRoad road, bool start) {
    if (road == HotkeyRoad::Toggle) return world.keyboard().tap(kWorldToggleChord);
    return start ? world.keyboard().press(kWorldHoldChord)
                 : world.keyboard().release(kWorldHoldChord);
}

}  // namespace

config::AppConfig world_hotkey_settings() {
    auto settings = world_dictation_settings();
    settings.toggle_dictation_hotkey = "Ctrl+Alt+J";
    return settings;
}

Result<std::string> dictate_with_hotkey(DesktopWorld& world, WorldProgram& program, HotkeyRoad road,
                                        const std::string& phrase,
                                        std::chrono::milliseconds timeout) {
    const auto audio = world.speech_bytes(phrase);
    auto before = world_history(program);
    if (!before) return fail(before.error());
    const auto rows_before = before->size();
    const auto started_before = occurrences(program.log_text(), kRecordingStarted);
    world.pipewire().drain_microphone();
    if (auto r = hotkey_edge(world, road, true); !r) return fail(r.error());
    if (!wait_until(
            [&] { return occurrences(program.log_text(), kRecordingStarted) > started_before; },
            timeout, std::chrono::milliseconds(100))) {
        (void)hotkey_edge(world, road, false);
        return fail("the hotkey started no recording");
    }
    if (!world.pipewire().feed_bytes(audio, std::chrono::seconds(30)))
        return fail("the microphone did not take the speech");
    if (!world.pipewire().wait_microphone_took_all(std::chrono::seconds(30)))
        return fail("the microphone did not take all of the speech");
    if (auto r = hotkey_edge(world, road, false); !r) return fail(r.error());
    std::string text;
    const bool kept = wait_until(
        [&] {
            auto rows = world_history(program);
            if (!rows || rows->size() <= rows_before) return false;
            text = rows->front().text;
            return true;
        },
        timeout, std::chrono::milliseconds(300));
    if (!kept) return fail("no history row came of the dictation");
    return text;
}

bool hold_chord_starts_recording(DesktopWorld& world, WorldProgram& program,
                                 std::chrono::milliseconds limit) {
    const auto started_before = occurrences(program.log_text(), kRecordingStarted);
    if (!world.keyboard().press(kWorldHoldChord)) return false;
    const bool started = wait_until(
        [&] { return occurrences(program.log_text(), kRecordingStarted) > started_before; }, limit,
        std::chrono::milliseconds(100));
    (void)world.keyboard().release(kWorldHoldChord);
    return started;
}

void check_hotkeys_dictate_over_both_windows(DesktopWorld& world,
                                             const WorldProgramOptions& options,
                                             const std::string& portal_line) {
    auto editor = world.open_editor();
    ASSERT_TRUE(editor) << editor.error().to_string();
    auto xterm = world.open_xterm();
    ASSERT_TRUE(xterm) << xterm.error().to_string();
    for (bool native : {true, false}) {
        for (HotkeyRoad road : {HotkeyRoad::Hold, HotkeyRoad::Toggle}) {
            const std::string what = std::string(road == HotkeyRoad::Hold ? "held" : "toggled") +
                                     " over the " + (native ? "native editor" : "xterm");
            auto program = world.start_program(options);
            ASSERT_TRUE(program) << what << ": " << program.error().to_string();
            auto& p = **program;
            ASSERT_TRUE(p.log_has(portal_line, std::chrono::seconds(120))) << what << "\n"
                                                                           << p.log_text();
            ASSERT_TRUE((native ? *editor : *xterm)->activate()) << what;
            auto text = dictate_with_hotkey(world, p, road, "open the door");
            ASSERT_TRUE(text) << what << ": " << text.error().to_string() << "\n" << p.log_text();
            EXPECT_EQ(*text, "open the door") << what;
            p.stop();
        }
    }
}

std::filesystem::path watch_system_settings(DesktopWorld& world) {
    const auto dir = world.env().make_dir("system-settings");
    const auto opened = dir / "opened.txt";
    const auto handler = dir / "open.sh";
    write_file(handler, "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    const auto apps = world.env().data_home() / "applications";
    std::filesystem::create_directories(apps);
    write_file(apps / "orvel-test-system-settings.desktop",
               "[Desktop Entry]\nType=Application\nName=System Settings stand-in\nExec=" +
                   handler.string() + " %u\nMimeType=x-scheme-handler/systemsettings;\n");
    std::filesystem::create_directories(world.env().config_home());
    write_file(world.env().config_home() / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/systemsettings="
               "orvel-test-system-settings.desktop\n");
    return opened;
}

}  // namespace orvel::test
