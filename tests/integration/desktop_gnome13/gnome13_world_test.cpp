// Debian 13's GNOME Shell 48 world itself, run from the Debian 13 root:
// the shell headless with Xwayland,
// the real portal with the GNOME back end, gnome-text-editor and an xterm that receive
// what the compositor's keyboard types, the microphone that the stand-in
// engine hears, and the real program running inside.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "common/xlib_words_off.hpp"
#include "peers/gnome_world.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "peers/world_bus.hpp"
#include "peers/world_dictation.hpp"
#include "peers/world_hotkeys.hpp"

namespace orvel::test {
namespace {

class GnomeTrixieWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            world_ = new GnomeWorld(DebianRelease::Trixie);
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(world_, nullptr) << error_; }
    void TearDown() override {
        if (HasFailure() && world_) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            (void)world_->screenshot(std::string("gnome13-") + info->name() + ".png");
        }
    }
    GnomeWorld& world() { return *world_; }

    static GnomeWorld* world_;
    static std::string error_;
};

GnomeWorld* GnomeTrixieWorld::world_ = nullptr;
std::string GnomeTrixieWorld::error_;

// The part of the program's overlay that takes clicks, in screen pixels:
// the input shape Xwayland holds for the overlay's X11 window. Only one
// rectangle smaller than the window counts (the pill), not the whole window
// the overlay opens up while it is moving or a menu is open.
std::optional<WorldFrame> overlay_click_area(DesktopWorld& world) {
    ScopedEnv env;
    for (const auto& [name, value] : world.session_env())
        if (name == "DISPLAY" || name == "XAUTHORITY") env.set(name, value);
    auto found =
        run_command({"xdotool", "search", "--name", "^Orvel Overlay$"}, std::chrono::seconds(10));
    if (!found.ok()) return std::nullopt;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    std::optional<WorldFrame> area;
    std::istringstream ids(found.out);
    for (unsigned long id = 0; !area && ids >> id;) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(display, id, &attrs) || attrs.map_state != IsViewable) continue;
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display, id, ShapeInput, &count, &ordering);
        if (rects && count == 1 &&
            (rects[0].width < attrs.width || rects[0].height < attrs.height) &&
            rects[0].width > 0) {
            int sx = 0, sy = 0;
            Window child = 0;
            XTranslateCoordinates(display, id, DefaultRootWindow(display), rects[0].x, rects[0].y,
                                  &sx, &sy, &child);
            area = WorldFrame{sx, sy, rects[0].width, rects[0].height};
        }
        if (rects) XFree(rects);
    }
    XCloseDisplay(display);
    return area;
}

TEST_F(GnomeTrixieWorld, OffersThePortalsOfGnome48) {
    auto facts = portal_facts(world());
    ASSERT_TRUE(facts) << facts.error().to_string();
    EXPECT_TRUE(facts->global_shortcuts);
    EXPECT_GE(facts->global_shortcuts_version, 1u);
    EXPECT_EQ(facts->remote_desktop_version, 2u);
    EXPECT_TRUE(facts->connect_to_eis);
    EXPECT_TRUE(world().bus().name_has_owner("org.gnome.Mutter.RemoteDesktop"));
    EXPECT_TRUE(world().bus().name_has_owner("org.gnome.Shell"));
}

TEST_F(GnomeTrixieWorld, TakesScreenshotsOfTheWholeScreen) {
    check_screenshot(world(), "gnome13-screen.png");
}

TEST_F(GnomeTrixieWorld, TheEditorAndTheXtermReadBackExactlyWhatTheKeyboardTyped) {
    check_typed_text_reads_back(world());
}

TEST_F(GnomeTrixieWorld, AHeldKeyRepeatsAsForAUser) {
    check_held_key_repeats(world());
}

// The portal's RemoteDesktop consent is a real window of the portal's back
// end; the world answers it with its keyboard, as a user would.
TEST_F(GnomeTrixieWorld, APortalConsentDialogIsAnsweredWithTheKeyboard) {
    WorldBus client(world().bus().address());
    auto created = client.request(
        "org.freedesktop.portal.RemoteDesktop", "CreateSession", "consent1", [](sd_bus_message* m) {
            append_dict(m, {{"handle_token", DictValue::str("consent1")},
                            {"session_handle_token", DictValue::str("consent")}});
        });
    ASSERT_TRUE(created) << created.error().to_string();
    ASSERT_EQ(created->code, 0u);
    const auto session = created->results["session_handle"];
    auto selected = client.request("org.freedesktop.portal.RemoteDesktop", "SelectDevices",
                                   "consent2", [&](sd_bus_message* m) {
                                       sd_bus_message_append(m, "o", session.c_str());
                                       append_dict(m, {{"handle_token", DictValue::str("consent2")},
                                                       {"types", DictValue::u32(1)}});
                                   });
    ASSERT_TRUE(selected) << selected.error().to_string();
    Result<PortalAnswer> started = fail("not answered");
    std::thread start([&] {
        started = client.request(
            "org.freedesktop.portal.RemoteDesktop", "Start", "consent3",
            [&](sd_bus_message* m) {
                sd_bus_message_append(m, "os", session.c_str(), "");
                append_dict(m, {{"handle_token", DictValue::str("consent3")}});
            },
            std::chrono::seconds(60));
    });
    auto answered = world().accept_remote_desktop();
    auto listed = world().windows();
    (void)world().screenshot("gnome13-consent.png");
    start.join();
    std::string titles;
    if (listed)
        for (const auto& w : *listed) titles += w.title + "; ";
    ASSERT_TRUE(answered) << answered.error().to_string() << " windows: " << titles;
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(started->code, 0u);
}

// GNOME 48's own "Add Keyboard Shortcuts" dialog is a real window; the
// world answers it with its keyboard, and GNOME keeps the shortcuts. (Its
// portal answers such a bind with response 2 and the shortcut list: the
// code alone does not tell a refusal.)
TEST_F(GnomeTrixieWorld, GnomesAddKeyboardShortcutsDialogIsAnsweredWithTheKeyboard) {
    const std::string app = "org.orvel.WorldShortcuts";
    write_file(world().env().data_home() / "applications" / (app + ".desktop"),
               "[Desktop Entry]\nType=Application\nName=World shortcuts\nExec=/bin/true\n");
    WorldBus client(world().bus().address());
    // The portal sees a new desktop file a moment after it is written.
    const bool registered = wait_until(
        [&] {
            return bool(client.call(
                "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "org.freedesktop.host.portal.Registry", "Register", [&](sd_bus_message* m) {
                    sd_bus_message_append(m, "s", app.c_str());
                    append_dict(m, {});
                }));
        },
        std::chrono::seconds(30), std::chrono::milliseconds(200));
    ASSERT_TRUE(registered);
    auto created =
        client.request("org.freedesktop.portal.GlobalShortcuts", "CreateSession", "shortcuts1",
                       [](sd_bus_message* m) {
                           append_dict(m, {{"handle_token", DictValue::str("shortcuts1")},
                                           {"session_handle_token", DictValue::str("shortcuts")}});
                       });
    ASSERT_TRUE(created) << created.error().to_string();
    ASSERT_EQ(created->code, 0u);
    const auto session = created->results["session_handle"];
    Result<PortalAnswer> bound = fail("not answered");
    std::thread bind([&] {
        bound = client.request(
            "org.freedesktop.portal.GlobalShortcuts", "BindShortcuts", "shortcuts2",
            [&](sd_bus_message* m) {
                sd_bus_message_append(m, "o", session.c_str());
                sd_bus_message_open_container(m, 'a', "(sa{sv})");
                sd_bus_message_open_container(m, 'r', "sa{sv}");
                sd_bus_message_append(m, "s", "dictate");
                append_dict(m, {{"description", DictValue::str("Dictate")},
                                {"preferred_trigger", DictValue::str("CTRL+ALT+d")}});
                sd_bus_message_close_container(m);
                sd_bus_message_close_container(m);
                sd_bus_message_append(m, "s", "");
                append_dict(m, {{"handle_token", DictValue::str("shortcuts2")}});
            },
            std::chrono::seconds(60));
    });
    auto answered = world().accept_shortcuts_dialog();
    bind.join();
    ASSERT_TRUE(answered) << answered.error().to_string();
    ASSERT_TRUE(bound) << bound.error().to_string();
    EXPECT_TRUE(bound->results.contains("shortcuts")) << "response " << bound->code;
    // GNOME's settings store takes the write a moment later.
    CommandResult kept;
    const bool stored = wait_until(
        [&] {
            kept = run_command(
                {"gsettings", "get", "org.gnome.settings-daemon.global-shortcuts", "applications"},
                std::chrono::seconds(30));
            return kept.ok() && kept.out.find(app) != std::string::npos;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(200));
    EXPECT_TRUE(stored) << kept.describe() << " " << kept.out;
}

TEST_F(GnomeTrixieWorld, TheProgramRunsInsideShowsItsOverlayAndHearsTheMicrophone) {
    check_program_runs_inside(world(), "gnome13-program.png");
}

// The hotkeys are GNOME 48's global shortcuts: stored in GNOME's settings
// first (so its "Add Keyboard Shortcuts" dialog does not ask), bound even
// though its back end answers the bind with an unset response code, and
// each starts and stops a dictation over a native window and an X11 one.
TEST_F(GnomeTrixieWorld, TheHotkeysAreGnomesShortcuts) {
    WorldProgramOptions options;
    options.settings = world_hotkey_settings();
    auto program = world().start_program(options);
    ASSERT_TRUE(program) << program.error().to_string();
    auto& p = **program;
    ASSERT_TRUE(p.log_has("Linux shortcut portal bound ", std::chrono::seconds(120)))
        << p.log_text();
    EXPECT_FALSE(p.log_has("the desktop gave no key", std::chrono::seconds(0))) << p.log_text();
    // How GNOME answered, for whoever reads the test's output.
    std::istringstream lines(p.log_text());
    for (std::string line; std::getline(lines, line);)
        if (line.find("hotkey_portal") != std::string::npos)
            std::fprintf(stderr, "%s\n", line.c_str());
    p.stop();
    // GNOME 48 offers to remember the consent: the focus starts on that box,
    // the switch is next, Share two steps back.
    check_hotkeys_dictate_over_both_windows(world(), options, "Linux shortcut portal bound ", [&] {
        return world().answer_dialog("Remote", {"tab", "space", "shift+tab", "shift+tab", "return"},
                                     std::chrono::seconds(120));
    });
}

// The overlay floats above the native windows without taking their clicks:
// with a native editor under it and the xterm in front, a click beside the
// pill (above it, inside the overlay's window on its clear part) lands in
// the editor, which comes to the front while the recording goes on; a click
// on the pill lands on the pill and leaves the xterm in front. The pointer
// is a user's, through the compositor.
TEST_F(GnomeTrixieWorld, AClickOnTheOverlaysPillLandsThereAndOneBesideItInTheWindowBelow) {
    WorldProgramOptions options;
    options.settings = world_dictation_settings();
    auto program = world().start_program(options);
    ASSERT_TRUE(program) << program.error().to_string();
    auto& p = **program;
    ASSERT_TRUE(p.log_has("Orvel initialized successfully", std::chrono::seconds(120)))
        << p.log_text();
    auto editor = world().open_editor();
    ASSERT_TRUE(editor) << editor.error().to_string();
    // The editor under the whole lower part of the screen, the xterm at the
    // top and in front.
    ASSERT_TRUE(world().place_window((*editor)->pid(), {0, 300, 1280, 500}));
    auto xterm = world().open_xterm();
    ASSERT_TRUE(xterm) << xterm.error().to_string();
    ASSERT_TRUE(world().place_window((*xterm)->pid(), {0, 40, 500, 200}));
    ASSERT_TRUE((*xterm)->activate());

    const auto started = occurrences(p.log_text(), "Audio recording started");
    ASSERT_TRUE(call_program(world(), "ToggleRecording"));
    ASSERT_TRUE(
        wait_until([&] { return occurrences(p.log_text(), "Audio recording started") > started; },
                   std::chrono::seconds(60), std::chrono::milliseconds(100)))
        << p.log_text();
    std::optional<WorldFrame> pill;
    ASSERT_TRUE(wait_until([&] { return (pill = overlay_click_area(world())).has_value(); },
                           std::chrono::seconds(30), std::chrono::milliseconds(200)))
        << "the overlay never narrowed its clicks to the pill";
    auto frame = world().window_frame("Orvel Overlay");
    ASSERT_TRUE(frame) << frame.error().to_string();
    // Beside the pill: above it, still over the overlay's window (its clear
    // part) and the editor.
    const int beside_x = pill->x + pill->width / 2;
    const int beside_y = pill->y - 40;
    const int middle_y = pill->y + pill->height / 2;
    ASSERT_GT(beside_y, frame->y) << "the pill fills its window: pill " << pill->x << "," << pill->y
                                  << " " << pill->width << "x" << pill->height << ", window "
                                  << frame->x << "," << frame->y << " " << frame->width << "x"
                                  << frame->height;
    ASSERT_GT(beside_y, 300);

    auto beside = world().click_at(beside_x, beside_y);
    ASSERT_TRUE(beside) << beside.error().to_string();
    auto to_editor = world().wait_active((*editor)->pid());
    EXPECT_TRUE(to_editor) << "the click beside the pill did not reach the editor: "
                           << to_editor.error().to_string();
    EXPECT_FALSE(p.log_has("Stopping dictation", std::chrono::seconds(0))) << p.log_text();

    // On the pill (its middle, whatever its width) with the xterm in front
    // again: the overlay takes the click, so the editor under it stays
    // behind. A key typed after the click reaches the window in front then,
    // as the compositor hands input on in order.
    ASSERT_TRUE((*xterm)->activate());
    auto on_pill = world().click_at(frame->x + frame->width / 2, middle_y);
    ASSERT_TRUE(on_pill) << on_pill.error().to_string();
    ASSERT_TRUE(world().keyboard().tap("x"));
    auto in_xterm = (*xterm)->wait_for_text("x");
    EXPECT_TRUE(in_xterm) << "the click on the pill reached the window under it: "
                          << in_xterm.error().to_string();
    auto in_editor = (*editor)->read_back();
    ASSERT_TRUE(in_editor) << in_editor.error().to_string();
    EXPECT_EQ(*in_editor, "");
    EXPECT_FALSE(p.log_has("Stopping dictation", std::chrono::seconds(0))) << p.log_text();
    (void)world().screenshot("gnome13-overlay-clicks.png");
    p.stop();
}

}  // namespace
}  // namespace orvel::test
