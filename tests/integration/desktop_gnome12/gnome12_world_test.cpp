// Debian 12's GNOME Shell 43 world itself: the shell headless with Xwayland,
// the real portal with the GNOME back end, gnome-text-editor and an xterm that receive
// what the compositor's keyboard types, the microphone that the stand-in
// engine hears, and the real program running inside.
#include <gtest/gtest.h>

#include <memory>

#include "peers/gnome_world.hpp"
#include "peers/world_bus.hpp"
#include "peers/world_dictation.hpp"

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

TEST_F(GnomeBookwormWorld, TheEditorAndTheXtermReadBackExactlyWhatTheKeyboardTyped) {
    check_typed_text_reads_back(world());
}

TEST_F(GnomeBookwormWorld, AHeldKeyRepeatsAsForAUser) {
    check_held_key_repeats(world());
}

TEST_F(GnomeBookwormWorld, TheProgramRunsInsideShowsItsOverlayAndHearsTheMicrophone) {
    check_program_runs_inside(world(), "gnome12-program.png");
}

}  // namespace
}  // namespace orvel::test
