// Debian 13's GNOME Shell 48 world itself, run from the Debian 13 root:
// the shell headless with Xwayland,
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

TEST_F(GnomeTrixieWorld, TheEditorAndTheXtermReadBackExactlyWhatTheKeyboardTyped) {
    check_typed_text_reads_back(world());
}

TEST_F(GnomeTrixieWorld, AHeldKeyRepeatsAsForAUser) {
    check_held_key_repeats(world());
}

TEST_F(GnomeTrixieWorld, TheProgramRunsInsideShowsItsOverlayAndHearsTheMicrophone) {
    check_program_runs_inside(world(), "gnome13-program.png");
}

}  // namespace
}  // namespace orvel::test
