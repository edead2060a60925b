/*
 * Presses the program's hotkeys on the world's keyboard and tells from the log and the history
 * whether they were heard, started a recording and led to text. hotkey_edge() hides the difference
 * between the two roads, dictate_with_hotkey() runs one take with it, and the window checks build
 * on that. Takes must not overlap, so dictate_until_typed() also waits for the insertion. Progress
 * is told by counts of log lines taken before a press and compared after it.
 */
#include "peers/world_hotkeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "peers/world_dictation.hpp"

namespace orvel::test {
namespace {

constexpr const char* kRecordingStarted = "Audio recording started";
constexpr const char* kTyped = "Injection success";
// Both hotkeys' callbacks say so as the program hears them.
constexpr const char* kPressed = "hotkey pressed - callback invoked";
constexpr const char* kHotkeyPhrase = "open the door";

// Turns one end of a take into keys. Hold gives a press for the start and a release for the stop;
// Toggle taps the whole chord for either, so `start` makes no difference there.
Result<void> hotkey_edge(DesktopWorld& world, HotkeyRoad road, bool start) {
    if (road == HotkeyRoad::Toggle) return world.keyboard().tap(kWorldToggleChord);
    return start ? world.keyboard().press(kWorldHoldChord)
                 : world.keyboard().release(kWorldHoldChord);
}

Result<std::string> dictate_until_typed(DesktopWorld& world, WorldProgram& program, HotkeyRoad road,
                                        const std::string& phrase) {
    // Counted before the take: the text may be typed before the history row is noticed, and a
    // later count would then wait for a second line.
    const auto typed_before = occurrences(program.log_text(), kTyped);
    auto text = dictate_with_hotkey(world, program, road, phrase);
    if (!text) return text;
    // The next take is refused while this one is still being typed.
    if (!wait_until([&] { return occurrences(program.log_text(), kTyped) > typed_before; },
                    std::chrono::seconds(120), std::chrono::milliseconds(100)))
        return fail("the dictated text was not typed");
    return text;
}

}  // namespace

AnsweredConsent::AnsweredConsent(std::function<Result<void>()> answer) {
    // The thread writes result_ through `this`, so the object must stay where it is until the
    // join; with an empty `answer` no thread starts and result_ keeps its default.
    if (answer) thread_ = std::thread([this, answer = std::move(answer)] { result_ = answer(); });
}

AnsweredConsent::~AnsweredConsent() {
    // Destroying a std::thread that is still joinable ends the process, and a failed ASSERT_ can
    // leave the scope before result() is called.
    if (thread_.joinable()) thread_.join();
}

const Result<void>& AnsweredConsent::result() {
    // The join makes the thread's write visible here; later calls find nothing to join and return
    // the same result.
    if (thread_.joinable()) thread_.join();
    return result_;
}

config::AppConfig world_hotkey_settings() {
    auto settings = world_dictation_settings();
    // Has to stay the chord of kWorldToggleChord, which hotkey_edge() taps.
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
    // A chord the program never heard is made again, as a user would: on a
    // busy machine GNOME 43 once moved its keyboard to the window asked for
    // only after the first chord had gone elsewhere. One it heard is not.
    const auto until = std::chrono::steady_clock::now() + timeout;
    bool heard = false;
    // Each try waits up to 20 seconds for the program to hear it, so the default 180 allow about
    // nine.
    while (!heard && std::chrono::steady_clock::now() < until) {
        const auto heard_before = occurrences(program.log_text(), kPressed);
        if (auto r = hotkey_edge(world, road, true); !r) return fail(r.error());
        heard = wait_until([&] { return occurrences(program.log_text(), kPressed) > heard_before; },
                           std::chrono::seconds(20), std::chrono::milliseconds(100));
        // The hold chord is still down and must go up before it can be pressed anew; a tap has
        // already let go.
        if (!heard && road == HotkeyRoad::Hold) (void)hotkey_edge(world, road, false);
    }
    // What the tries left over: a chord heard after 25 of 180 seconds leaves 155 for the recording
    // to start. It can be zero or less when the press was heard at the last moment, hence the
    // floor of 1 ms below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (!heard ||
        !wait_until(
            [&] { return occurrences(program.log_text(), kRecordingStarted) > started_before; },
            std::max(left, std::chrono::milliseconds(1)), std::chrono::milliseconds(100))) {
        (void)hotkey_edge(world, road, false);
        return fail(heard ? "the hotkey started no recording"
                          : "the program never heard the hotkey");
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

Result<int> recordings_of_chord_over(DesktopWorld& world, WorldProgram& program, HotkeyRoad road,
                                     WorldTarget& silent, WorldTarget& heard) {
    const auto started_before = occurrences(program.log_text(), kRecordingStarted);
    if (auto r = silent.activate(); !r) return fail(r.error());
    // Held and let go; tapped twice (a take it started ends again).
    if (auto r = hotkey_edge(world, road, true); !r) return fail(r.error());
    if (auto r = hotkey_edge(world, road, false); !r) return fail(r.error());
    // The compositor hands keys on in order: once the dictation over the
    // heard window has started, whatever the chord over the silent one was
    // going to start has started too.
    if (auto r = heard.activate(); !r) return fail(r.error());
    auto text = dictate_until_typed(world, program, road, kHotkeyPhrase);
    if (!text) return fail(text.error());
    // The count below takes this dictation to be one whole recording, so a wrong text is reported
    // as a failure instead of a number.
    if (*text != kHotkeyPhrase)
        return fail("the dictation over the heard window gave '" + *text + "'");
    // The take over the heard window is the one subtracted. With 4 starts logged before, 6 after
    // means the silent window's chord started 1; 5 after means 0.
    return static_cast<int>(occurrences(program.log_text(), kRecordingStarted) - started_before) -
           1;
}

void check_hotkeys_dictate_over_both_windows(DesktopWorld& world,
                                             const WorldProgramOptions& options,
                                             const std::string& portal_line,
                                             const std::function<Result<void>()>& consent) {
    auto editor = world.open_editor();
    ASSERT_TRUE(editor) << editor.error().to_string();
    auto xterm = world.open_xterm();
    ASSERT_TRUE(xterm) << xterm.error().to_string();
    // One start serves the four dictations: a hotkey that works once the
    // portal road settled keeps working for the run.
    auto program = world.start_program(options);
    ASSERT_TRUE(program) << program.error().to_string();
    auto& p = **program;
    ASSERT_TRUE(p.log_has(portal_line, std::chrono::seconds(120))) << p.log_text();
    // Started before the first take, because dictate_until_typed() blocks until the text is typed
    // and the dialog may stand in its way.
    AnsweredConsent answered(consent);
    for (bool native : {true, false}) {
        for (HotkeyRoad road : {HotkeyRoad::Hold, HotkeyRoad::Toggle}) {
            const std::string what = std::string(road == HotkeyRoad::Hold ? "held" : "toggled") +
                                     " over the " + (native ? "native editor" : "xterm");
            ASSERT_TRUE((native ? *editor : *xterm)->activate()) << what;
            auto text = dictate_until_typed(world, p, road, kHotkeyPhrase);
            ASSERT_TRUE(text) << what << ": " << text.error().to_string() << "\n" << p.log_text();
            EXPECT_EQ(*text, kHotkeyPhrase) << what;
        }
        // Both dictations, and nothing of the chords themselves.
        auto got =
            (native ? *editor : *xterm)->wait_for_text(std::string(kHotkeyPhrase) + kHotkeyPhrase);
        EXPECT_TRUE(got) << (native ? "native editor: " : "xterm: ") << got.error().to_string();
    }
    EXPECT_TRUE(answered.result()) << answered.result().error().to_string();
    p.stop();
}

std::filesystem::path watch_system_settings(DesktopWorld& world) {
    const auto dir = world.env().make_dir("system-settings");
    const auto opened = dir / "opened.txt";
    const auto handler = dir / "open.sh";
    // The address is quoted so that it stays one word; the output path sits in single quotes and
    // so must not hold one itself.
    write_file(handler, "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    const auto apps = world.env().data_home() / "applications";
    std::filesystem::create_directories(apps);
    write_file(apps / "orvel-test-system-settings.desktop",
               "[Desktop Entry]\nType=Application\nName=System Settings stand-in\nExec=" +
                   handler.string() + " %u\nMimeType=x-scheme-handler/systemsettings;\n");
    std::filesystem::create_directories(world.env().config_home());
    // Makes the entry the default for the scheme; the name here must match the .desktop file
    // written above.
    write_file(world.env().config_home() / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/systemsettings="
               "orvel-test-system-settings.desktop\n");
    // The file itself is first made by the handler's append, so until an address is opened there
    // may be nothing to read.
    return opened;
}

}  // namespace orvel::test
