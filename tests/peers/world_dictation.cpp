/*
 * Drives the program in a desktop world through its bus service and judges the outcome from the
 * log, the history rows and the windows. dictate_through_bus() is the core: it counts rows and log
 * lines first, starts a recording, feeds the speech, stops, and polls until a new row is there.
 * The check_ functions build on the world's keyboard and windows and report through gtest, while
 * the helpers hand failures back as Result. Order ties the steps together: a stage is confirmed
 * before the next one is set off.
 */
#include "peers/world_dictation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/world_bus.hpp"

namespace orvel::test {

config::AppConfig world_dictation_settings() {
    auto settings = config::AppConfig::default_config();
    // Past the first-run guide, which keeps the overlay away.
    settings.onboarding_complete = true;
    settings.hotkey = "Ctrl+Alt+Space";
    settings.stt_config.provider = "local";
    settings.stt_config.mode = config::STTMode::Local;
    settings.stt_config.local_model = "sensevoice";
    settings.voice_model = config::ModeModelRef{"local", "sensevoice"};
    settings.notifications.sound_enabled = false;
    settings.auto_start = false;
    settings.start_in_focus = false;
    settings.privacy.sensitive_app_detection = false;
    return settings;
}

Result<void> call_program(DesktopWorld& world, const std::string& method) {
    WorldBus bus(world.bus().address());
    auto r = bus.call("org.orvel.Voice1", "/org/orvel/Voice1", "org.orvel.Voice1", method);
    if (!r) return fail(r.error());
    // The reply's value is dropped: success says the call was answered, not that a recording
    // began, so dictate_through_bus() looks for that in the log.
    return {};
}

Result<std::vector<history::HistoryEntry>> world_history(const WorldProgram& program) {
    ScopedEnv data;
    data.set("ORVEL_CONFIG_DIR", program.data_dir().string());
    // Before the first row is kept there may be no database yet; that counts as zero rows and not
    // as an error, so a first dictation is seen as 0 growing to 1.
    if (!std::filesystem::exists(program.data_dir() / "data.db"))
        return std::vector<history::HistoryEntry>{};
    return history::get_history();
}

Result<std::string> dictate_through_bus(DesktopWorld& world, WorldProgram& program,
                                        const std::string& phrase,
                                        const std::function<void()>& while_recording,
                                        std::chrono::milliseconds timeout) {
    const auto audio = world.speech_bytes(phrase);
    auto before = world_history(program);
    if (!before) return fail(before.error());
    // Log and history keep what earlier dictations left, so both are compared with a count taken
    // beforehand: with 2 rows before, the new one is there once 3 are read.
    const auto rows_before = before->size();
    const auto started_before = occurrences(program.log_text(), "Audio recording started");
    world.pipewire().drain_microphone();
    // A bus call needs an owner for the name. The timeout starts afresh for this wait, the start
    // and the history row, so with 180 seconds the three may take 540 together.
    if (!world.bus().wait_for_name("org.orvel.Voice1", timeout))
        return fail("the program's bus service did not appear");
    if (auto r = call_program(world, "ToggleRecording"); !r) return fail(r.error());
    // ToggleRecording both starts and stops, so the start has to be seen before it is called
    // again.
    if (!wait_until(
            [&] {
                return occurrences(program.log_text(), "Audio recording started") > started_before;
            },
            timeout, std::chrono::milliseconds(100)))
        return fail("the recording did not start");
    if (!world.pipewire().feed_bytes(audio, std::chrono::seconds(30)))
        return fail("the microphone did not take the speech");
    // Stopping while speech is still queued would cut off the end of the phrase.
    if (!world.pipewire().wait_microphone_took_all(std::chrono::seconds(30)))
        return fail("the microphone did not take all of the speech");
    // An empty std::function tests false; calling it would throw.
    if (while_recording) while_recording();
    if (auto r = call_program(world, "ToggleRecording"); !r) return fail(r.error());
    std::string text;
    const bool kept = wait_until(
        [&] {
            auto rows = world_history(program);
            // A failed read counts as not yet and is tried again; if it keeps failing, the caller
            // sees the timeout's message below.
            if (!rows || rows->size() <= rows_before) return false;
            text = rows->front().text;
            return true;
        },
        timeout, std::chrono::milliseconds(300));
    if (!kept) return fail("no history row came of the dictation");
    return text;
}

Result<PortalFacts> portal_facts(DesktopWorld& world) {
    WorldBus bus(world.bus().address());
    const std::string name = "org.freedesktop.portal.Desktop";
    const std::string path = "/org/freedesktop/portal/desktop";
    auto listed = bus.introspect(name, path);
    if (!listed) return fail(listed.error());
    auto has = [&](const std::string& item) {
        return std::find(listed->begin(), listed->end(), item) != listed->end();
    };
    PortalFacts facts;
    facts.global_shortcuts = has("org.freedesktop.portal.GlobalShortcuts");
    facts.remote_desktop = has("org.freedesktop.portal.RemoteDesktop");
    facts.connect_to_eis = has("org.freedesktop.portal.RemoteDesktop.ConnectToEIS");
    facts.notify_keysym = has("org.freedesktop.portal.RemoteDesktop.NotifyKeyboardKeysym");
    // A version is asked for where the interface is listed. A read that fails leaves 0, so a 0
    // beside a true flag does not mean a missing portal.
    if (facts.global_shortcuts) {
        auto v = bus.property_u(name, path, "org.freedesktop.portal.GlobalShortcuts", "version");
        if (v) facts.global_shortcuts_version = *v;
    }
    if (facts.remote_desktop) {
        auto v = bus.property_u(name, path, "org.freedesktop.portal.RemoteDesktop", "version");
        if (v) facts.remote_desktop_version = *v;
    }
    return facts;
}

void check_typed_text_reads_back(DesktopWorld& world) {
    const std::string text = "Hello, World: 42 (it's \"typed\")!";
    auto editor = world.open_editor();
    ASSERT_TRUE(editor) << editor.error().to_string();
    ASSERT_TRUE(world.keyboard().type(text));
    auto in_editor = (*editor)->wait_for_text(text);
    EXPECT_TRUE(in_editor) << in_editor.error().to_string();

    auto xterm = world.open_xterm();
    ASSERT_TRUE(xterm) << xterm.error().to_string();
    ASSERT_TRUE(world.keyboard().type(text + "\n"));
    // Raw mode: Return arrives as a carriage return.
    auto in_xterm = (*xterm)->wait_for_text(text + "\r");
    EXPECT_TRUE(in_xterm) << in_xterm.error().to_string();

    // The editor kept its text, and only it, while the xterm had the focus.
    auto again = (*editor)->read_back();
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, text);
}

void check_held_key_repeats(DesktopWorld& world) {
    auto xterm = world.open_xterm();
    ASSERT_TRUE(xterm) << xterm.error().to_string();
    ASSERT_TRUE(world.keyboard().press("x"));
    // Repeats come from the window system while the key stays down.
    const bool repeated = wait_until(
        [&] {
            auto got = (*xterm)->read_back();
            // The press itself gives the first x, so three mean at least two repeats.
            return got && got->size() >= 3;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    // Let go before the result is judged, or a failed wait would leave the key down for what
    // follows.
    ASSERT_TRUE(world.keyboard().release("x"));
    EXPECT_TRUE(repeated);
    auto got = (*xterm)->read_back();
    ASSERT_TRUE(got);
    // npos means nothing but x was read; the count is left open because repeats go on until the
    // release.
    EXPECT_EQ(got->find_first_not_of('x'), std::string::npos) << *got;
}

void check_screenshot(DesktopWorld& world, const std::string& name) {
    auto shot = world.screenshot(name);
    ASSERT_TRUE(shot) << shot.error().to_string();
    auto size =
        run_command({"identify", "-format", "%w %h", shot->string()}, std::chrono::seconds(30));
    ASSERT_TRUE(size.ok()) << size.describe();
    EXPECT_EQ(size.out, "1280 800");
}

void check_program_runs_inside(DesktopWorld& world, const std::string& shot_name) {
    WorldProgramOptions options;
    options.settings = world_dictation_settings();
    auto program = world.start_program(options);
    ASSERT_TRUE(program) << program.error().to_string();
    auto& p = **program;
    ASSERT_TRUE(p.log_has("Orvel initialized successfully", std::chrono::seconds(120)))
        << p.log_text();

    auto xterm = world.open_xterm();
    ASSERT_TRUE(xterm) << xterm.error().to_string();
    // While it records, the overlay is a window of the program's that the
    // compositor lists.
    bool overlay = false;
    std::string listed;
    auto text = dictate_through_bus(world, p, "open the door", [&] {
        overlay = wait_until(
            [&] {
                auto windows = world.windows();
                if (!windows) return false;
                // Emptied on each try, so a failure shows the windows of the last look and not of
                // all of them.
                listed.clear();
                for (const auto& w : *windows) {
                    listed += fmt::format("{} \"{}\"; ", w.pid, w.title);
                    // Both have to match: the title alone could belong to another process, the pid
                    // alone to another window of the program.
                    if (w.pid == p.pid() && w.title == "Orvel Overlay") return true;
                }
                return false;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(200));
        (void)world.screenshot(shot_name);
        // X's own window tree goes into the message when the compositor's list lacked the overlay;
        // taken here, it shows the screen before the recording is told to stop.
        if (!overlay) {
            auto tree = run_command({"xwininfo", "-root", "-tree"}, std::chrono::seconds(10));
            listed += "\nX11 windows:\n" + tree.out;
        }
    });
    ASSERT_TRUE(text) << text.error().to_string() << "\n" << p.log_text();
    EXPECT_EQ(*text, "open the door");
    EXPECT_TRUE(overlay) << "windows: " << listed << "\n" << p.log_text();
    EXPECT_TRUE(p.running());
    // What the program did in this world, for whoever reads the test's output.
    std::fprintf(stderr, "--- the program's log in the %s %d world ---\n%s\n",
                 world.desktop().c_str(), debian_number(world.debian()), p.log_text().c_str());
}

}  // namespace orvel::test
