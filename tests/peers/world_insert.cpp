/*
 * Dictates into a chosen window and checks where the text ends up. dictate() picks the road:
 * Toggle goes through dictate_through_bus(), Hold keeps the chord down on the world's keyboard for
 * as long as the speech lasts. The checks open their windows, count the program's insertion lines,
 * dictate, wait for the log to show the outcome and then read the windows back. Reading back comes
 * last, as a window says nothing about text still on its way.
 */
#include "peers/world_insert.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/test_env.hpp"
#include "peers/world_dictation.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHoldChord = "ctrl+alt+space";
constexpr auto kDictationWait = std::chrono::seconds(180);
// A held hotkey that reaches the program starts the recording within a
// moment; one that does not never will.
constexpr auto kHoldStartWait = std::chrono::seconds(20);

SpawnOptions world_spawn(DesktopWorld& world) {
    SpawnOptions options;
    // The session's variables go to the child, so that xclip talks to this world's display.
    for (const auto& [name, value] : world.session_env()) options.env.emplace_back(name, value);
    return options;
}

Result<std::size_t> history_rows(WorldProgram& program) {
    auto rows = world_history(program);
    if (!rows) return fail(rows.error());
    return rows->size();
}

}  // namespace

const char* road_name(DictationRoad road) {
    return road == DictationRoad::Toggle ? "toggle" : "hold";
}

Result<std::string> dictate(DesktopWorld& world, WorldProgram& program, DictationRoad road,
                            const std::string& phrase,
                            const std::function<void()>& while_recording) {
    if (road == DictationRoad::Toggle)
        return dictate_through_bus(world, program, phrase, while_recording, kDictationWait);

    const auto audio = world.speech_bytes(phrase);
    auto before = history_rows(program);
    if (!before) return fail(before.error());
    const auto started_before = occurrences(program.log_text(), "Audio recording started");
    world.pipewire().drain_microphone();
    if (auto r = world.keyboard().press(kHoldChord); !r) return fail(r.error());
    // Far shorter than the 180 seconds allowed for the text, so a chord that is not delivered is
    // told apart soon, by the kHoldNotHeard message.
    if (!wait_until(
            [&] {
                return occurrences(program.log_text(), "Audio recording started") > started_before;
            },
            kHoldStartWait, 100ms)) {
        (void)world.keyboard().release(kHoldChord);
        return fail(std::string(kHoldNotHeard));
    }
    // Kept in a flag and not returned at once, because the chord has to go up first; a failure
    // here would otherwise leave it held.
    bool fed =
        world.pipewire().feed_bytes(audio, 30s) && world.pipewire().wait_microphone_took_all(30s);
    if (fed && while_recording) while_recording();
    if (auto r = world.keyboard().release(kHoldChord); !r) return fail(r.error());
    if (!fed) return fail("the microphone did not take the speech");
    std::string text;
    const bool kept = wait_until(
        [&] {
            auto rows = world_history(program);
            if (!rows || rows->size() <= *before) return false;
            text = rows->front().text;
            return true;
        },
        kDictationWait, 300ms);
    if (!kept) return fail("no history row came of the dictation");
    return text;
}

void check_dictation_types_into(DesktopWorld& world, WorldProgram& program, WorldTarget::Kind kind,
                                DictationRoad road, const std::string& phrase) {
    auto target = kind == WorldTarget::Kind::Xterm ? world.open_xterm() : world.open_editor();
    ASSERT_TRUE(target) << target.error().to_string();
    const auto inserted_before = occurrences(program.log_text(), "Injection success");
    auto text = dictate(world, program, road, phrase);
    ASSERT_TRUE(text) << text.error().to_string() << "\n" << program.log_text();
    // Not fatal: what follows compares the window with the text the program produced, not with
    // `phrase`, so a misheard word does not hide whether typing works.
    EXPECT_EQ(*text, phrase);
    // The history row is no proof of typing, so the insertion is waited for by its own log line.
    ASSERT_TRUE(wait_until(
        [&] { return occurrences(program.log_text(), "Injection success") > inserted_before; }, 60s,
        100ms))
        << program.log_text();
    // Byte for byte, and nothing else (the held keys of the hold road
    // included).
    auto got = (*target)->wait_for_text(*text);
    EXPECT_TRUE(got) << road_name(road) << ": " << got.error().to_string() << "\n"
                     << program.log_text();
}

void check_window_switch_never_types_elsewhere(DesktopWorld& world, WorldProgram& program,
                                               bool restores, const std::string& phrase) {
    auto editor = world.open_editor();
    ASSERT_TRUE(editor) << editor.error().to_string();
    auto xterm = world.open_xterm();
    ASSERT_TRUE(xterm) << xterm.error().to_string();
    // The xterm was opened last, so the editor is brought to the front again to be the window the
    // dictation starts in.
    ASSERT_TRUE((*editor)->activate());
    const auto inserted_before = occurrences(program.log_text(), "Injection success");
    const auto blocked_before = occurrences(program.log_text(), "injection blocked");

    // The user moves to the xterm while the dictation records: the target
    // was captured at the start.
    bool moved = false;
    // The Toggle road keeps no chord down while the windows change. The callback returns nothing,
    // so its outcome is kept in `moved` and asserted afterwards.
    auto text = dictate(world, program, DictationRoad::Toggle, phrase,
                        [&] { moved = static_cast<bool>((*xterm)->activate()); });
    ASSERT_TRUE(text) << text.error().to_string() << "\n" << program.log_text();
    ASSERT_TRUE(moved);
    // `restores` picks the outcome expected: the program goes back to the editor and types there,
    // or it blocks the insertion and types nowhere.
    if (restores) {
        ASSERT_TRUE(wait_until(
            [&] { return occurrences(program.log_text(), "Injection success") > inserted_before; },
            60s, 100ms))
            << program.log_text();
        auto got = (*editor)->wait_for_text(*text);
        EXPECT_TRUE(got) << got.error().to_string() << "\n" << program.log_text();
    } else {
        ASSERT_TRUE(wait_until(
            [&] { return occurrences(program.log_text(), "injection blocked") > blocked_before; },
            60s, 100ms))
            << program.log_text();
        EXPECT_EQ(occurrences(program.log_text(), "Injection success"), inserted_before);
        // Kept and offered: on the clipboard for Ctrl+V, the overlay's offer.
        EXPECT_TRUE(wait_until([&] { return world_clipboard(world) == *text; }, 30s, 200ms))
            << "clipboard: '" << world_clipboard(world) << "'\n"
            << program.log_text();
        auto in_editor = (*editor)->read_back();
        ASSERT_TRUE(in_editor) << in_editor.error().to_string();
        EXPECT_EQ(*in_editor, "");
    }
    // In both cases the xterm stays empty; it is read once the log has settled which case it was.
    auto in_xterm = (*xterm)->read_back();
    ASSERT_TRUE(in_xterm) << in_xterm.error().to_string();
    EXPECT_EQ(*in_xterm, "") << "typed into the window the user moved to";
}

std::string world_clipboard(DesktopWorld& world) {
    auto r = run_command({"xclip", "-selection", "clipboard", "-o"}, 5s, world_spawn(world));
    // A failed xclip gives an empty string too, so empty does not prove an empty clipboard; the
    // check above polls until the text matches.
    return r.ok() ? r.out : std::string();
}

}  // namespace orvel::test
