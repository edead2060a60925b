// Debian 12's GNOME Shell 43 world itself: the shell headless with Xwayland,
// the real portal with the GNOME back end, gnome-text-editor and an xterm that receive
// what the compositor's keyboard types, the microphone that the stand-in
// engine hears, and the real program running inside.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "peers/gnome_world.hpp"
#include "peers/test_env.hpp"
#include "peers/world_bus.hpp"
#include "peers/world_dictation.hpp"
#include "peers/world_hotkeys.hpp"

namespace orvel::test {
namespace {

class GnomeBookwormWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            world_ = new GnomeWorld(DebianRelease::Bookworm);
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
            (void)world_->screenshot(std::string("gnome12-") + info->name() + ".png");
        }
    }
    GnomeWorld& world() { return *world_; }

    static GnomeWorld* world_;
    static std::string error_;
};

GnomeWorld* GnomeBookwormWorld::world_ = nullptr;
std::string GnomeBookwormWorld::error_;

TEST_F(GnomeBookwormWorld, OffersThePortalsOfGnome43) {
    auto facts = portal_facts(world());
    ASSERT_TRUE(facts) << facts.error().to_string();
    // GNOME 43 has no global shortcuts portal: hotkeys reach a program only
    // over X11 windows.
    EXPECT_FALSE(facts->global_shortcuts);
    EXPECT_EQ(facts->remote_desktop_version, 1u);
    EXPECT_TRUE(facts->notify_keysym);
    EXPECT_FALSE(facts->connect_to_eis);
    EXPECT_TRUE(world().bus().name_has_owner("org.gnome.Mutter.RemoteDesktop"));
    EXPECT_TRUE(world().bus().name_has_owner("org.gnome.Shell"));
}

TEST_F(GnomeBookwormWorld, TakesScreenshotsOfTheWholeScreen) {
    check_screenshot(world(), "gnome12-screen.png");
}

TEST_F(GnomeBookwormWorld, TheEditorAndTheXtermReadBackExactlyWhatTheKeyboardTyped) {
    check_typed_text_reads_back(world());
}

TEST_F(GnomeBookwormWorld, AHeldKeyRepeatsAsForAUser) {
    check_held_key_repeats(world());
}

// The portal's RemoteDesktop consent is a real window of the portal's back
// end; the world answers it with its keyboard, as a user would.
TEST_F(GnomeBookwormWorld, APortalConsentDialogIsAnsweredWithTheKeyboard) {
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
    (void)world().screenshot("gnome12-consent.png");
    start.join();
    std::string titles;
    if (listed)
        for (const auto& w : *listed) titles += w.title + "; ";
    ASSERT_TRUE(answered) << answered.error().to_string() << " windows: " << titles;
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(started->code, 0u);
}

TEST_F(GnomeBookwormWorld, TheProgramRunsInsideShowsItsOverlayAndHearsTheMicrophone) {
    check_program_runs_inside(world(), "gnome12-program.png");
}

// GNOME 43 has no global shortcuts portal: the hotkeys reach the program
// through its X11 key listener while an xterm has the focus, held and
// toggled, and type exactly the dictated text there; while the native
// editor has it they do nothing at all (no recording, nothing typed), as the
// permissions page and the README say.
TEST_F(GnomeBookwormWorld, TheHotkeysWorkOverX11WindowsOnly) {
    WorldProgramOptions options;
    options.settings = world_hotkey_settings();
    auto editor = world().open_editor();
    ASSERT_TRUE(editor) << editor.error().to_string();
    auto xterm = world().open_xterm();
    ASSERT_TRUE(xterm) << xterm.error().to_string();
    auto program = world().start_program(options);
    ASSERT_TRUE(program) << program.error().to_string();
    auto& p = **program;
    ASSERT_TRUE(p.log_has("Linux shortcut portal stopped (Absent)", std::chrono::seconds(120)))
        << p.log_text();
    // The first text typed asks the remote-desktop consent once.
    AnsweredConsent consent(
        [&] { return world().accept_remote_desktop(std::chrono::seconds(120)); });
    for (HotkeyRoad road : {HotkeyRoad::Hold, HotkeyRoad::Toggle}) {
        const char* what = road == HotkeyRoad::Hold ? "held" : "toggled";
        auto over_native = recordings_of_chord_over(world(), p, road, **editor, **xterm);
        ASSERT_TRUE(over_native) << what << ": " << over_native.error().to_string() << "\n"
                                 << p.log_text();
        EXPECT_EQ(*over_native, 0)
            << what << ": a hotkey over a native window reached the program\n"
            << p.log_text();
    }
    EXPECT_TRUE(consent.result()) << consent.result().error().to_string();
    auto in_editor = (*editor)->read_back();
    ASSERT_TRUE(in_editor) << in_editor.error().to_string();
    EXPECT_EQ(*in_editor, "") << "the chords typed into the native editor";
    // The held and the toggled dictation, and nothing the chords typed.
    auto in_xterm = (*xterm)->wait_for_text("open the dooropen the door");
    EXPECT_TRUE(in_xterm) << in_xterm.error().to_string();
}

}  // namespace
}  // namespace orvel::test
