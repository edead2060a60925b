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
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "peers/world_bus.hpp"
#include "peers/world_dictation.hpp"
#include "peers/world_hotkeys.hpp"
#include "peers/world_overlay_clicks.hpp"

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

// A click beside the overlay's pill reaches the native window below, one on
// the pill stays with the overlay (peers/world_overlay_clicks.hpp).
TEST_F(GnomeTrixieWorld, AClickOnTheOverlaysPillLandsThereAndOneBesideItInTheWindowBelow) {
    check_overlay_clicks(world(), "gnome13");
}

}  // namespace
}  // namespace orvel::test
