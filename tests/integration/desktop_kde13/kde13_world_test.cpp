// Debian 13's KDE Plasma 6.3 world itself, run from the Debian 13 root:
// KWin headless with Xwayland,
// the real portal with the KDE back end, kwrite and an xterm that receive
// what the compositor's keyboard types, the microphone that the stand-in
// engine hears, and the real program running inside.
#include <gtest/gtest.h>

#include <memory>

#include "peers/kde_world.hpp"
#include "peers/test_env.hpp"
#include "peers/world_bus.hpp"
#include "peers/world_dictation.hpp"
#include "peers/world_hotkeys.hpp"

namespace orvel::test {
namespace {

class KdeTrixieWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            world_ = new KdeWorld(DebianRelease::Trixie);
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
            (void)world_->screenshot(std::string("kde13-") + info->name() + ".png");
        }
    }
    KdeWorld& world() { return *world_; }

    static KdeWorld* world_;
    static std::string error_;
};

KdeWorld* KdeTrixieWorld::world_ = nullptr;
std::string KdeTrixieWorld::error_;

TEST_F(KdeTrixieWorld, OffersThePortalsOfPlasma63) {
    auto facts = portal_facts(world());
    ASSERT_TRUE(facts) << facts.error().to_string();
    EXPECT_TRUE(facts->global_shortcuts);
    EXPECT_GE(facts->global_shortcuts_version, 1u);
    EXPECT_EQ(facts->remote_desktop_version, 2u);
    EXPECT_TRUE(facts->connect_to_eis);
    EXPECT_TRUE(facts->notify_keysym);
    EXPECT_TRUE(world().bus().name_has_owner("org.kde.kglobalaccel"));
    EXPECT_TRUE(world().bus().name_has_owner("org.kde.KWin"));
}

TEST_F(KdeTrixieWorld, TheEditorAndTheXtermReadBackExactlyWhatTheKeyboardTyped) {
    check_typed_text_reads_back(world());
}

TEST_F(KdeTrixieWorld, AHeldKeyRepeatsAsForAUser) {
    check_held_key_repeats(world());
}

TEST_F(KdeTrixieWorld, TheProgramRunsInsideShowsItsOverlayAndHearsTheMicrophone) {
    check_program_runs_inside(world(), "kde13-program.png");
}

// The hotkeys are Plasma 6.3's global shortcuts: bound once (its portal
// opens System Settings after each bind; inside the root the stand-in
// handler is not reached, so the binds are counted: every later start takes
// the shortcuts back without one), and each starts and stops a dictation
// over a native window and an X11 one.
TEST_F(KdeTrixieWorld, TheHotkeysArePlasmasShortcutsAskedForOnce) {
    WorldProgramOptions options;
    options.settings = world_hotkey_settings();
    auto program = world().start_program(options);
    ASSERT_TRUE(program) << program.error().to_string();
    auto& p = **program;
    ASSERT_TRUE(p.log_has("Linux shortcut portal bound ", std::chrono::seconds(120)))
        << p.log_text();
    EXPECT_FALSE(p.log_has("the desktop gave no key", std::chrono::seconds(0))) << p.log_text();
    p.stop();

    // The next starts, on the same data folder: nothing is asked. The texts
    // go in over EIS, whose consent Plasma keeps in the permission store
    // (its dialog cannot be answered headless): stored as the dialog would.
    auto granted = world().grant_remote_desktop("com.orvel.voice");
    ASSERT_TRUE(granted) << granted.error().to_string();
    options.data_dir = p.data_dir();
    check_hotkeys_dictate_over_both_windows(world(), options, "Linux shortcut portal kept ");
}

}  // namespace
}  // namespace orvel::test
