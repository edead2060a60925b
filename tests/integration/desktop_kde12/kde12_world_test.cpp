// Debian 12's KDE Plasma 5.27 world itself: KWin headless with Xwayland,
// the real portal with the KDE back end, kwrite and an xterm that receive
// what the compositor's keyboard types, the microphone that the stand-in
// engine hears, and the real program running inside.
#include <gtest/gtest.h>

#include <memory>

#include "peers/kde_world.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "peers/world_bus.hpp"
#include "peers/world_dictation.hpp"
#include "peers/world_hotkeys.hpp"

namespace orvel::test {
namespace {

class KdeBookwormWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            world_ = new KdeWorld(DebianRelease::Bookworm, KdeWorldOptions{.tray = true});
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
            (void)world_->screenshot(std::string("kde12-") + info->name() + ".png");
        }
    }
    KdeWorld& world() { return *world_; }

    static KdeWorld* world_;
    static std::string error_;
};

KdeWorld* KdeBookwormWorld::world_ = nullptr;
std::string KdeBookwormWorld::error_;

TEST_F(KdeBookwormWorld, OffersThePortalsOfPlasma527) {
    auto facts = portal_facts(world());
    ASSERT_TRUE(facts) << facts.error().to_string();
    EXPECT_TRUE(facts->global_shortcuts);
    EXPECT_EQ(facts->global_shortcuts_version, 1u);
    EXPECT_EQ(facts->remote_desktop_version, 1u);
    EXPECT_TRUE(facts->notify_keysym);
    // Debian 12's portal predates the emulated-input socket.
    EXPECT_FALSE(facts->connect_to_eis);
    EXPECT_TRUE(world().bus().name_has_owner("org.kde.kglobalaccel"));
    EXPECT_TRUE(world().bus().name_has_owner("org.kde.KWin"));
}

TEST_F(KdeBookwormWorld, TakesScreenshotsOfTheWholeScreen) {
    check_screenshot(world(), "kde12-screen.png");
}

TEST_F(KdeBookwormWorld, TheEditorAndTheXtermReadBackExactlyWhatTheKeyboardTyped) {
    check_typed_text_reads_back(world());
}

TEST_F(KdeBookwormWorld, AHeldKeyRepeatsAsForAUser) {
    check_held_key_repeats(world());
}

// The only world with plasmashell: the program's tray item sits in
// Plasma's real system tray.
TEST_F(KdeBookwormWorld, TheProgramsTrayItemIsInPlasmasTray) {
    WorldProgramOptions options;
    options.settings = world_dictation_settings();
    auto program = world().start_program(options);
    ASSERT_TRUE(program) << program.error().to_string();
    auto& p = **program;
    ASSERT_TRUE(p.log_has("Orvel initialized successfully", std::chrono::seconds(120)))
        << p.log_text();
    WorldBus bus(world().bus().address());
    std::vector<std::string> items;
    const bool listed = wait_until(
        [&] {
            auto got =
                bus.property_strv("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
            if (!got) return false;
            items = *got;
            for (const auto& item : items) {
                const auto service = item.substr(0, item.find('/'));
                if (world().bus().name_owner_pid(service) == p.pid()) return true;
            }
            return false;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(200));
    std::string seen;
    for (const auto& item : items) seen += item + "; ";
    EXPECT_TRUE(listed) << "tray items: " << seen << "\n" << p.log_text();
}

// The program's own windows are driven in the world as anywhere else.
TEST_F(KdeBookwormWorld, TheProgramsWindowsAreDrivenInsideTheWorld) {
    auto ui = world().start_program_ui({});
    ASSERT_TRUE(ui) << ui.error().to_string();
    auto shot = (*ui)->screenshot("kde12-main-window.png");
    EXPECT_TRUE(shot) << shot.error().to_string();
    // The main window is one KWin lists.
    std::string titles;
    const bool listed = wait_until(
        [&] {
            auto windows = world().windows();
            if (!windows) return false;
            titles.clear();
            for (const auto& w : *windows) {
                titles += w.title + "; ";
                if (w.title == "Orvel") return true;
            }
            return false;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(200));
    EXPECT_TRUE(listed) << titles;
}

TEST_F(KdeBookwormWorld, TheProgramRunsInsideShowsItsOverlayAndHearsTheMicrophone) {
    check_program_runs_inside(world(), "kde12-program.png");
}

// The hotkeys are Plasma's global shortcuts: asked for once (its portal
// opens System Settings after a bind, so a bind comes only with new
// shortcuts), taken back under the same session token at the next start,
// and each starts and stops a dictation over a native window and an X11 one.
// Plasma keeps an earlier start's shortcuts, keys and all, under that
// start's token: a start that lost its token (a fresh data folder here)
// still gets the keys.
TEST_F(KdeBookwormWorld, TheHotkeysArePlasmasShortcutsAskedForOnce) {
    const auto opened = watch_system_settings(world());
    WorldProgramOptions options;
    options.settings = world_hotkey_settings();
    {
        auto earlier = world().start_program(options);
        ASSERT_TRUE(earlier) << earlier.error().to_string();
        ASSERT_TRUE((*earlier)->log_has("Linux shortcut portal bound ", std::chrono::seconds(120)))
            << (*earlier)->log_text();
    }
    auto editor = world().open_editor();
    ASSERT_TRUE(editor) << editor.error().to_string();
    auto program = world().start_program(options);
    ASSERT_TRUE(program) << program.error().to_string();
    auto& p = **program;
    ASSERT_TRUE(p.log_has("Linux shortcut portal bound ", std::chrono::seconds(120)))
        << p.log_text();
    ASSERT_TRUE(wait_until([&] { return occurrences(read_file(opened), "\n") == 2; },
                           std::chrono::seconds(30)))
        << "System Settings was not opened after each bind: " << read_file(opened);
    ASSERT_TRUE((*editor)->activate());
    auto text = dictate_with_hotkey(world(), p, HotkeyRoad::Hold, "open the door");
    ASSERT_TRUE(text) << "held over the native editor: " << text.error().to_string() << "\n"
                      << p.log_text();
    EXPECT_EQ(*text, "open the door");
    EXPECT_FALSE(p.log_has("the desktop gave no key", std::chrono::seconds(0))) << p.log_text();
    p.stop();

    // The next start, on the same data folder: nothing is asked.
    options.data_dir = p.data_dir();
    check_hotkeys_dictate_over_both_windows(world(), options, "Linux shortcut portal kept ");
    EXPECT_EQ(occurrences(read_file(opened), "\n"), 2u) << "System Settings was opened again:\n"
                                                        << read_file(opened);
}

}  // namespace
}  // namespace orvel::test
