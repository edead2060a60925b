// Debian 12's KDE Plasma 5.27 world itself: KWin headless with Xwayland,
// the real portal with the KDE back end, kwrite and an xterm that receive
// what the compositor's keyboard types, the microphone that the stand-in
// engine hears, and the real program running inside.
#include <gtest/gtest.h>

#include <memory>

#include "peers/kde_world.hpp"
#include "peers/world_bus.hpp"
#include "peers/world_dictation.hpp"

namespace orvel::test {
namespace {

class KdeBookwormWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            world_ = new KdeWorld(DebianRelease::Bookworm);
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

TEST_F(KdeBookwormWorld, TheEditorAndTheXtermReadBackExactlyWhatTheKeyboardTyped) {
    check_typed_text_reads_back(world());
}

TEST_F(KdeBookwormWorld, AHeldKeyRepeatsAsForAUser) {
    check_held_key_repeats(world());
}

TEST_F(KdeBookwormWorld, TheProgramRunsInsideShowsItsOverlayAndHearsTheMicrophone) {
    check_program_runs_inside(world(), "kde12-program.png");
}

}  // namespace
}  // namespace orvel::test
